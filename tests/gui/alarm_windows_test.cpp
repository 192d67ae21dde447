#include "base/clock.h"
#include "base/ini_file.h"
#include "gui/alarm_windows.h"
#include "gui/lamp_widget.h"
#include "services/alarm_history.h"
#include "session/alarm_hub.h"
#include "session/drying_batch.h"
#include "session/drying_estimates.h"
#include "session/session.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace tev {
namespace {

// Replaces a field's text the way a person does: select all, type.
void typeInto(QWidget* dialog, const char* name, const QString& text) {
    auto* e = dialog->findChild<QLineEdit*>(name);
    ASSERT_TRUE(e) << name;
    e->setFocus();
    QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(e, Qt::Key_Delete);
    else
        QTest::keyClicks(e, text);
}

class AlarmWindowsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(3, 0, 0))};
    Session s;
    QWidget window;
    void SetUp() override {
        Clock::setInstance(&clock);
        s.setLocation(1, dir.path(), dir.path() + "/REDIVUdovovudaded_1.cli");
        s.regData().Name = "Pera";
    }
    void TearDown() override { Clock::setInstance(nullptr); }
};

// Bad input in the rules dialog: "prihvati" (Enter) keeps it open and says what is wrong; good
// input closes it and the rules are in force and in the channel file.
TEST_F(AlarmWindowsTest, TheRulesDialogSaysWhatIsWrongAndTakesWhatIsRight) {
    AlarmUi ui(s.alarms(), s.batch(), &window);
    TFAlarmRules* d = ui.rulesDialog();
    d->load(s.alarms().rules());
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    struct Step {
        const char* field;
        QString text;
        QString message;  // empty: accepted
    } steps[] = {
        {"EEMCHigh", "abc", "EMC (%), gornja: \"abc\" nije broj"},
        {"EEMCHigh", "60", ""},
        {"EEMCLow", "70", "EMC (%), donja: 70 je iznad gornje (60)"},
        {"EEMCLow", "20", ""},
        {"EDrvoHold", "-2", "Vlaga drveta (%), zadržavanje (min): mora biti od 0 do 10080 min"},
        {"EDrvoHold", "x", "Vlaga drveta (%), zadržavanje (min): \"x\" nije ceo broj minuta"},
        {"EDrvoHold", "3", ""},
        {"ELinkLost", "-1", "Prekid veze duži od (min, 0 = ne): mora biti od 0 do 10080 min"},
        {"ELinkLost", "10", ""},
        {"ETarget", "12,5", ""},
        {"ETargetProbes", "1,2,x", "Sonde za cilj: \"x\" nije broj sonde"},
        {"ETargetProbes", "1,2,12", "Sonde za cilj: sonda 12 ne postoji (Drvo 1 do Drvo 10)"},
        {"ETargetProbes", "1,2", ""},
    };
    for (const Step& st : steps) {
        typeInto(d, st.field, st.text);
        if (st.message.isEmpty())
            continue;
        QTest::keyClick(d->findChild<QLineEdit*>(st.field), Qt::Key_Return);
        EXPECT_TRUE(d->isVisible()) << st.field;
        EXPECT_EQ(d->errorText(), st.message) << st.field;
        EXPECT_TRUE(d->findChild<QLabel*>("LError")->isVisible());
        // The faulty field is marked and holds the cursor; the others are not marked.
        EXPECT_EQ(QApplication::focusWidget(), d->findChild<QLineEdit*>(st.field)) << st.field;
        for (QLineEdit* e : d->findChildren<QLineEdit*>())
            EXPECT_EQ(e->styleSheet().contains("#ffd0d0"), e->objectName() == st.field) << e->objectName().toStdString();
    }
    QTest::keyClick(d->findChild<QLineEdit*>("ETargetProbes"), Qt::Key_Return);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    ASSERT_TRUE(s.alarms().SetRules(d->rules()).ok());
    const AlarmRules& r = s.alarms().rules();
    EXPECT_EQ(r.kind[size_t(AlarmSeries::Emc)].high, 60.0);
    EXPECT_EQ(r.kind[size_t(AlarmSeries::Emc)].low, 20.0);
    EXPECT_EQ(r.kind[size_t(AlarmSeries::Drvo)].holdMinutes, 3);
    EXPECT_EQ(r.linkLostMinutes, 10);
    EXPECT_EQ(r.targetMoisture, 12.5);
    EXPECT_EQ(r.targetProbes, (QList<int>{1, 2}));
    IniFile ini(s.configFile());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.readString("Alarmi", "EMCHigh", ""), "60");
    EXPECT_EQ(ini.readString("Alarmi", "TargetDrvo", ""), "12.5");
}

