#include "base/clock.h"
#include "gui/main_menus.h"
#include "gui/main_window.h"
#include "gui/measure_panel.h"
#include "gui/probe_list_panel.h"
#include "gui/sensor_panel.h"
#include "gui/status_panel.h"
#include "services/archive_files.h"
#include "gui/archive_window.h"
#include "base/settings_store.h"
#include "support/window_fixture.h"
#include "gui/measure_chart.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QListWidget>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QTableView>

#include <functional>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tev {
namespace {

class ArchiveWindowTest : public test::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        startWindow(path("k.cli"), false);
    }
    void year(int y, const QList<QTime>& hours) {
        QByteArray text = "Datum   \tVreme   \tE1\tT1\tE2\tT2\tE3\tT3\tE4\tT4\tD1\tD2\tD3\tD4\tD5\tD6\tD7\tD8\tD9\tD10\r\n";
        for (const QTime& t : hours) {
            text += QDate(y, 3, 5).toString("dd.MM.yyyy").toLatin1() + "\t" + t.toString("hh:mm:ss").toLatin1() + "\t";
            for (int i = 0; i < 18; ++i)
                text += (i == 3 ? QByteArray("out") : QByteArray::number(10 + i) + ".5") + "\t";
            text += "\r\n";
        }
        writeAll(path(QStringLiteral("Baza/Baza_1_%1.txt").arg(y)), text);
    }
};

TEST_F(ArchiveWindowTest, YearsTableChartAndLegend) {
    year(2024, {QTime(10, 0), QTime(13, 0)});
    year(2026, {QTime(8, 0), QTime(9, 0)});
    Session& s = w->session();
    s.params().setValue(2, 601);
    s.sensors().Probes(1).Address = {1, 1, 1, 33};
    s.sensors().Probes(5).Address = {1, 1, 5, 16};
    w->menus()->MIzvestajClick();
    TFArhiva* a = w->menus()->archiveWindow();
    ASSERT_EQ(a->yearBox()->count(), 2);
    EXPECT_EQ(a->yearBox()->itemText(0), "2026");
    EXPECT_EQ(a->yearBox()->itemText(1), "2024");
    // Newest first.
    ASSERT_EQ(a->model().rowCount(), 2);
    EXPECT_EQ(a->model().data(a->model().index(0, 0), Qt::DisplayRole).toString(), "05.03 - 09h");
    EXPECT_EQ(a->model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "vreme ↑");
    a->SGArhivaHeaderClick(0);
    EXPECT_EQ(a->model().data(a->model().index(0, 0), Qt::DisplayRole).toString(), "05.03 - 08h");
    EXPECT_EQ(a->model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "vreme ↓");
    // Only the probes the module knows: EMC1/Temp1 and Drvo1.
    EXPECT_FALSE(a->grid()->isColumnHidden(1));
    EXPECT_TRUE(a->grid()->isColumnHidden(3));
    EXPECT_FALSE(a->grid()->isColumnHidden(9));
    EXPECT_FALSE(a->chart()->line(2)->visible());

    // 2024: lines at 10:00 and 13:00 give two empty hours and a break in the lines.
    a->yearBox()->setCurrentIndex(1);
    ASSERT_EQ(a->model().rowCount(), 4);
    EXPECT_EQ(a->model().year().texts(1), QStringList(18, QString()));
    const auto& emc1 = a->chartData().series(0);
    ASSERT_EQ(emc1.size(), 4u);
    EXPECT_EQ(emc1[0].y, 10.5);
    EXPECT_TRUE(std::isnan(emc1[1].y));
    EXPECT_TRUE(std::isnan(a->chartData().series(3)[0].y));  // "out"

    // Legend: Temp2 on and off, then Drvo1 takes the highlight.
    a->MShowLegendArhClick();
    a->ChartListboxItemClick(3);
    EXPECT_TRUE(a->chart()->highlighted(3));
    a->ChartListboxItemClick(3);
    EXPECT_FALSE(a->chart()->highlighted(3));
    a->ChartListboxItemClick(3);
    a->ChartListboxItemClick(8);
    EXPECT_FALSE(a->chart()->highlighted(3));
    EXPECT_TRUE(a->chart()->highlighted(8));
    EXPECT_EQ(a->highlightedSeries(), 8);
    // Its check box hides the line and what is drawn of its highlight, and shows both again.
    const auto shadowDrawn = [&] {
        a->chart()->replot();
        return a->chart()->graph(8)->visible();  // the underlays come first, in series order
    };
    EXPECT_TRUE(shadowDrawn());
    a->legend()->item(8)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(a->chart()->line(8)->visible());
    EXPECT_FALSE(shadowDrawn());
    a->legend()->item(8)->setCheckState(Qt::Checked);
    EXPECT_TRUE(shadowDrawn());
}

