// The plant link's costs: what handing one reading to the MQTT client costs the scan (the payload
// built and appended to the client's list, on the thread the scan waits for), what the client
// thread then spends per reading (queued on disk, sent over TLS with a login and acknowledged by a
// local mosquitto), and the disk queue's size on disk and in memory for a day of readings at the
// default scan period while the broker is away.
#include "plant/plant_client.h"
#include "plant/plant_payloads.h"
#include "plant/plant_queue.h"

#include "support/mqtt_broker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <malloc.h>

#include <chrono>
#include <thread>

#include "bench_report.h"

namespace {

using namespace tev;

constexpr int kReadings = 20000;
constexpr double kGoalMs = 0.1;

PlantReading Sample(int n) {
    PlantReading r;
    r.slot = n % 14 + 1;
    r.label = QStringLiteral("A %1").arg(r.slot);
    r.name = QStringLiteral("T/EMC %1").arg(r.slot);
    r.kind = QStringLiteral("EMC");
    r.address = QStringLiteral("10 21 1 33");
    r.serialNumber = QStringLiteral("010 021 001 033");
    r.status = ReadingStatus::Ok;
    r.time = QDateTime::currentDateTime();
    // Noisy values as a kiln gives them.
    r.value1 = 12.3 + (n % 17) / 10.0;
    r.value2 = 61.5 + (n % 23) / 10.0;
    r.battery = 3.6;
    r.rssi = -51 - n % 9;
    return r;
}

double heapMb() { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); }

void publishPath() {
    test::TestBroker broker;
    if (!broker.prepare() || !broker.start()) {
        bench::skipped("plant: hand-over per reading", "mosquitto did not start");
        return;
    }
    QTemporaryDir work;
    PlantClient::Config c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = broker.tlsPort;
    c.caFile = broker.caFile();
    c.user = QStringLiteral("kiln");
    c.password = broker.users[QStringLiteral("kiln")];
    c.clientId = QStringLiteral("bench-1");
    c.statusTopic = topic::status(QStringLiteral("tevrf/bench/1"));
    c.queueFolder = work.path() + QStringLiteral("/queue");
    PlantClient client(c, {});
    client.start();
    while (!client.connected())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // The control: the same readings' payloads built, not handed over.
    QElapsedTimer t;
    t.start();
    qint64 bytes = 0;
    for (int n = 0; n < kReadings; ++n)
        bytes += ReadingPayload(Sample(n)).size();
    const double buildMs = double(t.nsecsElapsed()) / 1e6 / kReadings;

    std::vector<double> each;
    each.reserve(kReadings);
    const QString prefix = QStringLiteral("tevrf/bench/1");
    for (int n = 0; n < kReadings; ++n) {
        QElapsedTimer one;
        one.start();
        const PlantReading r = Sample(n);
        client.publishQueued(PlantQueue::Kind::Reading, topic::probe(prefix, r.slot), ReadingPayload(r));
        each.push_back(double(one.nsecsElapsed()) / 1e6);
    }
    double sum = 0;
    for (double v : each)
        sum += v;
    bench::report("plant: hand-over of one reading to the client (scan side), mean", sum / kReadings, kGoalMs, "ms",
                  "payload alone " + bench::format(buildMs, "ms", 4) + "; median " +
                      bench::format(bench::median(each), "ms", 4) + ", p99 " +
                      bench::format(bench::percentile(each, 99), "ms", 4),
                  std::to_string(kReadings) + " readings, " + std::to_string(bytes / kReadings) + " B each", 4);
    while (client.delivered() < uint64_t(kReadings))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));

    // The client thread alone: readings handed over at once (payloads made beforehand), timed until
    // the broker has acknowledged the last.
    std::vector<std::pair<QString, QByteArray>> ready;
    for (int n = 0; n < kReadings; ++n) {
        const PlantReading r = Sample(n);
        ready.emplace_back(topic::probe(prefix, r.slot), ReadingPayload(r));
    }
    QElapsedTimer all;
    all.start();
    for (const auto& [topic, payload] : ready)
        client.publishQueued(PlantQueue::Kind::Reading, topic, payload);
    while (client.delivered() < uint64_t(2 * kReadings))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double throughMs = double(all.nsecsElapsed()) / 1e6 / kReadings;
    bench::report("plant: client thread per reading (disk queue, TLS, acknowledged)", throughMs, kGoalMs, "ms", "",
                  "local mosquitto, QoS 1, 32 in flight", 4);
    client.stop();
}

void queueForADay() {
    QTemporaryDir work;
    const size_t day = PlantQueue::kDayOfReadings;
    const double heapBefore = heapMb();
    PlantQueue q(work.path() + QStringLiteral("/queue"));
    if (!q.open()) {
        bench::skipped("plant: queue of a day on disk", "the queue did not open");
        return;
    }
    const QString prefix = QStringLiteral("tevrf/kiln-pc/1");
    qint64 payloadBytes = 0;
    qint64 pushNs = 0;
    for (size_t n = 0; n < day; ++n) {
        const PlantReading r = Sample(int(n));
        const QString topic = topic::probe(prefix, r.slot);
        const QByteArray payload = ReadingPayload(r);
        payloadBytes += payload.size() + topic.toUtf8().size();
        QElapsedTimer t;
        t.start();
        q.push(PlantQueue::Kind::Reading, topic, payload);
        pushNs += t.nsecsElapsed();
    }
    const double pushMs = double(pushNs) / 1e6 / double(day);
    const double heapGrowth = heapMb() - heapBefore;
    bench::report("plant: queue of a day (43200 readings) on disk", double(q.diskBytes()) / (1024.0 * 1024.0), 32.0,
                  "MB", "topics and payloads alone " + bench::format(double(payloadBytes) / (1024.0 * 1024.0), "MB"),
                  "broker away all day, default scan period");
    bench::report("plant: queue of a day in memory (heap growth)", heapGrowth, 4.0, "MB",
                  "index " + bench::format(double(q.memoryBytes()) / (1024.0 * 1024.0), "MB"), "payloads stay on disk");
    bench::report("plant: queue append per reading (client thread)", pushMs, kGoalMs, "ms", "", "one write and one data sync each, as a reading alone in a turn of the client", 4);
    // A day and one more hour: the bound holds by dropping the oldest readings.
    for (size_t n = 0; n < 1800; ++n)
        q.push(PlantQueue::Kind::Reading, topic::probe(prefix, 1), ReadingPayload(Sample(int(n))));
    if (q.readings() > day)
        std::fprintf(stderr, "plant bench: the queue holds %zu readings, more than a day\n", q.readings());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    publishPath();
    queueForADay();
    return 0;
}
