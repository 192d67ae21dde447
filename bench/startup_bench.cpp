// Time from process start to the main window shown, channel 1, fresh working folder each run, on a
// real X server the benchmark starts (Xvfb; the platform QT_QPA_PLATFORM names instead, when set).
// Control: a bare Qt Widgets window built in the same tree (bench_bare_window), started and timed
// the same way, its runs taken in turn with the program's so that the machine's load falls on both.
#include "bench_report.h"
#include "x_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <vector>

namespace {

// Milliseconds from the start of `binary` to its "window shown" line; below 0 when it gave none.
double timeToWindow(const QString& binary, const QStringList& args, const QString& lockDir,
                    QProcessEnvironment env) {
    QProcess p;
    env.insert("TEVRF_LOCK_DIR", lockDir);
    env.insert("TEVRF_QUIT_WHEN_SHOWN", "1");
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(binary, args);
    double shownAt = -1;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable()) {
        p.waitForReadyRead(100);
        if (p.readAllStandardOutput().contains("window shown")) {
            shownAt = t.nsecsElapsed() / 1e6;
            break;
        }
    }
    p.waitForFinished(10000);
    if (shownAt < 0)
        std::fprintf(stderr, "%s: the window was not reported\n%s\n", qPrintable(binary),
                     p.readAllStandardError().constData());
    return shownAt;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const double goalMs = 500;
    const std::string name = "start-up to main window (median)";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<tev::bench::XServer> x;
    if (!env.contains("QT_QPA_PLATFORM")) {
        x = std::make_unique<tev::bench::XServer>();
        if (!x->ok()) {
            tev::bench::skipped(name, x->why().toStdString());
            return 1;
        }
        x->addTo(env);
    }
    const std::string platform = env.value("QT_QPA_PLATFORM").toStdString() + (x ? " on Xvfb" : "");
    std::vector<double> times, bare;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir dir;
        const double program =
            timeToWindow(TEVRF_BINARY, {"-c" + dir.path() + "/REDIVUdovovudaded_1.cli"}, dir.path(), env);
        const double control = timeToWindow(TEVRF_BARE_WINDOW_BINARY, {}, dir.path(), env);
        if (program < 0 || control < 0)
            return 1;
        times.push_back(program);
        bare.push_back(control);
    }
    const double median = tev::bench::median(times);
    const double bareMedian = tev::bench::median(bare);
    char control[128];
    std::snprintf(control, sizeof control, "bare Qt window %.1f ms (the program %.2f times it)", bareMedian,
                  median / bareMedian);
    tev::bench::report(name, median, goalMs, "ms", control,
                       std::to_string(runs) + " runs each, in turn; platform " + platform, 1);
    return 0;
}
