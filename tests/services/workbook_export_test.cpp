#include "services/workbook_export.h"
#include "support/temp_dir.h"
#include "support/workbook_command.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QDir>
#include <QProcess>

namespace tev {
namespace {

// Real LibreOffice: workbooks made from CSV, written by the export, read back as CSV.
class WorkbookExport : public test::TempDirTest {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so without the office the refusal
    // tests are skipped too.
    void SetUp() override {
        if (!OfficeAvailable())
            GTEST_SKIP() << "LibreOffice is not installed";
    }
    // soffice --convert-to, with a profile of its own.
    bool convert(const QString& file, const QString& to, const QString& outDir) {
        // With its own UserInstallation the process neither hands the job to an office the user
        // has open nor waits on that profile's lock.
        QProcess p;
        p.start("/usr/lib/libreoffice/program/soffice",
                {"--headless", "--norestore", "-env:UserInstallation=file://" + path("convert-profile"),
                 "--convert-to", to, "--outdir", outDir, file});
        // A failed start or two minutes without an end gives false before the exit code is looked
        // at.
        return p.waitForFinished(120000) && p.exitCode() == 0;
    }
    QString makeWorkbook(const QString& name, const QByteArray& csv, const QString& format) {
        QDir().mkpath(path("src"));
        writeAll(path("src/" + name + ".csv"), csv);
        // The office names its output after the source file, so src/holes.csv becomes holes.ods in
        // the temporary folder. A format may carry a filter name after a colon, of which only the
        // part before it is the suffix.
        EXPECT_TRUE(convert(path("src/" + name + ".csv"), format, tmp.path()));
        return path(name + "." + format.section(':', 0, 0));
    }
    QList<QByteArray> readBack(const QString& workbook) {
        QDir().mkpath(path("back"));
        // Cells as the workbook shows them (its date and time formats), UTF-8, comma-separated.
        EXPECT_TRUE(convert(workbook, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", path("back")));
        const QString csv = path("back/" + QFileInfo(workbook).completeBaseName() + ".csv");
        QList<QByteArray> lines = readAll(csv).split('\n');
        for (QByteArray& l : lines)
            if (l.endsWith('\r'))
                l.chop(1);
        // The final line break leaves an empty last element after the split. Dropping such
        // elements makes size() the number of rows up to the last non-empty line; empty lines
        // between rows stay.
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // A later failed conversion of the same workbook must not find this result and pass it off
        // as its own.
        QFile::remove(csv);
        return lines;
    }
};

TEST_F(WorkbookExport, HeaderOnceThenRowsBelowInEveryFormat) {
    for (const QString format : {"ods", "xlsx", "xls"}) {
        const QString book = makeWorkbook("empty_" + format, "\n", format);
        ASSERT_TRUE(QFile::exists(book)) << format.toStdString();
        QString error;
        ASSERT_TRUE(test::ExportAndWait(book, {"type", "sn      "}, {{"Drvo", "010 021 001 033"}, {"EMC", "x"}},
                                               "05.03.2024", "10:00:00", &error))
            << error.toStdString();
        ASSERT_TRUE(test::ExportAndWait(book, {"type", "sn      "}, {{"CAPA", "y"}}, "05.03.2024", "11:00:00",
                                               &error));
        const QList<QByteArray> lines = readBack(book);
        ASSERT_EQ(lines.size(), 4) << format.toStdString();
        EXPECT_EQ(lines[0], "Datum,Vreme,,type,sn      ") << format.toStdString();
        EXPECT_EQ(lines[1], "05.03.2024,10:00:00,,Drvo,010 021 001 033");
        EXPECT_EQ(lines[2], "05.03.2024,10:00:00,,EMC,x");
        EXPECT_EQ(lines[3], "05.03.2024,11:00:00,,CAPA,y");
    }
}

// The export is a command: asking returns at once, this thread's timers go on while the office
// writes, and two exports asked for together are written one after the other, in their order, each
// end coming back from the event loop.
TEST_F(WorkbookExport, TheCallerGoesOnAndExportsRunInTheirOrder) {
    const QString book = makeWorkbook("queued", "\n", "ods");
    WorkbookExporter exporter;
    QStringList ended;
    QElapsedTimer asked;
    asked.start();
    exporter.start(book, {"type"}, {{"first"}}, "05.03.2024", "10:00:00",
                   [&](const QString& e) { ended << "first" + e; });
    exporter.start(book, {"type"}, {{"second"}}, "05.03.2024", "10:01:00",
                   [&](const QString& e) { ended << "second" + e; });
    // Well under the office's start, let alone two exports.
    EXPECT_LT(asked.elapsed(), 100);
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_TRUE(exporter.busy());
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    ASSERT_TRUE(test::waitUntil([&] { return ended.size() == 2; }, 300000));
    EXPECT_EQ(ended, (QStringList{"first", "second"}));
    EXPECT_FALSE(exporter.busy());
    // The thread served its timer all along (the exports take a good part of a second at least).
    EXPECT_GT(ticks, 10);
    const QList<QByteArray> lines = readBack(book);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], "05.03.2024,10:00:00,,first");
    EXPECT_EQ(lines[2], "05.03.2024,10:01:00,,second");
}

TEST_F(WorkbookExport, AHoleInColumnAIsFilledFirstAndAFullA1GetsNoHeader) {
    // In a folder whose name a URL must escape, so the office opens this very file.
    const QString odd = path(QStringLiteral("Sušara #1 50%"));
    QDir().mkpath(odd);
    const QString book = odd + "/holes.ods";
    ASSERT_TRUE(QFile::rename(makeWorkbook("holes", "Mine,x\na2,1\na3,1\na4,1\n,hole\na6,1\n", "ods"), book));
    QString error;
    ASSERT_TRUE(test::ExportAndWait(book, {"type"}, {{"Drvo"}, {"EMC"}}, "05.03.2024", "10:00:00", &error))
        << error.toStdString();
    const QList<QByteArray> lines = readBack(book);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], "Mine,x,,");
    EXPECT_EQ(lines[4], "05.03.2024,10:00:00,,Drvo");  // row 5
    EXPECT_EQ(lines[6], "05.03.2024,10:00:00,,EMC");   // row 7
}

