// Eight copies of the program side by side, as on a plant's PC: the real program (channels 1 to 8
// from one lock folder, one working folder), each scanning its own simulated module (answering at
// the line's speed) through the gateway at the default period with logging on; once with windows,
// on a real X server the benchmark starts (Xvfb, whose own CPU is counted with the copies'; the
// platform QT_QPA_PLATFORM names instead, when set), and once headless, as the service runs them.
// Figures: the CPU time (user + system, from each process's CPU clock) of all eight together as a
// share of one core, over a window that begins only after every copy has started and read a few
// slots, and their resident memory in total. Controls: the eight window copies with the scan off, and eight outside
// clients (bench_frame_client: plain C written from the gateway's lines and the frame format,
// sharing no code with the program or the simulator) making the same exchanges with the same
// simulators at the same rhythm: what the exchange itself costs this machine at its present load.
// The simulators' own CPU is noted beside.
//   bench_copies [seconds measured, default 90]
// TEVRF_BENCH_PROGRAM names another build of the program to measure (an earlier one, to compare).
#include "bench_report.h"
#include "support/sim_process.h"
#include "x_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

constexpr int kCopies = 8;
// A copy waits (channel - 1) seconds before it starts; then it connects, detects and reads probes.
constexpr int kStartSpreadMs = 1000 * kCopies;
constexpr int kSettleMs = 10000;
// Journal lines (one a request) every scanning copy must have added before the window opens.
constexpr qsizetype kWarmRequests = 10;
constexpr int kWarmLimitMs = 60000;
// Two requests a slot (state and values); a slot takes the period, a tenth of it at the start of
// the slot's step and again of the step between two slots, 10..19 ms and the two exchanges.
constexpr double kSlotSeconds = 2.0 + 2 * 0.2 + 0.015 + 0.03;

// The outside clients' unit address byte: the copies' Address=1 OR MAddress 160.
constexpr int kUnitAddressByte = 1 | 160;
constexpr int kDefaultPeriodMs = 2000;

enum class Mode { WindowsScanOff, Windows, Headless, OutsideClients };

struct Totals {
    double cpuShare = 0;     // the copies (or the clients), with the X server's, % of one core
    double xCpuShare = 0;    // the X server's part of it
    double simCpuShare = 0;  // the simulators, % of one core
    double residentMb = 0;
    double xResidentMb = 0;
    QString platform;
    qsizetype requests = 0;  // answered by the simulators within the window
    double seconds = 0;
    bool ok = true;
    QString why;
};

using Sims = std::vector<std::unique_ptr<tev::test::SimProcess>>;

std::vector<qsizetype> journalSizes(const Sims& sims) {
    std::vector<qsizetype> n;
    for (const auto& s : sims)
        n.push_back(s->journal().size());
    return n;
}

