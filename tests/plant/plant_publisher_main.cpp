// A copy's plant client alone, for the tests that need it in a process of its own: many copies at
// once, or one killed so the broker gives its last will.
//   tevrf-plant-publisher PORT ID PREFIX QUEUE_DIR USER PASSWORD READINGS [--hold]
//   tevrf-plant-publisher --queue-writer QUEUE_DIR
// The second form only writes to the disk queue, as fast as it can, and takes every seventh
// message off its front; after each message it prints "<last number queued> <messages taken>",
// for the test that kills it at random moments.
// Publishes READINGS readings of each of the fourteen probes, waits until the broker has them all
// and ends cleanly; with --hold it prints "connected" once connected and waits to be killed.
#include "plant/plant_client.h"
#include "plant/plant_payloads.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <cstring>
#include <thread>

constexpr int kProbes = 14;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--queue-writer") == 0) {
        tev::PlantQueue q(QString::fromUtf8(argv[2]), 1000000, 64);
        if (!q.open())
            return 1;
        // Numbering goes on from the last message an earlier run left.
        qint64 n = 0, taken = 0;
        if (q.size() > 0)
            n = q.at(q.size() - 1)->payload.toLongLong();
        if (q.size() > 0)
            taken = q.at(0)->payload.toLongLong() - 1;
        for (;;) {
            ++n;
            if (!q.push(tev::PlantQueue::Kind::Reading, QStringLiteral("t"), QByteArray::number(n)))
                return 1;
            if (n % 7 == 0 && q.size() > 1) {
                q.taken(q.seqAt(0));
                ++taken;
            }
            std::printf("%lld %lld\n", n, taken);
            std::fflush(stdout);
        }
    }
    if (argc < 8)
        return 2;
    tev::PlantClient::Config c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = std::atoi(argv[1]);
    c.clientId = QString::fromUtf8(argv[2]);
    const QString prefix = QString::fromUtf8(argv[3]);
    c.queueFolder = QString::fromUtf8(argv[4]);
    c.user = QString::fromUtf8(argv[5]);
    c.password = QString::fromUtf8(argv[6]);
    const int readings = std::atoi(argv[7]);
    const bool hold = argc > 8 && std::strcmp(argv[8], "--hold") == 0;
    c.statusTopic = tev::topic::status(prefix);
    c.reconnectMinMs = 100;
    c.reconnectMaxMs = 500;
    tev::PlantClient client(c, [](const QString& line, bool) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    client.start();
    const QDateTime start = QDateTime::fromString(QStringLiteral("2024-05-06T10:00:00+02:00"), Qt::ISODate);
    for (int k = 0; k < readings; ++k)
        for (int slot = 1; slot <= kProbes; ++slot) {
            tev::PlantReading r;
            r.slot = slot;
            r.status = tev::ReadingStatus::Ok;
            r.time = start.addSecs(k * 28 + slot * 2);
            r.value1 = k;  // the reading's number, so the subscriber can tell each one
            client.publishQueued(tev::PlantQueue::Kind::Reading, tev::topic::probe(prefix, slot), tev::ReadingPayload(r));
        }
    if (hold) {
        while (!client.connected())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::printf("connected\n");
        std::fflush(stdout);
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    while (client.waiting() > 0 || client.delivered() < uint64_t(readings) * kProbes)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    client.stop();
    return 0;
}
