// The web server under load, over the simulator: the scan's pace with and without 50 clients on the
// event stream, the time from a reading reaching the grid to it reaching a client, and the memory
// each client costs the program. The clients run in a child process (this program with --clients),
// so their own buffers are not counted.
#include "session/session.h"
#include "support/sim_process.h"
#include "web/web_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include "bench_report.h"

#include <mutex>
#include <vector>

namespace {

constexpr int kClients = 50;
// Clients that also read the events (for the latency); the others only drain them, as a phone's
// browser costs this PC nothing but the sending.
constexpr int kMeasuringClients = 5;


qint64 monoNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long rssKb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> v = f.readAll().split(' ');
    return v.value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The child: `n` clients on the event stream for `seconds`; prints "slot text monotonic-ns" for
// every change of a probe's first grid text that a client sees.
int RunClients(int n, quint16 port, int seconds) {
    struct Client {
        QTcpSocket socket;
        QByteArray buffer;
        std::map<int, QString> last;
    };
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < n; ++i) {
        auto c = std::make_unique<Client>();
        Client* raw = c.get();
        const bool measuring = i < kMeasuringClients;
        QObject::connect(&c->socket, &QTcpSocket::readyRead, [raw, measuring] {
            if (!measuring) {
                raw->socket.readAll();
                return;
            }
            raw->buffer += raw->socket.readAll();
            const qint64 now = monoNs();
            qsizetype end;
            while ((end = raw->buffer.indexOf("\n\n")) >= 0) {
                const QByteArray event = raw->buffer.left(end);
                raw->buffer.remove(0, end + 2);
                if (!event.startsWith("event: status\ndata: "))
                    continue;
                const QJsonArray probes =
                    QJsonDocument::fromJson(event.mid(20)).object().value(QStringLiteral("probes")).toArray();
                for (const QJsonValue& p : probes) {
                    const int slot = p[QStringLiteral("slot")].toInt();
                    const QString text = p[QStringLiteral("cells")][0].toString().trimmed();
                    QString& was = raw->last[slot];
                    if (text != was && !was.isNull())
                        std::printf("%d %s %lld\n", slot, qPrintable(text.isEmpty() ? QStringLiteral("-") : text), now);
                    was = text;
                }
            }
        });
        c->socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        c->socket.write("GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        clients.push_back(std::move(c));
    }
    spin(seconds * 1000);
    std::fflush(stdout);
    return 0;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc >= 5 && QByteArray(argv[1]) == "--clients")
        return RunClients(atoi(argv[2]), quint16(atoi(argv[3])), atoi(argv[4]));
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 20;

    QTemporaryDir dir;
    tev::test::SimProcess sim({QStringLiteral("--speed"), QStringLiteral("3600")});
    const QString cli = dir.path() + QStringLiteral("/k.cli");
    {
        QFile f(cli);
        f.open(QIODevice::WriteOnly);
        f.write("[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n");
    }
    qputenv("TEVRF_LOCK_DIR", dir.path().toUtf8());
    tev::Session s;
    int slotsRead = 0;
    QObject::connect(&s.log(), &tev::EventLog::lineAdded, [&](const QString& line) {
        if (line.startsWith(QStringLiteral("Mereno: ")))
            ++slotsRead;
    });
    // When each probe's first grid text took each value, as the scan wrote it.
    std::map<int, std::vector<std::pair<QString, qint64>>> shown;
    tev::MeasureGridModel& grid = s.tables().measureModel();
    QObject::connect(&grid, &QAbstractItemModel::dataChanged, [&](const QModelIndex& tl, const QModelIndex& br) {
        if (tl.column() <= 1 && br.column() >= 1)
            for (int r = tl.row(); r <= br.row(); ++r) {
                const QString t = grid.cell(r, 1).trimmed();
                shown[r + 1].push_back({t.isEmpty() ? QStringLiteral("-") : t, monoNs()});
            }
    });
    s.BeginStartup(1, {QStringLiteral("-c") + cli}, dir.path(), dir.path());
    s.LoadChannelSettings();
    s.LoadSharedSettings();
    s.tables().SelectAll(true);
    s.PrepareFolders();
    s.StartArchiveTimer();
    tev::WebService* web = tev::AttachWebService(s, {QStringLiteral("--web"), QStringLiteral("127.0.0.1:0")});
    s.scan().StartScan();
    QElapsedTimer t;
    t.start();
    while ((slotsRead < 14 || !web->server().running()) && t.elapsed() < 30000)
        spin(50);
    if (slotsRead < 14 || !web->server().running()) {
        std::fprintf(stderr, "the scan or the web server did not start\n");
        return 1;
    }

    spin(1000);
    int before = slotsRead;
    spin(seconds * 1000);
    const double without = double(slotsRead - before) / seconds;
    const long rssBefore = rssKb();

    QProcess clients;
    clients.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--clients"), QString::number(kClients), QString::number(web->server().port()),
                   QString::number(seconds + 4)});
    t.restart();
    while (web->server().streamClients() < kClients && t.elapsed() < 20000)
        spin(50);
    const int connected = web->server().streamClients();
    spin(1000);
    const qint64 fromNs = monoNs();
    before = slotsRead;
    spin(seconds * 1000);
    const double with = double(slotsRead - before) / seconds;
    const long rssWith = rssKb();
    while (clients.state() != QProcess::NotRunning)
        spin(100);

    // Each change a client saw, against the moment the grid first showed that text.
    std::vector<double> latencyMs;
    for (const QByteArray& line : clients.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() != 3)
            continue;
        const int slot = f[0].toInt();
        const QString text = QString::fromUtf8(f[1]);
        const qint64 seen = f[2].toLongLong();
        if (seen < fromNs)
            continue;
        const auto& history = shown[slot];
        qint64 at = -1;
        for (const auto& [value, when] : history)
            if (when <= seen && value == text)
                at = when;
        if (at >= 0)
            latencyMs.push_back(double(seen - at) / 1e6);
    }
    std::fprintf(stderr, "# %d of %d clients connected; %zu readings seen by clients\n", connected, kClients,
                 latencyMs.size());
    // A slot's time with the clients streaming over its time without them (slots/s inverted), so that
    // at most 1.01 meets the goal like every other ratio.
    namespace b = tev::bench;
    b::report("web: scan slot time, 50 streaming clients / none", with > 0 ? without / with : 0, 1.01, "",
              b::format(without, "slots/s") + " without, " + b::format(with, "slots/s") + " with", "", 3);
    b::report("web: reading to client, p99", percentile(latencyMs, 0.99), 500, "ms",
              "p50 " + b::format(percentile(latencyMs, 0.50), "ms"), "100 ms of it is the wait that merges a burst");
    b::report("web: memory per streaming client", double(rssWith - rssBefore) / std::max(1, connected), 256, "kB");
    s.StopThreads();
    return 0;
}
