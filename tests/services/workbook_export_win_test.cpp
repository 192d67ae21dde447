// The workbook export on Windows, under Wine, where no Excel exists: against a stand-in automation
// server (support/excel_standin_win.cpp) registered as "Excel.Application" for the test's user. It
// keeps its workbook as a small text file and journals every call, so the tests check what the
// export asked for, in what order, and what ended up in the workbook.
#include "services/workbook_export.h"
#include "services/workbook_path.h"
#include "support/temp_dir.h"
#include "support/workbook_command.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <windows.h>

namespace tev {
namespace {

// Under Wine a process that has used an out-of-process automation server does not always end: all
// cases have run and said so, then the exit never returns (not seen to be our code, not yet tried
// on Windows). The program ends itself once the results are out, with their verdict, so the run
// is judged by the cases and a hung exit cannot hold it.
class EndAtOnce : public ::testing::EmptyTestEventListener {
    void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
        std::fflush(stdout);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), unit.Passed() ? 0 : 1);
    }
};
const bool kEndsAtOnce = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndAtOnce);
    return true;
}();

using Cells = QMap<QPair<int, int>, QStringList>;
QStringList at(const Cells& cells, int row, int col) { return cells.value(qMakePair(row, col)); }

class ExcelExport : public test::TempDirTest {
protected:
    QString journal() const { return QDir::toNativeSeparators(path("journal.txt")); }
    bool registerStandIn(const QString& failOn = QString()) {
        QStringList args{"/regserver", journal()};
        if (!failOn.isEmpty())
            args << failOn;
        return QProcess::execute(QStringLiteral(TEVRF_EXCEL_STANDIN), args) == 0;
    }
    void SetUp() override { TearDown(); }
    void TearDown() override { QProcess::execute(QStringLiteral(TEVRF_EXCEL_STANDIN), {"/unregserver"}); }
    QStringList calls() const {
        QStringList lines = QString::fromUtf8(readAll(path("journal.txt"))).split('\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& l) { return l.startsWith("server "); });
        return lines;
    }
    // The stand-in's workbook: "row<TAB>column<TAB>kind<TAB>format<TAB>value" per filled cell.
    Cells cells(const QString& book) const {
        Cells out;
        for (const QString& line : QString::fromUtf8(readAll(book)).split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split('\t');
            out[{f[0].toInt(), f[1].toInt()}] = f.mid(2);
        }
        return out;
    }
    QString book(const QByteArray& content = QByteArray()) {
        writeAll(path("Vrednosti.xls"), content);
        return path("Vrednosti.xls");
    }
};

TEST_F(ExcelExport, WithoutExcelTheReasonSaysSoAndNothingIsTouched) {
    const QString b = book("1\t1\ttext\t\tstaro\n");
    EXPECT_FALSE(OfficeAvailable());
    QString error;
    EXPECT_FALSE(test::ExportAndWait(b, {"type"}, {{"Drvo"}}, "05.03.2024", "10:00:00", &error));
    EXPECT_TRUE(error.contains("Excel is not installed")) << error.toStdString();
    // The event log tells the operator in his words.
    EXPECT_EQ(WorkbookLogText(b, error), "Excel nije instaliran");
    EXPECT_EQ(readAll(b), "1\t1\ttext\t\tstaro\n");
}

TEST_F(ExcelExport, EachRowIsOneInstanceInTheOrderOfTheCallsWithTheHeaderOnce) {
    ASSERT_TRUE(registerStandIn());
    ASSERT_TRUE(OfficeAvailable());
    const QString b = book();
    QString error;
    ASSERT_TRUE(test::ExportAndWait(b, {"type", "sn      "}, {{"Drvo", "010"}, {"EMC", "12.5"}}, "05.03.2024",
                                           "10:00:00", &error))
        << error.toStdString();
    const QStringList c = calls();
    const QString native = QDir::toNativeSeparators(b);
    // The first row's instance, call by call.
    const QStringList first{
        "Application created",
        "Application.DisplayAlerts := FALSE",
        "Application.Workbooks",
        "Workbooks.Open(\"" + native + "\")",
        "Workbook.ReadOnly",
        "Workbook.Sheets",
        "Sheets.Item(1)",
        "Sheet1.Cells",
        "Cells.Item(1,1)",
        "Cells(1,1).Text -> \"\"",
        "Cells.Item(1,1)",
        "Cells(1,1).Value := \"'Datum\"",
    };
    ASSERT_GE(c.size(), first.size());
    for (int i = 0; i < first.size(); ++i)
        EXPECT_TRUE(c[i].startsWith(first[i])) << i << ": " << c[i].toStdString() << " / " << first[i].toStdString();
    EXPECT_EQ(c.filter(QRegularExpression("^Application created")).size(), 2);  // one instance per row
    EXPECT_EQ(c.filter("Workbook.Save").size(), 2);
    EXPECT_EQ(c.filter("Application.Quit").size(), 2);
    EXPECT_EQ(c.filter("Application released").size(), 2);
    EXPECT_TRUE(c.filter("Workbooks.Close").isEmpty());
    // Save, then Quit, then the release, for each instance.
    const int save = c.indexOf(QRegularExpression("^Workbook.Save")), quit = c.indexOf("Application.Quit"),
              gone = c.indexOf("Application released");
    EXPECT_TRUE(save < quit && quit < gone) << c.join('\n').toStdString();

    auto got = cells(b);
    EXPECT_EQ(at(got, 1, 1), (QStringList{"text", "", "Datum"}));
    EXPECT_EQ(at(got, 1, 2), (QStringList{"text", "", "Vreme"}));
    EXPECT_FALSE(got.contains(qMakePair(1, 3)));
    EXPECT_EQ(at(got, 1, 4), (QStringList{"text", "", "type"}));
    EXPECT_EQ(at(got, 1, 5), (QStringList{"text", "", "sn      "}));
    // 05.03.2024 is day 45356 of the sheet's calendar; 10:00 is 10/24 of a day.
    EXPECT_EQ(at(got, 2, 1), (QStringList{"date", "dd.mm.yyyy", "45356"}));
    EXPECT_EQ(at(got, 2, 2), (QStringList{"date", "hh:mm:ss", "0.416666666666667"}));
    EXPECT_EQ(at(got, 2, 4), (QStringList{"text", "", "Drvo"}));
    EXPECT_EQ(at(got, 2, 5), (QStringList{"text", "", "010"}));  // a code, not the number 10
    EXPECT_EQ(at(got, 3, 4), (QStringList{"text", "", "EMC"}));
    EXPECT_EQ(at(got, 3, 5), (QStringList{"number", "", "12.5"}));

    // A second export: no second header, the rows below.
    ASSERT_TRUE(test::ExportAndWait(b, {"type", "sn      "}, {{"CAPA", "7"}}, "06.03.2024", "11:00:00", &error));
    got = cells(b);
    EXPECT_EQ(at(got, 1, 4), (QStringList{"text", "", "type"}));
    EXPECT_EQ(at(got, 4, 4), (QStringList{"text", "", "CAPA"}));
    EXPECT_EQ(at(got, 4, 1), (QStringList{"date", "dd.mm.yyyy", "45357"}));
}

TEST_F(ExcelExport, TheFirstEmptyRowIsFilledAndAFilledA1GetsNoHeader) {
    ASSERT_TRUE(registerStandIn());
    const QString b = book("1\t1\ttext\t\tmoje\n2\t1\ttext\t\tx\n3\t1\ttext\t\tx\n4\t1\ttext\t\tx\n"
                           "6\t1\ttext\t\tx\n7\t1\ttext\t\tx\n");
    QString error;
    ASSERT_TRUE(test::ExportAndWait(b, {"type"}, {{"Drvo"}}, "05.03.2024", "10:00:00", &error))
        << error.toStdString();
    const auto got = cells(b);
    EXPECT_EQ(at(got, 1, 1), (QStringList{"text", "", "moje"}));
    EXPECT_FALSE(got.contains(qMakePair(1, 4)));
    EXPECT_EQ(at(got, 5, 4), (QStringList{"text", "", "Drvo"}));
    EXPECT_EQ(at(got, 5, 1)[0], "date");
}

// Texts from the module and the table never become formulas in the operator's workbook.
TEST_F(ExcelExport, ATextThatLooksLikeAFormulaStaysText) {
    ASSERT_TRUE(registerStandIn());
    const QString b = book();
    QString error;
    ASSERT_TRUE(test::ExportAndWait(b, {"=Naziv"}, {{"=cmd|' /C calc'!A0", "+1", "-2x"}}, "05.03.2024",
                                           "10:00:00", &error))
        << error.toStdString();
    const auto got = cells(b);
    EXPECT_EQ(at(got, 1, 4), (QStringList{"text", "", "=Naziv"}));
    EXPECT_EQ(at(got, 2, 4), (QStringList{"text", "", "=cmd|' /C calc'!A0"}));
    EXPECT_EQ(at(got, 2, 5), (QStringList{"text", "", "+1"}));
    EXPECT_EQ(at(got, 2, 6), (QStringList{"text", "", "-2x"}));
}

TEST_F(ExcelExport, AFailureClosesTheWorkbookQuitsAndStopsTheRows) {
    for (const QString failOn : {"Save", "Open", "Text"}) {
        SCOPED_TRACE(failOn.toStdString());
        QFile::remove(path("journal.txt"));
        ASSERT_TRUE(registerStandIn(failOn));
        const QString b = book("1\t1\ttext\t\tDatum\n");
        QString error;
        EXPECT_FALSE(test::ExportAndWait(b, {"type"}, {{"a"}, {"b"}}, "05.03.2024", "10:00:00", &error));
        EXPECT_TRUE(error.contains(failOn + " failed")) << error.toStdString();
        const QStringList c = calls();
        EXPECT_EQ(c.filter("Application created").size(), 1) << c.join('\n').toStdString();  // no second row
        EXPECT_EQ(c.filter("Workbooks.Close").size(), 1);
        EXPECT_EQ(c.filter("Application.Quit").size(), 1);
        EXPECT_EQ(c.filter("Application released").size(), 1);
        EXPECT_EQ(readAll(b), "1\t1\ttext\t\tDatum\n");  // unsaved
    }
}

TEST_F(ExcelExport, AMissingOrForeignWorkbookIsRefusedBeforeExcelStarts) {
    ASSERT_TRUE(registerStandIn());
    QString error;
    EXPECT_FALSE(test::ExportAndWait(path("nema.xls"), {"type"}, {{"a"}}, "05.03.2024", "10:00:00", &error));
    EXPECT_EQ(error, "workbook does not exist");
    writeAll(path("notes.txt"), "x");
    EXPECT_FALSE(test::ExportAndWait(path("notes.txt"), {"type"}, {{"a"}}, "05.03.2024", "10:00:00", &error));
    EXPECT_TRUE(error.contains("only .xls")) << error.toStdString();
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ExcelExport, AWorkbookInUseIsNotWritten) {
    ASSERT_TRUE(registerStandIn());
    const QString b = book();
    QFile::setPermissions(b, QFile::ReadOwner);
    QString error;
    EXPECT_FALSE(test::ExportAndWait(b, {"type"}, {{"a"}}, "05.03.2024", "10:00:00", &error));
    EXPECT_EQ(error, "file in use");
    QFile::setPermissions(b, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_TRUE(readAll(b).isEmpty());
    EXPECT_EQ(calls().filter("Application.Quit").size(), 1);
}

} // namespace
} // namespace tev