// Limits per wood probe, typed into the dialog the menu opens: a letter, or a low limit above the
// high one (the probe's own or the one for all wood probes), keeps it open with a line naming the
// probe; good values close it and are in force and in the channel file, and a field emptied takes
// the probe's own limit away.
TEST_F(AlarmWindowsTest, TheRulesDialogSetsLimitsPerWoodProbe) {
    AlarmRules before;
    before.kind[size_t(AlarmSeries::Drvo)].high = 40.0;
    before.drvoLow[7] = 8.0;
    ASSERT_TRUE(s.alarms().SetRules(before).ok());
    AlarmUi ui(s.alarms(), s.batch(), &window);
    TFAlarmRules* d = ui.rulesDialog();
    struct Step {
        const char* field;
        QString text;
        QString message;  // empty: nothing to say yet
    } steps[] = {
        {"EDrvo3High", "3o", "Drvo 3, gornja: \"3o\" nije broj"},
        {"EDrvo3High", "35", ""},
        {"EDrvo3Low", "36", "Drvo 3: donja granica (36) je iznad gornje (35)"},
        {"EDrvo3Low", "12,5", ""},
        {"EDrvo9Low", "45", "Drvo 9: donja granica (45) je iznad gornje (40)"},
        {"EDrvo9Low", "", ""},
        {"EDrvo10High", "60", ""},
        {"EDrvo7Low", "", ""},
    };
    bool shown = false;
    QString loadedLow7;
    QTimer::singleShot(0, d, [&] {
        shown = QTest::qWaitForWindowExposed(d);
        loadedLow7 = d->findChild<QLineEdit*>("EDrvo7Low")->text();
        for (const Step& st : steps) {
            typeInto(d, st.field, st.text);
            if (st.message.isEmpty())
                continue;
            QTest::keyClick(d->findChild<QLineEdit*>(st.field), Qt::Key_Return);
            EXPECT_TRUE(d->isVisible()) << st.field;
            EXPECT_EQ(d->errorText(), st.message) << st.field;
        }
        QTest::keyClick(d->findChild<QLineEdit*>("EDrvo7Low"), Qt::Key_Return);
        EXPECT_FALSE(d->isVisible()) << d->errorText().toStdString();
        if (d->isVisible())
            d->reject();
    });
    ui.rulesAction()->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(loadedLow7, "8");
    const AlarmRules& r = s.alarms().rules();
    EXPECT_EQ(r.limitFor(AlarmSeries::Drvo, 3).high, 35.0);
    EXPECT_EQ(r.limitFor(AlarmSeries::Drvo, 3).low, 12.5);
    EXPECT_EQ(r.limitFor(AlarmSeries::Drvo, 9).high, 40.0);
    EXPECT_EQ(r.limitFor(AlarmSeries::Drvo, 10).high, 60.0);
    EXPECT_FALSE(r.limitFor(AlarmSeries::Drvo, 7).low);
    IniFile ini(s.configFile());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.readString("Alarmi", "DrvoHigh", ""), "40");
    EXPECT_EQ(ini.readString("Alarmi", "Drvo3High", ""), "35");
    EXPECT_EQ(ini.readString("Alarmi", "Drvo3Low", ""), "12.5");
    EXPECT_EQ(ini.readString("Alarmi", "Drvo10High", ""), "60");
    EXPECT_TRUE(ini.valueExists("Alarmi", "Drvo7Low"));
    EXPECT_EQ(ini.readString("Alarmi", "Drvo7Low", "x"), "");
    EXPECT_FALSE(ini.valueExists("Alarmi", "Drvo9Low"));
    AlarmRules back;
    QStringList notes;
    ReadAlarmRules(ini, back, &notes);
    EXPECT_TRUE(notes.isEmpty()) << notes.join('\n').toStdString();
    EXPECT_EQ(back.drvoHigh[3], 35.0);
    EXPECT_EQ(back.drvoLow[3], 12.5);
    EXPECT_EQ(back.drvoHigh[10], 60.0);
    EXPECT_FALSE(back.drvoLow[7]);
}

