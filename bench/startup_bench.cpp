// Time from process start to the main window shown, channel 1, fresh working folder each run.
#include "bench_report.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const double goalMs = 500;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir dir;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The lock folder is new for each run, so a copy already running elsewhere cannot hold the
        // channel this one wants.
        env.insert("TEVRF_LOCK_DIR", dir.path());
        env.insert("TEVRF_QUIT_WHEN_SHOWN", "1");
        // A platform set by the caller wins, so the same bench can also time a real display.
        if (!env.contains("QT_QPA_PLATFORM"))
            env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        QElapsedTimer t;
        t.start();
        p.start(TEVRF_BINARY, {"-c" + dir.path() + "/REDIVUdovovudaded_1.cli"});
        double shownAt = -1;
        // Output left in the pipe is still read after the program has exited, since with the quit
        // variable set it may end right after its message.
        while (p.state() != QProcess::NotRunning || p.bytesAvailable()) {
            p.waitForReadyRead(100);
            if (p.readAllStandardOutput().contains("window shown")) {
                shownAt = t.nsecsElapsed() / 1e6;
                break;
            }
        }
        // The time is already taken, so the exit is not counted; waiting here keeps runs from
        // overlapping.
        p.waitForFinished(10000);
        if (shownAt < 0) {
            std::fprintf(stderr, "run %d: the window was not reported\n%s\n", i,
                         p.readAllStandardError().constData());
            return 1;
        }
        times.push_back(shownAt);
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper middle value: for 10 runs, index 5, the sixth smallest.
    const double median = times[times.size() / 2];
    tev::bench::report("start-up to main window (median)", median, goalMs, "ms", "",
                       std::to_string(runs) + " runs", 1);
    return 0;
}
