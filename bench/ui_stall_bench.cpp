// Stalls of the user-interface thread: the real main window, shown, with a 1 ms timer on its event
// loop; a gap between two ticks is time the window could not answer. Three runs of the same window:
// idle (the control: what the machine and the toolkit cost), scanning 14 probes at the shortest
// period over the gateway, and exporting 14 rows to a workbook back to back as the menu does. For
// each run the longest gap of every second is taken; the figure is the median of those, and what
// the scan or the export adds is the figure less the control's.
//   bench_ui_stall [seconds per run, default 20]
#include "gui/main_window.h"
#include "services/workbook_export.h"
#include "bench_report.h"
#include "support/sim_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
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

QString makeBook(const QString& dir) {
    QFile csv(dir + "/book.csv");
    csv.open(QIODevice::WriteOnly);
    csv.write("\n");
    csv.close();
    QProcess p;
    p.start("/usr/lib/libreoffice/program/soffice", {"--headless", "--norestore", "-env:UserInstallation=file://" +
                                                     dir + "/profile", "--convert-to", "ods", "--outdir", dir,
                                                     dir + "/book.csv"});
    p.waitForFinished(120000);
    return dir + "/book.ods";
}

void reportAdded(const std::string& name, const Gaps& run, const Gaps& control, double goal) {
    const double figure = tev::bench::median(run.worstPerSecond);
    const double base = tev::bench::median(control.worstPerSecond);
    char c[128];
    std::snprintf(c, sizeof c, "control %.2f ms; with it %.2f ms (longest %.1f / %.1f ms)", base, figure, run.worst,
                  control.worst);
    tev::bench::report(name, figure - base, goal, "ms", c);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 20;
    QTemporaryDir dir;
    tev::test::SimProcess sim;
    if (!sim.ok()) {
        tev::bench::skipped("UI stall", "the simulator did not start");
        return 0;
    }
    const QString cli = dir.path() + "/REDIVUdovovudaded_1.cli";
    QFile f(cli);
    f.open(QIODevice::WriteOnly);
    f.write("[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
            "\r\nScanPeriod=0\r\n[Options]\r\nEnableLogFile=1\r\n");
    f.close();
    tev::TFTEVRF w;
    w.StartMainWindow(1, {"-c" + cli}, "/", dir.path());
    w.show();
    QApplication::processEvents();

    const Gaps idle = measure(seconds);
    int slotCount = 0;
    QObject::connect(&w.session().log, &tev::EventLog::lineAdded, [&slotCount](const QString& line) {
        if (line.startsWith(QStringLiteral("Mereno: ")))
            ++slotCount;
    });
    w.session().scan.StartScan();
    QElapsedTimer wait;
    wait.start();
    while (slotCount < 2 && wait.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const Gaps scanning = measure(seconds);
    w.session().scan.StopScan();
    if (slotCount < 2)
        tev::bench::skipped("UI stall added by the scan (period 0)", "the scan did not start");
    else
        reportAdded("UI stall added by the scan (period 0)", scanning, idle, 2);

    if (!tev::OfficeAvailable()) {
        tev::bench::skipped("UI stall added by workbook exports", "no LibreOffice");
        return 0;
    }
    const QString book = makeBook(dir.path());
    QList<QStringList> rows;
    for (int n = 1; n <= 14; ++n)
        rows << QStringList{"Drvo", QString::number(n), "010 021 001 033", QString::number(10 + n) + ".5"};
    const QStringList header{"type", "ver", "sn      ", "Val 1"};
    // The office's start is not part of the figure: one export first.
    tev::ExportToWorkbookResponsive(book, header, rows, "05.03.2024", "10:00:00");
    const Gaps quiet = measure(seconds);
    bool stop = false;
    int exports = 0;
    std::function<void()> next = [&] {
        if (stop)
            return;
        tev::ExportToWorkbookResponsive(book, header, rows, "05.03.2024", "10:00:00");
        ++exports;
        QTimer::singleShot(0, next);
    };
    QTimer::singleShot(0, next);
    const Gaps exporting = measure(seconds);
    stop = true;
    QApplication::processEvents();
    reportAdded("UI stall added by workbook exports", exporting, quiet, 5);
    std::fprintf(stderr, "%d exports in %d s\n", exports, seconds);
    return 0;
}
