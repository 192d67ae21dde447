// The scan's figures over the simulator: time per slot against the state machine's own floor,
// the longest stall of the user-interface thread while scanning, and the CPU time of a scan at the
// default period.
#include "gui/main_window.h"
#include "link/serial_port.h"
#include "support/sim_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

void row(const char* name, double figure, const char* unit, double goal) {
    std::printf("%-34s %10.2f %-2s %10.2f %-2s %8.3f\n", name, figure, unit, goal, unit, figure / goal);
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
    QTemporaryDir dir;
    tev::test::SimProcess sim;
    std::unique_ptr<tev::TFTEVRF> w;
    explicit Run(int scanPeriod) {
        const QString cli = dir.path() + "/REDIVUdovovudaded_1.cli";
        QFile f(cli);
        f.open(QIODevice::WriteOnly);
        f.write("[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) + "\r\nScanPeriod=" +
                QByteArray::number(scanPeriod) + "\r\n[Options]\r\nEnableLogFile=1\r\n");
        f.close();
        w = std::make_unique<tev::TFTEVRF>();
        // Counted as they come: the log keeps only its last lines in memory.
        QObject::connect(&w->session().log, &tev::EventLog::lineAdded, [this](const QString& line) {
            if (line.startsWith(QStringLiteral("Mereno: ")))
                ++slotsRead_;
        });
        w->StartMainWindow(1, {"-c" + cli}, "/", dir.path());
        w->show();
    }
    tev::Session& s() { return w->session(); }
    int slotsRead_ = 0;
    int slotsRead() const { return slotsRead_; }
    // Runs the event loop as the program does: asleep until something happens.
    void spin(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    bool waitScanning(int ms) {
        QElapsedTimer t;
        t.start();
        while (slotsRead() < 1 && t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return slotsRead() > 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 20;

    {   // Time per slot against the floor: two step pauses p, the period, 10..19 ms, the frames.
        const int period = 200;
        Run r(period);
        r.s().scan.StartScan();
        if (!r.waitScanning(20000)) {
            std::fprintf(stderr, "the scan did not start\n");
            return 1;
        }
        const int first = r.slotsRead();
        QElapsedTimer t;
        t.start();
        r.spin(seconds * 1000);
        const double perSlot = double(t.elapsed()) / (r.slotsRead() - first);
        const int p = std::max(period / 10, 30);
        const double charMs = tev::CharTimeMs(57600, tev::ParityEven, tev::OneStopBit, 8);
        const double floor = 2 * p + period + 14.5 + (65 + 9 + 33 + 9) * charMs;
        row("scan time per slot / floor", perSlot, "ms", floor);
        r.s().scan.StopScan();
    }
    {   // The longest stall of the user-interface thread while 14 probes are scanned at the shortest period.
        Run r(0);
        r.s().scan.StartScan();
        r.waitScanning(20000);
        QElapsedTimer gap;
        gap.start();
        qint64 worst = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        int over = 0;
        QElapsedTimer since;
        since.start();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 g = gap.nsecsElapsed();
            if (g > 16'000'000) {
                ++over;
                if (qEnvironmentVariableIsSet("TEVRF_BENCH_VERBOSE"))
                    std::fprintf(stderr, "stall of %.1f ms at %.1f s\n", g / 1e6, since.elapsed() / 1e3);
            }
            worst = std::max(worst, g);
            gap.restart();
        });
        tick.start(1);
        r.spin(seconds * 1000);
        tick.stop();
        row("longest UI stall while scanning", worst / 1e6, "ms", 16);
        r.s().scan.StopScan();
    }
    {   // CPU time of the whole program while scanning at the default period.
        Run r(2000);
        r.s().scan.StartScan();
        r.waitScanning(30000);
        const double c0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        r.spin(seconds * 1000);
        const double share = 100.0 * (cpuSeconds() - c0) / (t.elapsed() / 1000.0);
        row("CPU while scanning (% of a core)", share, "%", 1);
        r.s().scan.StopScan();
    }
    return 0;
}