// The link is down and the module was never read this run: the file's own columns are shown.
TEST_F(ArchiveWindowTest, TheFilesColumnsWithoutTheModule) {
    QByteArray text = "Datum   \tVreme   \tE1\tT1\tE2\tT2\tE3\tT3\tE4\tT4\tD1\tD2\tD3\tD4\tD5\tD6\tD7\tD8\tD9\tD10\r\n";
    for (int h : {10, 11}) {
        text += "05.03.2026\t" + QByteArray::number(h) + ":00:00\t";
        for (int i = 0; i < 18; ++i)  // EMC2/Temp2 and Drvo3 hold values, Drvo4 says "wait"
            text += (i == 2 || i == 3 || i == 10 ? QByteArray("12.5") : i == 11 ? QByteArray("wait") : QByteArray()) +
                    "\t";
        text += "\r\n";
    }
    writeAll(path("Baza/Baza_1_2026.txt"), text);
    w->menus()->MIzvestajClick();
    TFArhiva* a = w->menus()->archiveWindow();
    ASSERT_EQ(a->model().rowCount(), 2);
    for (int series = 0; series < 18; ++series) {
        const bool held = series == 2 || series == 3 || series == 10 || series == 11;
        EXPECT_EQ(a->grid()->isColumnHidden(series + 1), !held) << series;
        EXPECT_EQ(a->chart()->line(series)->visible(), held) << series;
    }
}

// A file a full disk tore: the readable lines are shown, and the window says how many were not.
TEST_F(ArchiveWindowTest, SaysHowManyLinesItSkipped) {
    QByteArray values;
    for (int i = 0; i < 18; ++i)
        values += "1.5,";
    const QByteArray ten = "05.03.2026,10:00:00," + values + "\r\n";
    const QByteArray eleven = "05.03.2026,11:00:00," + values + "\r\n";
    const QByteArray twelve = "05.03.2026,12:00:00," + values + "\r\n";
    writeAll(path("Baza/Baza_1_2026.txt"), ArchiveHeader(',') + ten + "05.03.20" + eleven + twelve);
    w->session().options().Delimiter = 0;
    w->session().options().EnableLogFile = true;
    w->menus()->MIzvestajClick();
    TFArhiva* a = w->menus()->archiveWindow();
    EXPECT_EQ(a->model().rowCount(), 3);
    EXPECT_EQ(a->skippedLabel()->text(), "Preskočeno neispravnih redova: 1");
    EXPECT_FALSE(a->skippedLabel()->isHidden());
    EXPECT_TRUE(w->session().log().lines().contains("Arhiva 2026: preskočeno neispravnih redova: 1"));
}

// The chart's menu marks the format in use, also after "Legenda" was put in front of the formats.
TEST_F(ArchiveWindowTest, TheAxisMenuMarksTheFormatInUse) {
    w->menus()->MIzvestajClick();
    MeasureChart* chart = w->menus()->archiveWindow()->chart();
    auto checkedFormats = [&] {
        QStringList out;
        for (QAction* a : chart->axisMenu()->actions())
            if (a->isChecked() && a->text() != "Legenda")
                out << a->text();
        return out;
    };
    EXPECT_EQ(chart->axisFormat(), 3);
    EXPECT_EQ(checkedFormats(), QStringList{"IMddhh"});
    for (QAction* a : chart->axisMenu()->actions())
        if (a->text() == "Ihhmm")
            a->trigger();
    EXPECT_EQ(chart->axisFormat(), 0);
    EXPECT_EQ(checkedFormats(), QStringList{"Ihhmm"});
    QAction* legend = chart->axisMenu()->actions().first();
    ASSERT_EQ(legend->text(), "Legenda");
    EXPECT_FALSE(legend->isChecked());
}

// The chart has its share of the window from the first show, without dragging the splitter.
TEST_F(ArchiveWindowTest, TheChartGetsItsShareOfTheWindow) {
    w->menus()->MIzvestajClick();
    QApplication::processEvents();
    EXPECT_GT(w->menus()->archiveWindow()->chart()->height(), w->menus()->archiveWindow()->height() / 3);
}