Totals run(Mode mode, int seconds, const Sims& sims) {
    const bool scanning = mode != Mode::WindowsScanOff;
    const bool windows = mode == Mode::Windows || mode == Mode::WindowsScanOff;
    Totals t;
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> copies;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEVRF_LOCK_DIR", dir.path());
    // A fresh X server for each run with windows: its CPU over the window is theirs alone.
    std::unique_ptr<tev::bench::XServer> x;
    if (windows && !env.contains("QT_QPA_PLATFORM")) {
        x = std::make_unique<tev::bench::XServer>();
        if (!x->ok()) {
            t.ok = false;
            t.why = x->why();
            return t;
        }
        x->addTo(env);
    }
    t.platform = mode == Mode::Headless         ? QStringLiteral("--headless")
                 : mode == Mode::OutsideClients ? QStringLiteral("outside clients")
                 : x                            ? QStringLiteral("windows on Xvfb (xcb)")
                                                : QStringLiteral("windows ") + env.value("QT_QPA_PLATFORM", "offscreen");
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    const std::vector<qsizetype> atStart = journalSizes(sims);
    for (int i = 0; mode == Mode::OutsideClients && i < kCopies; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setStandardOutputFile(QProcess::nullDevice());
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(TEVRF_FRAME_CLIENT),
                 {QString::number(sims[size_t(i)]->port()), QString::number(i + 1), QString::number(kUnitAddressByte),
                  QString::number(kDefaultPeriodMs)});
        p->waitForStarted();
        copies.push_back(std::move(p));
    }
    for (int i = 0; mode != Mode::OutsideClients && i < kCopies; ++i) {
        // Each copy takes the next free channel; the channel file names the module it watches. The
        // unit address is the module's (a simulator answers 1), not the channel's default: a copy
        // talking to a module that never answers is not a copy scanning.
        const QString cli = dir.path() + QStringLiteral("/copy%1.cli").arg(i + 1);
        QFile f(cli);
        f.open(QIODevice::WriteOnly);
        f.write("[Comm]\r\nConnected=" + QByteArray(scanning ? "1" : "0") + "\r\nAddress=1\r\nTCPHost=127.0.0.1\r\nTCPPort=" +
                QByteArray::number(sims[size_t(i)]->port()) + "\r\n[Options]\r\nEnableLogFile=1\r\n");
        f.close();
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(dir.path());
        p->setStandardOutputFile(QProcess::nullDevice());
        QStringList args{"-c" + cli};
        if (mode == Mode::Headless)
            args << QStringLiteral("--headless");
        p->start(qEnvironmentVariable("TEVRF_BENCH_PROGRAM", QStringLiteral(TEVRF_BINARY)), args);
        p->waitForStarted();
        copies.push_back(std::move(p));
        QThread::msleep(300);  // the next copy finds this one's channel taken
    }
    if (mode != Mode::OutsideClients)
        QThread::msleep(kStartSpreadMs + kSettleMs);
    if (scanning) {
        // Every copy has read a few slots: start-up and the module's detection are behind it.
        QElapsedTimer warm;
        warm.start();
        for (;;) {
            const std::vector<qsizetype> now = journalSizes(sims);
            bool all = true;
            for (size_t i = 0; i < now.size(); ++i)
                all = all && now[i] - atStart[i] >= kWarmRequests;
            if (all)
                break;
            if (warm.elapsed() > kWarmLimitMs) {
                t.ok = false;
                t.why = QStringLiteral("a copy did not scan");
                break;
            }
            QThread::msleep(500);
        }
    }
    std::vector<double> cpu0;
    for (auto& p : copies)
        cpu0.push_back(tev::bench::processCpuSeconds(p->processId()));
    std::vector<double> simCpu0;
    for (const auto& s : sims)
        simCpu0.push_back(tev::bench::processCpuSeconds(s->pid()));
    const double xCpu0 = x ? tev::bench::processCpuSeconds(x->pid()) : 0;
    const std::vector<qsizetype> journal0 = journalSizes(sims);
    QElapsedTimer e;
    e.start();
    QThread::msleep(unsigned(seconds) * 1000);
    double cpu = 0;
    for (size_t i = 0; i < copies.size(); ++i) {
        if (copies[i]->state() != QProcess::Running) {
            t.ok = false;
            t.why = mode == Mode::OutsideClients ? QStringLiteral("an outside client ended early")
                                                 : QStringLiteral("a copy ended early");
        }
        cpu += tev::bench::processCpuSeconds(copies[i]->processId()) - cpu0[i];
        t.residentMb += tev::bench::residentMb(QString::number(copies[i]->processId()));
    }
    double simCpu = 0;
    for (size_t i = 0; i < sims.size(); ++i)
        simCpu += tev::bench::processCpuSeconds(sims[i]->pid()) - simCpu0[i];
    const double xCpu = x ? tev::bench::processCpuSeconds(x->pid()) - xCpu0 : 0;
    if (x)
        t.xResidentMb = tev::bench::residentMb(QString::number(x->pid()));
    t.seconds = double(e.elapsed()) / 1000.0;
    const std::vector<qsizetype> journal1 = journalSizes(sims);
    // Every copy kept scanning its module through the window, at about its period.
    const double expected = 2 * t.seconds / kSlotSeconds;
    for (size_t i = 0; i < sims.size(); ++i) {
        const qsizetype n = journal1[i] - journal0[i];
        t.requests += n;
        if (scanning && (double(n) < 0.8 * expected || double(n) > 1.2 * expected)) {
            t.ok = false;
            t.why = QStringLiteral("%1 %2 made %3 requests in %4 s, not about %5")
                        .arg(mode == Mode::OutsideClients ? "client" : "copy")
                        .arg(i + 1)
                        .arg(n)
                        .arg(t.seconds, 0, 'f', 0)
                        .arg(expected, 0, 'f', 0);
        }
    }
    t.cpuShare = 100 * (cpu + xCpu) / t.seconds;
    t.xCpuShare = 100 * xCpu / t.seconds;
    t.simCpuShare = 100 * simCpu / t.seconds;
    for (auto& p : copies) {
        p->terminate();
        p->waitForFinished(10000);
    }
    return t;
}

