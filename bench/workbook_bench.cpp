// The workbook export: absolute time of a 14-row export against the 2 s goal (the first one, which
// starts the office, and the following ones with the office warm), and the scan's time per slot
// with and without exports running.
#include "bench_report.h"
#include "gui/main_window.h"
#include "services/workbook_export.h"
#include "support/sim_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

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

const QStringList kHeader{"type", "ver", "sn      ", "Val 1"};

QList<QStringList> fourteenRows() {
    QList<QStringList> rows;
    for (int n = 1; n <= 14; ++n)
        rows << QStringList{"Drvo", QString::number(n), "010 021 001 033", QString::number(10 + n) + ".5"};
    return rows;
}

// Milliseconds per scanned slot over `ms` of the program's own event loop.
double msPerSlot(tev::TFTEVRF& w, int ms) {
    auto slotsRead = [&w] { return int(w.session().log.lines().filter(QStringLiteral("Mereno: ")).size()); };
    const int first = slotsRead();
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return double(t.elapsed()) / std::max(1, slotsRead() - first);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 20;
    if (!tev::OfficeAvailable()) {
        tev::bench::skipped("workbook export", "no LibreOffice");
        return 0;
    }
    QTemporaryDir dir;
    const QString book = makeBook(dir.path());
    const QList<QStringList> rows = fourteenRows();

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
        tev::test::SimProcess sim;
        const QString cli = dir.path() + "/REDIVUdovovudaded_1.cli";
        QFile f(cli);
        f.open(QIODevice::WriteOnly);
        f.write("[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                "\r\nScanPeriod=200\r\n[Options]\r\nEnableLogFile=1\r\n");
        f.close();
        tev::TFTEVRF w;
        w.StartMainWindow(1, {"-c" + cli}, "/", dir.path());
        w.show();
        w.session().scan.StartScan();
        QElapsedTimer wait;
        wait.start();
        while (w.session().log.lines().filter(QStringLiteral("Mereno: ")).isEmpty() && wait.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const double alone = msPerSlot(w, seconds * 1000);
        std::atomic<bool> stop{false};
        std::atomic<int> exports{0};
        std::thread exporter([&] {
            while (!stop.load()) {
                tev::ExportRowsToWorkbook(book, kHeader, rows, "05.03.2024", "10:00:00");
                ++exports;
            }
        });
        const double busy = msPerSlot(w, seconds * 1000);
        stop = true;
        exporter.join();
        w.session().scan.StopScan();
        tev::bench::report("scan: time per slot while exporting", busy, alone * 1.01, "ms",
                           "alone " + tev::bench::format(alone, "ms"), std::to_string(exports.load()) + " exports");
    }
    return 0;
}
