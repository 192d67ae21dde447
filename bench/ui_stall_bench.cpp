// Stalls of the user-interface thread: the real main window, shown, with a 1 ms timer on its event
// loop; a gap between two ticks is time the window could not answer. Three runs of the same window:
// idle (the control: what the machine and the toolkit cost), scanning 14 probes at the shortest
// period over the gateway, and exporting 14 rows to a workbook back to back as the menu does. For
// each run the longest gap of every second is taken; the figure is the median of those, and what
// the scan or the export adds is the figure less the control's. A difference of two medians is
// no finer than the control's own spread (the middle half of its seconds, p25..p75): when that
// spread exceeds the goal the figure is "not resolved"; when the difference is below zero what is
// added is less than the spread, and the spread is the figure (an upper bound, not a gain).
//   bench_ui_stall [seconds per run, default 20]
#include "bench_window.h"
#include "services/workbook_export.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

struct Gaps {
    std::vector<double> worstPerSecond;  // ms
    double worst = 0;
};

// Runs the event loop for `seconds` with a 1 ms timer and notes the gaps between its ticks.
Gaps measure(int seconds) {
    Gaps g;
    QElapsedTimer gap, second;
    gap.start();
    second.start();
    double worstThisSecond = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double ms = gap.nsecsElapsed() / 1e6;
        gap.restart();
        worstThisSecond = std::max(worstThisSecond, ms);
        g.worst = std::max(g.worst, ms);
        if (second.elapsed() >= 1000) {
            g.worstPerSecond.push_back(worstThisSecond);
            worstThisSecond = 0;
            second.restart();
        }
    });
    tick.start(1);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    return g;
}

void reportAdded(const std::string& name, const Gaps& run, const Gaps& control, double goal) {
    const double figure = tev::bench::median(run.worstPerSecond);
    const double base = tev::bench::median(control.worstPerSecond);
    const double spread = tev::bench::percentile(control.worstPerSecond, 75) -
                          tev::bench::percentile(control.worstPerSecond, 25);
    const double added = figure - base;
    char c[160];
    std::snprintf(c, sizeof c, "control %.2f ms, spread %.2f ms (p25..p75); with it %.2f ms (longest %.1f / %.1f ms)",
                  base, spread, figure, run.worst, control.worst);
    char why[160];
    if (spread > goal) {
        std::snprintf(why, sizeof why, "the control's spread (%.2f ms) exceeds the goal", spread);
        tev::bench::notResolved(name, added, goal, "ms", c, why);
    } else if (added < 0) {
        std::snprintf(why, sizeof why, "at most the control's spread: the medians' difference is %.2f ms", added);
        tev::bench::report(name, spread, goal, "ms", c, why);
    } else {
        tev::bench::report(name, added, goal, "ms", c);
    }
}

} // namespace

int main(int argc, char** argv) {
    tev::bench::offscreenUnlessChosen();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 20;
    tev::bench::WindowOnSim copy({}, 0);
    if (!copy.ok()) {
        tev::bench::skipped("UI stall", "the simulator did not start");
        return 0;
    }
    tev::TFTEVRF& w = copy.window();

    const Gaps idle = measure(seconds);
    const bool scanned = copy.startScanning();
    const Gaps scanning = measure(seconds);
    w.session().scan().StopScan();
    if (!scanned)
        tev::bench::skipped("UI stall added by the scan (period 0)", "the scan did not start");
    else
        reportAdded("UI stall added by the scan (period 0)", scanning, idle, 2);

    if (!tev::OfficeAvailable()) {
        tev::bench::skipped("UI stall added by workbook exports", "no LibreOffice");
        return 0;
    }
    const QString book = tev::bench::makeWorkbook(copy.dir());
    const QList<QStringList> rows = tev::bench::fourteenRows();
    const QStringList& header = tev::bench::kExportHeader;
    // The office's start is not part of the figure: one export first. The exports are the
    // program's command: each one's end starts the next.
    tev::WorkbookExporter exporter;
    bool warm = false;
    exporter.start(book, header, rows, "05.03.2024", "10:00:00", [&](const QString&) { warm = true; });
    while (!warm)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const Gaps quiet = measure(seconds);
    bool stop = false;
    int exports = 0;
    std::function<void()> next = [&] {
        if (stop)
            return;
        exporter.start(book, header, rows, "05.03.2024", "10:00:00", [&](const QString&) {
            ++exports;
            next();
        });
    };
    next();
    const Gaps exporting = measure(seconds);
    stop = true;
    QApplication::processEvents();
    reportAdded("UI stall added by workbook exports", exporting, quiet, 5);
    std::fprintf(stderr, "%d exports in %d s\n", exports, seconds);
    return 0;
}