// What one slot read (two requests) costs, from the same window.
double cpuMsPerSlot(const Totals& t) {
    const double read = double(t.requests) / 2;
    return read > 0 ? 1000.0 * t.cpuShare / 100 * t.seconds / read : 0.0;
}

std::string slotNote(const Totals& t) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s%s; %.0f s measured, %.0f slots read, %.2f ms of CPU a slot; the simulators %.2f %%",
                  qPrintable(t.platform),
                  t.xCpuShare > 0 || t.xResidentMb > 0
                      ? qPrintable(QStringLiteral(", the X server's %1 % counted").arg(t.xCpuShare, 0, 'f', 2))
                      : "",
                  t.seconds, double(t.requests) / 2, cpuMsPerSlot(t), t.simCpuShare);
    return buf;
}

std::string clientControl(const Totals& clients) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "outside clients %.2f %% (%.2f ms a slot)", clients.cpuShare, cpuMsPerSlot(clients));
    return buf;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(30, atoi(argv[1])) : 90;
    Sims sims;
    for (int i = 0; i < kCopies; ++i) {
        sims.push_back(std::make_unique<tev::test::SimProcess>(QStringList{QStringLiteral("--pace")}));
        if (!sims.back()->ok()) {
            tev::bench::skipped("eight copies", "a simulator did not start");
            return 0;
        }
    }
    const Totals idle = run(Mode::WindowsScanOff, seconds, sims);
    const Totals scan = run(Mode::Windows, seconds, sims);
    const Totals headless = run(Mode::Headless, seconds, sims);
    const Totals clients = run(Mode::OutsideClients, seconds, sims);
    // A copy that did not scan at its period has no figure to give: the run fails.
    for (const Totals* t : {&idle, &scan, &headless, &clients})
        if (!t->ok) {
            tev::bench::skipped("eight copies", t->why.toStdString());
            return 1;
        }
    tev::bench::report("eight copies scanning (period 2000): CPU", scan.cpuShare, 2, "% of a core",
                       "scan off " + tev::bench::format(idle.cpuShare, "%") + "; " + clientControl(clients),
                       slotNote(scan));
    std::string memoryNote = "resident, in total";
    if (scan.xResidentMb > 0)
        memoryNote += "; the X server " + tev::bench::format(scan.xResidentMb, "MB", 0) + " beside (scan off " +
                      tev::bench::format(idle.xResidentMb, "MB", 0) + ")";
    tev::bench::report("eight copies scanning (period 2000): memory", scan.residentMb, 400, "MB",
                       "scan off " + tev::bench::format(idle.residentMb, "MB", 0), memoryNote, 0);
    tev::bench::report("eight copies scanning headless (period 2000): CPU", headless.cpuShare, 2, "% of a core",
                       clientControl(clients), slotNote(headless));
    tev::bench::report("eight copies scanning headless (period 2000): memory", headless.residentMb, 400, "MB", "",
                       "resident, in total", 0);
    return 0;
}
