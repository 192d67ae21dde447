// The workbook export: absolute time of a 14-row export against the 2 s goal (the first one, which
// starts the office, and the following ones with the office warm), and the scan's time per slot
// with and without exports running.
#include "bench_window.h"
#include "services/workbook_export.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Milliseconds per scanned slot over `ms` of the program's own event loop.
double msPerSlot(tev::bench::WindowOnSim& copy, int ms) {
    const int first = copy.slotsRead();
    QElapsedTimer t;
    t.start();
    tev::bench::spin(ms);
    return double(t.elapsed()) / std::max(1, copy.slotsRead() - first);
}

} // namespace

int main(int argc, char** argv) {
    tev::bench::offscreenUnlessChosen();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 20;
    if (!tev::OfficeAvailable()) {
        tev::bench::skipped("workbook export", "no LibreOffice");
        return 0;
    }
    QTemporaryDir dir;
    const QString book = tev::bench::makeWorkbook(dir.path());
    const QList<QStringList> rows = tev::bench::fourteenRows();
    const QStringList& kHeader = tev::bench::kExportHeader;

    QElapsedTimer t;
    t.start();
    QString error = tev::ExportRowsToWorkbook(book, kHeader, rows, "05.03.2024", "10:00:00");
    const double cold = t.nsecsElapsed() / 1e6;
    if (!error.isEmpty()) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
        return 1;
    }
    std::vector<double> warm;
    for (int i = 0; i < 5; ++i) {
        t.restart();
        error = tev::ExportRowsToWorkbook(book, kHeader, rows, "05.03.2024", "10:00:00");
        warm.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(warm.begin(), warm.end());
    tev::bench::report("workbook export of 14 rows, office starting", cold, 2000, "ms", "", "", 0);
    tev::bench::report("workbook export of 14 rows, office warm", warm[warm.size() / 2], 2000, "ms", "",
                       "median of 5", 0);

    {   // The scan at a 200 ms period, alone and while exports run back to back.
        tev::bench::WindowOnSim copy({}, 200);
        if (!copy.ok() || !copy.startScanning()) {
            tev::bench::skipped("scan: time per slot while exporting", "the scan did not start");
            return 0;
        }
        const double alone = msPerSlot(copy, seconds * 1000);
        std::atomic<bool> stop{false};
        std::atomic<int> exports{0};
        std::thread exporter([&] {
            while (!stop.load()) {
                tev::ExportRowsToWorkbook(book, kHeader, rows, "05.03.2024", "10:00:00");
                ++exports;
            }
        });
        const double busy = msPerSlot(copy, seconds * 1000);
        stop = true;
        exporter.join();
        copy.session().scan().StopScan();
        tev::bench::report("scan: time per slot while exporting", busy, alone * 1.01, "ms",
                           "alone " + tev::bench::format(alone, "ms"), std::to_string(exports.load()) + " exports");
    }
    return 0;
}