// Read back by the office itself as flat XML: each cell's type as the office sees it.
TEST_F(WorkbookExport, NumbersDatesAndTimesAreTypedCells) {
    for (const QString format : {"ods", "xlsx", "xls"}) {
        SCOPED_TRACE(format.toStdString());
        const QString book = makeWorkbook("typed_" + format, "\n", format);
        QString error;
        ASSERT_TRUE(test::ExportAndWait(book, {"type", "ver", "sn      ", "Val 1"},
                                               {{"Drvo", "12", "010 021 001 033", "12.5"}, {"EMC", "7", "x", "-0.5"}},
                                               "05.03.2024", "10:00:00", &error))
            << error.toStdString();
        QDir().mkpath(path("flat"));
        ASSERT_TRUE(convert(book, "fods", path("flat")));
        const QString xml = QString::fromUtf8(readAll(path("flat/" + QFileInfo(book).completeBaseName() + ".fods")));
        auto has = [&](const QString& what) { return xml.contains(what); };

        EXPECT_TRUE(has(R"(office:value-type="date" office:date-value="2024-03-05")"));
        EXPECT_TRUE(has(R"(office:value-type="time" office:time-value="PT10H00M00S")"));
        EXPECT_TRUE(has(R"(office:value-type="float" office:value="12")"));
        EXPECT_TRUE(has(R"(office:value-type="float" office:value="12.5")"));
        EXPECT_TRUE(has(R"(office:value-type="float" office:value="-0.5")"));
        EXPECT_TRUE(has(R"(office:value-type="string")"));
        EXPECT_TRUE(has("<text:p>010 021 001 033</text:p>"));
        EXPECT_FALSE(has(R"(office:value="10")"));  // the serial number stays text
        // Shown as before.
        const QList<QByteArray> lines = readBack(book);
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(lines[1], "05.03.2024,10:00:00,,Drvo,12,010 021 001 033,12.5");
    }
}

// Only the workbook formats: a semicolon text file, under its own name or a workbook's, is refused
// and left byte for byte as it was.
TEST_F(WorkbookExport, AFileOfAnotherKindIsRefusedAndLeftUntouched) {
    const QByteArray csv = "Datum;Vreme;;type\r\n01.03.2024;08:00:00;;Drvo\r\n";
    for (const QString name : {"values.csv", "values.txt", "values.xls", "values.ods"}) {
        SCOPED_TRACE(name.toStdString());
        writeAll(path(name), csv);
        QString error;
        EXPECT_FALSE(test::ExportAndWait(path(name), {"type"}, {{"Drvo"}}, "05.03.2024", "10:00:00", &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(readAll(path(name)), csv);
    }
}

TEST_F(WorkbookExport, AMissingWorkbookIsNeverCreated) {
    QString error;
    EXPECT_FALSE(test::ExportAndWait(path("none.ods"), {"type"}, {{"Drvo"}}, "d", "t", &error));
    EXPECT_FALSE(QFile::exists(path("none.ods")));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
} // namespace tev