// Several faults at once are said in the order the fields stand on the screen, and the cursor goes
// to the first of them, whichever field "prihvati" was pressed in.
TEST_F(AlarmWindowsTest, TheRulesDialogNamesFaultsInScreenOrderAndFocusesTheFirst) {
    AlarmUi ui(s.alarms(), s.batch(), &window);
    TFAlarmRules* d = ui.rulesDialog();
    d->load(s.alarms().rules());
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    typeInto(d, "EMailFold", "z");
    typeInto(d, "EDrvoHigh", "y");
    typeInto(d, "EEMCLow", "x");
    typeInto(d, "EBattery", "-1");
    QTest::keyClick(d->findChild<QLineEdit*>("EBattery"), Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->errorText(), "EMC (%), donja: \"x\" nije broj\n"
                              "Vlaga drveta (%), gornja: \"y\" nije broj\n"
                              "Baterija ispod (V): napon ne može biti negativan\n"
                              "Najviše jedan meil po alarmu na (min): \"z\" nije ceo broj minuta");
    EXPECT_EQ(QApplication::focusWidget(), d->findChild<QLineEdit*>("EEMCLow"));
    for (const char* name : {"EEMCLow", "EDrvoHigh", "EBattery", "EMailFold"})
        EXPECT_TRUE(d->findChild<QLineEdit*>(name)->styleSheet().contains("#ffd0d0")) << name;
    d->reject();
}

// An alarm lights the status lamp and shows in the list; selecting it and pressing "Potvrdi"
// records who and when, puts the lamp out and writes the history.
TEST_F(AlarmWindowsTest, TheListAcknowledgesTheSelectedAlarmAndTheLampGoesOut) {
    AlarmRules rules;
    rules.kind[size_t(AlarmSeries::Drvo)].high = 40.0;
    rules.kind[size_t(AlarmSeries::Drvo)].holdMinutes = 0;
    s.alarms().engine().setRules(rules);
    AlarmUi ui(s.alarms(), s.batch(), &window);
    EXPECT_FALSE(ui.lamp()->lit());
    TSlotReading r;
    r.Status = ReadingStatus::Ok;
    r.Value1 = 455;
    r.Value1Ready = true;
    s.alarms().engine().reading(6, r, clock.now());
    EXPECT_TRUE(ui.lamp()->lit());
    ui.listAction()->trigger();
    TFAlarmList* list = ui.listWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    QTableWidget* table = list->table();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 1)->text(), "Drvo 2");
    EXPECT_EQ(table->item(0, 2)->text(), "Drvo 2: vlaga drveta 45.5 % iznad granice 40.0 %");
    clock.advanceMs(120'000);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Down);  // the first row becomes the current one
    EXPECT_EQ(table->currentRow(), 0);
    auto* ok = list->findChild<QPushButton*>("BPotvrdi");
    ok->setFocus();
    QTest::keyClick(ok, Qt::Key_Space);
    EXPECT_FALSE(ui.lamp()->lit());
    EXPECT_EQ(table->item(0, 3)->text(), "Pera, 03:02:00");
    QFile f(s.alarms().HistoryFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList history = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(history.size(), 2);
    EXPECT_TRUE(history[1].startsWith("15.12.2026\t03:02:00\tpotvrđen\thigh.drvo\tDrvo 2\t45.5\t40.0\tPera\t"));
}


// The list of several alarms: opened over the main window (not on its menu) with every column in
// sight, the sources in the operator's order, several rows acknowledged at once or all of them,
// Esc closes it and it opens again where the operator left it.
TEST_F(AlarmWindowsTest, TheListShowsAllColumnsOverTheWindowAndAcknowledgesSeveral) {
    AlarmRules rules;
    rules.kind[size_t(AlarmSeries::Drvo)].high = 40.0;
    rules.kind[size_t(AlarmSeries::Drvo)].holdMinutes = 0;
    s.alarms().engine().setRules(rules);
    window.setGeometry(60, 40, 700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    AlarmUi ui(s.alarms(), s.batch(), &window);
    TSlotReading r;
    r.Status = ReadingStatus::Ok;
    r.Value1 = 455;
    r.Value1Ready = true;
    for (int slot : {14, 6, 5})  // Drvo 10, Drvo 2, Drvo 1
        s.alarms().engine().reading(slot, r, clock.now());
    ui.listAction()->trigger();
    TFAlarmList* list = ui.listWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    QTableWidget* table = list->table();
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 1)->text(), "Drvo 1");
    EXPECT_EQ(table->item(1, 1)->text(), "Drvo 2");
    EXPECT_EQ(table->item(2, 1)->text(), "Drvo 10");
    EXPECT_NE(list->pos(), QPoint(0, 0));
    EXPECT_TRUE(window.geometry().contains(list->geometry().center()));
    // Every column in sight, "potvrđen" not cut off, and each alarm's text whole in its row (it
    // wraps where the screen is too narrow for the plan, as under Wine's fonts).
    const auto allInSight = [table] {
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
        for (int c = 0; c < table->columnCount(); ++c)
            EXPECT_GE(table->columnWidth(c), table->horizontalHeader()->sectionSizeHint(c)) << c;
        for (int r = 0; r < table->rowCount(); ++r)
            EXPECT_GE(table->rowHeight(r), static_cast<const QAbstractItemView*>(table)->sizeHintForRow(r)) << r;
    };
    allInSight();

    clock.advanceMs(60'000);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0, 1)).center());
    QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2);
    QTest::mouseClick(list->findChild<QPushButton*>("BPotvrdi"), Qt::LeftButton);
    EXPECT_EQ(table->item(0, 3)->text(), "Pera, 03:01:00");
    EXPECT_EQ(table->item(1, 3)->text(), "Pera, 03:01:00");
    EXPECT_EQ(table->item(2, 3)->text(), "");
    EXPECT_TRUE(ui.lamp()->lit());
    QTest::mouseClick(list->findChild<QPushButton*>("BPotvrdiSve"), Qt::LeftButton);
    EXPECT_EQ(table->item(2, 3)->text(), "Pera, 03:01:00");
    EXPECT_FALSE(ui.lamp()->lit());
    allInSight();  // "potvrđen" grew

    list->move(list->pos() + QPoint(30, 20));
    const QRect placed = list->geometry();
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_FALSE(list->isVisible());
    ui.listAction()->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    EXPECT_EQ(list->geometry(), placed);
}

