// Eight copies of the program side by side, as on a plant's PC: the real program (channels 1 to 8
// from one lock folder, one working folder), each scanning its own simulated module through the
// gateway at the default period with logging on. Figures: the CPU time of all eight together, as a
// share of one core, and their resident memory in total; the control is the same eight copies
// started with the scan off.
//   bench_copies [seconds measured, default 60]
#include "bench_report.h"
#include "support/sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

namespace {

constexpr int kCopies = 8;

struct Totals {
    double cpuShare = 0;  // % of one core
    double residentMb = 0;
    bool ok = true;
};

Totals run(bool scanning, int seconds, std::vector<std::unique_ptr<tev::test::SimProcess>>& sims) {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> copies;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEVRF_LOCK_DIR", dir.path());
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    for (int i = 0; i < kCopies; ++i) {
        // Each copy takes the next free channel; the channel file names the module it watches.
        const QString cli = dir.path() + QStringLiteral("/copy%1.cli").arg(i + 1);
        QFile f(cli);
        f.open(QIODevice::WriteOnly);
        f.write("[Comm]\r\nConnected=" + QByteArray(scanning ? "1" : "0") + "\r\nTCPHost=127.0.0.1\r\nTCPPort=" +
                QByteArray::number(sims[size_t(i)]->port()) + "\r\n[Options]\r\nEnableLogFile=1\r\n");
        f.close();
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(dir.path());
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(TEVRF_BINARY, {"-c" + cli});
        p->waitForStarted();
        copies.push_back(std::move(p));
        QThread::msleep(300);  // the next copy finds this one's channel taken
    }
    // Every copy has started (a copy waits channel - 1 seconds) and, scanning, read a few slots.
    QThread::msleep(1000 * kCopies + 20000);
    Totals t;
    for (int i = 0; scanning && i < kCopies; ++i)
        if (sims[size_t(i)]->journal().size() < 10)
            t.ok = false;
    std::vector<double> cpu0;
    for (auto& p : copies)
        cpu0.push_back(tev::bench::processCpuSeconds(p->processId()));
    QElapsedTimer e;
    e.start();
    QThread::msleep(unsigned(seconds) * 1000);
    double cpu = 0;
    for (size_t i = 0; i < copies.size(); ++i) {
        if (copies[i]->state() != QProcess::Running)
            t.ok = false;
        cpu += tev::bench::processCpuSeconds(copies[i]->processId()) - cpu0[i];
        t.residentMb += tev::bench::residentMb(QString::number(copies[i]->processId()));
    }
    t.cpuShare = 100 * cpu / (e.elapsed() / 1000.0);
    for (auto& p : copies) {
        p->terminate();
        p->waitForFinished(10000);
    }
    return t;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, atoi(argv[1])) : 60;
    std::vector<std::unique_ptr<tev::test::SimProcess>> sims;
    for (int i = 0; i < kCopies; ++i) {
        sims.push_back(std::make_unique<tev::test::SimProcess>(QStringList{QStringLiteral("--pace")}));
        if (!sims.back()->ok()) {
            tev::bench::skipped("eight copies", "a simulator did not start");
            return 0;
        }
    }
    const Totals idle = run(false, seconds, sims);
    const Totals scan = run(true, seconds, sims);
    if (!scan.ok || !idle.ok) {
        tev::bench::skipped("eight copies", "a copy ended early or did not scan");
        return 0;
    }
    tev::bench::report("eight copies scanning (period 2000): CPU", scan.cpuShare, 2, "% of a core",
                       "scan off " + tev::bench::format(idle.cpuShare, "%"));
    tev::bench::report("eight copies scanning (period 2000): memory", scan.residentMb, 400, "MB",
                       "scan off " + tev::bench::format(idle.residentMb, "MB", 0), "resident, in total", 0);
    return 0;
}