// What the table shows of a file with odd values, a damaged line and hours missing: the texts as
// the file has them, empty hours as empty rows, in either order.
TEST_F(ArchiveWindowTest, TheTableShowsTheFilesTextsAndTheEmptyHours) {
    QByteArray text = ArchiveHeader('\t');
    text += "05.03.2026\t10:00:00\t 5.0\tout\t\terr\twait\t12.5\xc2\xb0\t-1.5\t1e3\t9\t10\t11\t12\t13\t14\t15\t16\t17\t18\t\r\n";
    text += "05.03.2026\t11:00:00\t1\t2\t\r\n";  // torn
    text += "05.03.2026\t13:00:00\t60.5\t61.5\t62.5\t63.5\t64.5\t65.5\t66.5\t67.5\t8\t9\t10\t11\t12\t13\t14\t15\t16\t17\t\r\n";
    writeAll(path("Baza/Baza_1_2026.txt"), text);
    w->session().options().Delimiter = 1;
    w->menus()->MIzvestajClick();
    TFArhiva* a = w->menus()->archiveWindow();
    QAbstractItemModel* m = a->grid()->model();
    auto row = [&](int r) {
        QStringList out;
        for (int c = 0; c < m->columnCount(); ++c)
            out << m->data(m->index(r, c), Qt::DisplayRole).toString();
        return out;
    };
    const QStringList ten{"05.03 - 10h", " 5.0", "out", "", "err", "wait", "12.5°", "-1.5", "1e3", "9", "10",
                          "11", "12", "13", "14", "15", "16", "17", "18"};
    const QStringList thirteen{"05.03 - 13h", "60.5", "61.5", "62.5", "63.5", "64.5", "65.5", "66.5", "67.5", "8",
                               "9", "10", "11", "12", "13", "14", "15", "16", "17"};
    QStringList eleven(19), twelve(19);
    eleven[0] = "05.03 - 11h";
    twelve[0] = "05.03 - 12h";
    ASSERT_EQ(m->rowCount(), 4);
    EXPECT_EQ(a->skippedLabel()->text(), "Preskočeno neispravnih redova: 1");
    EXPECT_EQ(row(0), thirteen);
    EXPECT_EQ(row(1), twelve);
    EXPECT_EQ(row(2), eleven);
    EXPECT_EQ(row(3), ten);
    a->SGArhivaHeaderClick(0);
    EXPECT_EQ(row(0), ten);
    EXPECT_EQ(row(3), thirteen);
    EXPECT_FALSE(m->index(4, 1).isValid());
    // The chart: the numbers, a gap for the texts that are none and for the empty hours.
    const auto& emc1 = a->chartData().series(0);
    ASSERT_EQ(emc1.size(), 4u);
    EXPECT_EQ(emc1[0].y, 5.0);
    EXPECT_TRUE(std::isnan(emc1[1].y));
    EXPECT_EQ(emc1[3].y, 60.5);
    EXPECT_TRUE(std::isnan(a->chartData().series(1)[0].y));  // "out"
    EXPECT_TRUE(std::isnan(a->chartData().series(5)[0].y));  // "12.5°"
    EXPECT_EQ(a->chartData().series(7)[0].y, 1000.0);       // "1e3", as the C locale reads it
}

#ifndef _WIN32
// A FIFO named as a year's archive froze the window at "Izveštaj" (blocked in its open); a year
// that could not be read showed an empty table and no reason.
TEST_F(ArchiveWindowTest, AYearThatIsNoFileIsRefusedWithItsReason) {
    struct Case {
        const char* what;
        std::function<void(const QString&)> make;
        QString reason;
    };
    const std::vector<Case> cases{
        {"FIFO", [](const QString& f) { ASSERT_EQ(::mkfifo(QFile::encodeName(f).constData(), 0600), 0); },
         "not a regular file"},
        {"folder", [](const QString& f) { ASSERT_TRUE(QDir().mkpath(f)); }, "a folder, not a file"},
    };
    w->session().options().EnableLogFile = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = path("Baza/Baza_1_2026.txt");
        QFile::remove(file);
        QDir(file).removeRecursively();
        c.make(file);
        w->menus()->MIzvestajClick();
        TFArhiva* a = w->menus()->archiveWindow();
        ASSERT_EQ(a->yearBox()->count(), 1);
        EXPECT_EQ(a->model().rowCount(), 0);
        const QString said = "Arhiva 2026 ne može da se pročita: " + c.reason + " (" + file + ")";
        EXPECT_EQ(a->skippedLabel()->text(), said);
        EXPECT_FALSE(a->skippedLabel()->isHidden());
        EXPECT_TRUE(w->session().log().lines().contains(said));
        a->close();
    }
}
#endif

TEST_F(ArchiveWindowTest, NoArchiveAtAll) {
    w->menus()->MIzvestajClick();
    EXPECT_EQ(w->menus()->archiveWindow()->yearBox()->count(), 0);
    EXPECT_EQ(w->menus()->archiveWindow()->model().rowCount(), 0);
}

} // namespace
} // namespace tev