// The chart's minute points of Drvo 2 follow a known drying curve: its moisture cell's tooltip and
// the daily report's extra line give the time to the target; Drvo 1 without points shows "—".
TEST_F(AlarmWindowsTest, TheGridAndTheReportShowTheTimeToTarget) {
    AlarmRules rules;
    rules.targetMoisture = 12.0;
    s.alarms().engine().setRules(rules);
    const QDateTime start = clock.now();
    // 8 + 50 e^(-h/40) from hour 20 to hour 32: the target at 40 ln 12.5 = 101 h, 69 h from now.
    for (int m = 20 * 60; m <= 32 * 60; ++m) {
        const double h = m / 60.0;
        s.chart().append(9, start.addSecs(qint64(m) * 60).toSecsSinceEpoch(), std::round((8 + 50 * std::exp(-h / 40)) * 10) / 10);
    }
    clock.set(start.addSecs(32 * 3600));
    // Both wood probes measured: the scan stores their readings.
    for (int slot : {5, 6}) {
        s.sensors().withLock([slot](TFSensor& store) { store.Values(slot).ValState = 1; });
        s.scan().slotRead(slot, ReadingOfSlot(s.sensors(), s.params(), slot), true);
    }
    s.AddChartPoints(clock.now());  // the minute's points, and with them the estimates
    const QString tip = s.tables().measureModel().data(s.tables().measureModel().index(5, 1), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith("Do cilja 12.0 %: 69 h (±")) << tip.toStdString();
    EXPECT_EQ(s.tables().measureModel().data(s.tables().measureModel().index(4, 1), Qt::ToolTipRole).toString(),
              "Do cilja 12.0 %: —");
    const QStringList lines = s.estimates().Lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Drvo 1: do cilja 12.0 % —");
    EXPECT_TRUE(lines[1].startsWith("Drvo 2: do cilja 12.0 % 69 h (±")) << lines[1].toStdString();
}

// Three reasons for no time to the target, each said its own way in the grid, the report and the
// web page's source: a probe already at the target "dostignut", a probe that is no target probe no
// estimate at all, too few points "—".
TEST_F(AlarmWindowsTest, TheEstimateTellsReachedNotATargetProbeAndTooLittleDataApart) {
    AlarmRules rules;
    rules.targetMoisture = 12.0;
    rules.targetProbes = {2, 3};
    s.alarms().engine().setRules(rules);
    const std::pair<int, int16_t> wood[] = {{5, 300}, {6, 95}, {7, 300}};  // Drvo 1..3, tenths of %
    for (const auto& w : wood) {
        const int slot = w.first;
        const int16_t tenths = w.second;
        s.sensors().withLock([slot, tenths](TFSensor& store) {
            store.Values(slot).ValState = 1;
            store.Values(slot).Val1 = tenths;
            store.Values(slot).Val1Ready = 1;
        });
        s.scan().slotRead(slot, ReadingOfSlot(s.sensors(), s.params(), slot), true);
    }
    s.AddChartPoints(clock.now());
    const auto tip = [&](int row) {
        return s.tables().measureModel().data(s.tables().measureModel().index(row, 1), Qt::ToolTipRole).toString();
    };
    EXPECT_EQ(tip(4), "");
    EXPECT_EQ(tip(5), "Do cilja 12.0 %: dostignut");
    EXPECT_EQ(tip(6), "Do cilja 12.0 %: —");
    EXPECT_EQ(s.estimates().Text(1), "");
    EXPECT_EQ(s.estimates().Lines(), (QStringList{"Drvo 2: do cilja 12.0 % dostignut", "Drvo 3: do cilja 12.0 % —"}));
}

} // namespace
} // namespace tev
