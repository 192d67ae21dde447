// Fourteen rows into a workbook: one office session for the export against one per row.
#include "archive/workbook_export.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!tev::OfficeAvailable()) {
        std::printf("%-34s %s\n", "workbook export", "skipped: no LibreOffice");
        return 0;
    }
    QTemporaryDir dir;
    QFile csv(dir.path() + "/book.csv");
    csv.open(QIODevice::WriteOnly);
    csv.write("\n");
    csv.close();
    QProcess p;
    p.start("/usr/lib/libreoffice/program/soffice", {"--headless", "--norestore", "-env:UserInstallation=file://" +
                                                     dir.path() + "/profile", "--convert-to", "ods", "--outdir",
                                                     dir.path(), dir.path() + "/book.csv"});
    p.waitForFinished(120000);
    const QString book = dir.path() + "/book.ods";
    QList<QStringList> rows;
    for (int n = 1; n <= 14; ++n)
        rows << QStringList{"Drvo", QString::number(n), "010 021 001 033"};
    const QStringList header{"type", "ver", "sn      "};
    tev::ExportRowsToWorkbook(book, header, {rows.first()}, "d", "t");  // a warm profile for both
    QElapsedTimer t;
    t.start();
    const QString one = tev::ExportRowsToWorkbook(book, header, rows, "05.03.2024", "10:00:00");
    const double session = t.nsecsElapsed() / 1e6;
    t.restart();
    for (const QStringList& r : rows)
        tev::ExportRowsToWorkbook(book, header, {r}, "05.03.2024", "10:00:00");
    const double perRow = t.nsecsElapsed() / 1e6;
    if (!one.isEmpty()) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(one));
        return 1;
    }
    std::printf("%-34s %10.0f ms %10.0f ms %8.3f\n", "14-row workbook export, one office", session, perRow / 5,
                session / (perRow / 5));
    std::printf("%-34s %10.1f x\n", "  speed-up against one office a row", perRow / session);
    return 0;
}
