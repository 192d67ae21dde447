#include "base/clock.h"
#include "gui/main_menus.h"
#include "gui/main_window.h"
#include "gui/measure_panel.h"
#include "gui/probe_list_panel.h"
#include "gui/sensor_panel.h"
#include "gui/status_panel.h"
#include "engine/module_params.h"
#include "gui/param_sens_dialog.h"
#include "gui/param_tev_window.h"
#include "engine/sensor_params.h"
#include "base/settings_store.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/message_box.h"
#include "support/wait.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QContextMenuEvent>
#include <QSet>
#include <QMenu>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace tev {
namespace {

class ParamEditors : public test::TempDirTest {
protected:
    ManualClock clock{QDateTime(QDate(2024, 1, 31), QTime(9, 0, 0))};
    std::unique_ptr<test::SimProcess> sim;
    std::unique_ptr<TFTEVRF> w;

    void SetUp() override {
        Clock::setInstance(&clock);
        SetSecretKeyPath(path("key/secret.key"));
        qputenv("TEVRF_INSTALL_INI", path("none.ini").toUtf8());
        sim = std::make_unique<test::SimProcess>(QStringList{"--job-seconds", "2"});
        ASSERT_TRUE(sim->ok());
        writeAll(path("k.cli"), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim->port()) +
                                    "\r\n[Options]\r\nEnableLogFile=1\r\n");
        w = std::make_unique<TFTEVRF>();
        w->StartMainWindow(1, {"-c" + path("k.cli")}, "/opt/prog", tmp.path());
    }
    void TearDown() override {
        w.reset();
        Clock::setInstance(nullptr);
        SetSecretKeyPath(QString());
    }
    int journalCount(const QString& what) {
        int n = 0;
        for (const QString& l : sim->journal())
            n += l.contains(what) ? 1 : 0;
        return n;
    }
    bool logged(const QString& line) { return w->session().log().lines().contains(line); }
    // Waits for the action a window started to end.
    void idle() { ASSERT_TRUE(test::waitUntil([&] { return !w->session().commands().busy(); }, 30000)); }
    // The journal lines that contain `what`.
    QStringList journalLines(const QString& what) {
        QStringList out;
        for (const QString& l : sim->journal())
            if (l.contains(what))
                out << l;
        return out;
    }
    TFParamSens* openSensor(int n, uint8_t kind, std::array<uint8_t, 4> sn = {10, 2, 3, 4}) {
        Session& s = w->session();
        s.sensors().State(n).Kind = kind;
        s.sensors().State(n).SN = sn;
        s.sensors().Params(n)[0] = 0x0A05;
        s.sensors().Params(n)[20] = 777;
        TFParamSens* d = w->sensorPanel()->sensorParamDialog();
        d->prepare(n, tmp.path(), tmp.path(), tmp.path());
        d->show();
        return d;
    }
};

TEST_F(ParamEditors, LabelsByKindAndWordZeroSplit) {
    TFParamSens* d = openSensor(5, 16);
    const QTableWidget* list = d->findChild<QTableWidget*>();
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list->columnWidth(0), QFontMetrics(list->font()).horizontalAdvance("Granica za merenje 1 (mV)"));
    d->close();
    d = openSensor(3, 17);
    EXPECT_EQ(d->labels()[2], "Gain");
    EXPECT_EQ(d->labels()[20], "reserve");
    EXPECT_EQ(d->values()[0], "10");
    EXPECT_EQ(d->values()[1], "5");
    d->close();
    d = openSensor(4, 5);
    EXPECT_EQ(d->labels()[2], "Param 1");
    EXPECT_EQ(d->labels()[19], "Param 18");
    TParamBlock b{};
    b[20] = 777;
    ASSERT_TRUE(RowsToBlock(d->values(), b));
    EXPECT_EQ(b[0], 0x0A05);
    EXPECT_EQ(b[20], 777);  // passed through
    d->setValue(7, "x1");
    int bad = 0;
    EXPECT_FALSE(RowsToBlock(d->values(), b, &bad));
    EXPECT_EQ(bad, 7);
}

// Found by fuzzing ".par" files: the largest whole numbers a file can hold, and any number outside its
// field (a byte for the two address rows, a signed word for the others), are refused with the row.
TEST(SensorParamFiles, NumbersOutsideTheirFieldsAreRefusedWithTheRow) {
    struct Case {
        int row;  // 1-based
        const char* text;
        bool fits;
    };
    const Case cases[] = {
        {1, "2147483647", false}, {2, "-2147483648", false}, {3, "70000", false}, {1, "256", false},
        {2, "-1", false},         {1, "255", true},          {2, "0", true},      {3, "-32768", true},
        {21, "32767", true},      {21, "32768", false},      {4, "-32769", false}, {5, "99999999999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + c.text);
        QStringList rows(kParamWords, QStringLiteral("0"));
        rows[c.row - 1] = QString::fromLatin1(c.text);
        TParamBlock b{};
        b[20] = 777;
        int bad = 0;
        EXPECT_EQ(RowsToBlock(rows, b, &bad), c.fits);
        EXPECT_EQ(bad, c.fits ? 0 : c.row);
        EXPECT_EQ(RowsOutOfRange(rows).isEmpty(), c.fits);
        if (c.fits) {
            EXPECT_EQ(b[20], 777);
        }
    }
    const QStringList loaded = ParseParText("[010_002_003_004]\r\nAdresa 1= 7 \r\n", "RFS_010_002_003_004_20261215.par",
                                            SensorParamLabels(0))
                                   .values;
    EXPECT_EQ(loaded[0].trimmed(), "7");
    EXPECT_EQ(loaded[1], "0");  // missing key
}

TEST_F(ParamEditors, AnUnreadSensorAndWordsOutOfTheirFieldsSendNothing) {
    Session& s = w->session();
    s.sensors().State(7).Kind = 33;  // "Calib 1 (10K)" is row 6, "Calib 2 (100K)" row 7
    s.sensors().State(7).SN = {10, 2, 3, 4};
    TFParamSens* d = w->sensorPanel()->sensorParamDialog();
    d->prepare(7, tmp.path(), tmp.path(), tmp.path());
    d->show();
    QStringList messages;
    d->setMessageSink([&](const QString& m) { messages << m; });
    QPushButton* upis = d->button(2);
    QPushButton* citanje = d->button(1);
    QPushButton* load = nullptr;
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == "Load")
            load = b;
    ASSERT_NE(load, nullptr);

    // Never read: "Upis" is not offered, and a click on it sends nothing.
    EXPECT_FALSE(upis->isEnabled());
    QTest::mouseClick(upis, Qt::LeftButton);
    idle();
    EXPECT_EQ(journalCount("cmd=0x77"), 0);

    // A file whose words do not fit: refused, every such row named, nothing loaded, nothing sent.
    const QString file = path("RFS_010_002_003_004_20240131.par");
    writeAll(file, "[010_002_003_004]\r\nAdresa 1=300\r\nAdresa 2=5\r\nTempOffs=12\r\n"
                   "Calib 1 (10K)=70000\r\nCalib 2 (100K)=-40000\r\n");
    d->setFilePickers([&](const QString&, const QString&) { return file; }, {});
    const QStringList before = d->values();
    QTest::mouseClick(load, Qt::LeftButton);
    EXPECT_EQ(d->values(), before);
    ASSERT_EQ(messages.size(), 1);
    for (const char* row : {"Adresa 1", "Calib 1 (10K)", "Calib 2 (100K)"})
        EXPECT_TRUE(messages[0].contains(row)) << messages[0].toStdString();
    EXPECT_FALSE(messages[0].contains("TempOffs")) << messages[0].toStdString();
    EXPECT_TRUE(logged(messages[0]));
    d->TimerWaitParamTimer();
    EXPECT_NE(d->prompt(), 3);
    QTest::mouseClick(upis, Qt::LeftButton);
    idle();
    EXPECT_EQ(journalCount("cmd=0x77"), 0);

    // A row typed into: "Upis" is the prompted button, but while it is not offered it does not blink.
    d->setValue(5, "1234");
    for (int tick = 0; tick < 3; ++tick) {
        d->TimerWaitParamTimer();
        EXPECT_EQ(d->prompt(), 3);
        EXPECT_EQ(upis->text(), "Upis") << "tick " << tick;
    }

    // Read from the module: now "Upis" is offered.
    QTest::mouseClick(citanje, Qt::LeftButton);
    idle();
    ASSERT_EQ(d->values()[2], "701");
    EXPECT_TRUE(upis->isEnabled());

    QTableWidget* list = d->findChild<QTableWidget*>();
    auto type = [&](int row, const QString& text) {
        list->setCurrentCell(row - 1, 1);
        QTest::keyClick(list, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(list->indexWidget(list->currentIndex()));
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    };
    // Out of every field's range, typed: refused with the row named, nothing sent.
    struct Case {
        int row;
        const char* text;
        const char* label;
    };
    for (const Case& c : {Case{1, "256", "Adresa 1"}, Case{2, "-1", "Adresa 2"}, Case{6, "70000", "Calib 1 (10K)"},
                          Case{7, "-40000", "Calib 2 (100K)"}, Case{21, "32768", "reserve"}}) {
        SCOPED_TRACE(c.text);
        const QString was = d->values()[c.row - 1];
        type(c.row, c.text);
        messages.clear();
        QTest::mouseClick(upis, Qt::LeftButton);
        idle();
        EXPECT_EQ(journalCount("cmd=0x77"), 0);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(c.label)) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains(c.text)) << messages[0].toStdString();
        type(c.row, was);
    }
    // The edges of the fields fit: "Upis" asks first, naming the sensor and the changed rows; Esc
    // sends nothing, Enter sends once, word 20 as read (720), not 0.
    type(1, "255");
    type(6, "-32768");
    type(7, "32767");
    messages.clear();
    auto box = test::answerNextBox(Qt::Key_Escape, "confirm-sensor-upis");
    QTest::mouseClick(upis, Qt::LeftButton);
    idle();
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(journalCount("cmd=0x77"), 0);
    EXPECT_TRUE(box->text.contains("010_002_003_004")) << box->text.toStdString();
    EXPECT_EQ(box->defaultButton, "Pošalji");
    for (const char* changed : {"Adresa 1: 10 → 255", "Calib 1 (10K): 704 → -32768", "Calib 2 (100K): 705 → 32767"})
        EXPECT_TRUE(box->informative.contains(QString::fromUtf8(changed))) << box->informative.toStdString();
    EXPECT_FALSE(box->informative.contains("TempOffs")) << box->informative.toStdString();
    box = test::answerNextBox(Qt::Key_Return);
    QTest::mouseClick(upis, Qt::LeftButton);
    idle();
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    const QStringList writes = journalLines("cmd=0x77 arg=6 answered data=");
    ASSERT_EQ(writes.size(), 1);
    const QString data = writes[0].section("data=", 1).section(' ', 0, 0);
    ASSERT_EQ(data.size(), 84);
    EXPECT_EQ(data.mid(0, 4), "05ff");   // word 0: 255 * 256 + 5, low byte first
    EXPECT_EQ(data.mid(16, 4), "0080");  // word 4: -32768
    EXPECT_EQ(data.mid(20, 4), "ff7f");  // word 5: 32767
    EXPECT_EQ(data.mid(80, 4), "d002");  // word 20: 720, as the module holds it
}

TEST_F(ParamEditors, TheWholeCycleOverTheLink) {
    TFParamSens* d = openSensor(3, 16);
    EXPECT_EQ(d->prompt(), 1);
    d->BReLoadPClick();
    idle();
    EXPECT_TRUE(logged("Pokrenut zahtev za ponovno čitanje parametara iz senzora - sačekati 2 min !"));
    EXPECT_TRUE(d->waitPanelShown());
    EXPECT_EQ(d->prompt(), 2);
    d->TimerWaitParamTimer();
    idle();
    EXPECT_EQ(d->indicator(0)->text(), "80");  // waiting
    ASSERT_TRUE(test::waitUntil([&] {
        d->TimerWaitParamTimer();
        return d->stopButton()->text() == "Zatvori";
    }, 10000));
    idle();
    d->ButtonStopClick();
    EXPECT_FALSE(d->waitPanelShown());
    EXPECT_TRUE(logged("Zahtev uspešno obrađen !!!"));

    d->BLoadPClick();
    idle();
    EXPECT_EQ(d->prompt(), 0);
    EXPECT_EQ(d->values()[2], "301");  // word 1 of slot 3 in the simulator
    EXPECT_TRUE(logged("Parametari pročitani iz senzora !"));

    // Typing into a row makes "Upis" blink at the next tick.
    d->setValue(5, "1234");
    d->TimerWaitParamTimer();
    EXPECT_EQ(d->prompt(), 3);
    const QString a = d->button(2)->text();
    d->TimerWaitParamTimer();
    EXPECT_NE(a, d->button(2)->text());

    auto box = test::answerNextBox(Qt::Key_Return);
    d->BSavePClick();
    idle();
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(box->informative.contains("Param 3: 303 → 1234")) << box->informative.toStdString();
    EXPECT_EQ(d->prompt(), 4);
    EXPECT_EQ(journalCount("cmd=0x77 arg=2 answered"), 1);
    EXPECT_TRUE(logged("Parametri: 3 - upisan "));
    d->BReqSavePClick();
    idle();
    EXPECT_EQ(d->prompt(), 1);
    EXPECT_TRUE(d->waitPanelShown());
    // "Stop" while the request waits: hidden at the next tick.
    d->ButtonStopClick();
    d->TimerWaitParamTimer();
    EXPECT_FALSE(d->waitPanelShown());
    EXPECT_TRUE(logged("Korisnik prekinuo čekanje na zahtev !!!"));
    // The block went to the module: reading it back gives the edited word.
    d->BLoadPClick();
    idle();
    EXPECT_EQ(d->values()[4], "1234");
}

// A sensor's request, read or write that the module does not answer is told as a failure, in a
// message box and in the log, never logged as done.
TEST_F(ParamEditors, AFailedSensorActionIsToldAndNotLoggedAsDone) {
    TFParamSens* d = openSensor(3, 16);
    QStringList messages;
    d->setMessageSink([&](const QString& m) { messages << m; });
    QTest::mouseClick(d->button(1), Qt::LeftButton);  // "Čitanje"
    idle();
    ASSERT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    ASSERT_TRUE(logged("Parametari pročitani iz senzora !"));
    w->session().log().clear();
    sim->control("silent 1");
    QTest::qWait(100);
    d->setValue(5, "1234");
    auto box = test::answerNextBox(Qt::Key_Return);
    QTest::mouseClick(d->button(2), Qt::LeftButton);  // "Upis"
    idle();
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(journalCount("cmd=0x77 arg=2 silent"), 3);  // every attempt went out, none was answered
    EXPECT_FALSE(logged("Parametari poslati u senzor !"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Neuspešno: upis parametara u modul - detalji u logu.");
    EXPECT_EQ(d->prompt(), 4);  // the steps still go on, as the operator was told
    messages.clear();
    QTest::mouseClick(d->button(1), Qt::LeftButton);
    idle();
    EXPECT_FALSE(logged("Parametari pročitani iz senzora !"));
    EXPECT_EQ(messages, QStringList{"Neuspešno: čitanje parametara iz modula - detalji u logu."});
    EXPECT_EQ(d->values()[4], "1234");  // nothing read: the typed value stays
}

TEST_F(ParamEditors, ParameterFilesWithBackupAndLoadingByLabel) {
    TFParamSens* d = openSensor(3, 16);
    const QString file = path("RFS_010_002_003_004_20240131.par");
    d->setFilePickers([&](const QString&, const QString& name) {
                          EXPECT_EQ(name, "RFS_010_002_003_004*.par");
                          return file;
                      },
                      [&](const QString& folder, const QString& name) {
                          EXPECT_EQ(folder, QDir::toNativeSeparators(tmp.path()));  // as the system writes paths
                          EXPECT_EQ(name, "RFS_010_002_003_004_20240131.par");
                          return file;
                      });
    d->setValue(3, "42");
    d->BSaveFClick();
    d->setValue(3, "43");
    d->BSaveFClick();
    EXPECT_TRUE(QFile::exists(path("RFS_010_002_003_004_20240131.BAK")));
    EXPECT_TRUE(readAll(path("RFS_010_002_003_004_20240131.BAK")).contains("Param 1=42"));
    EXPECT_TRUE(readAll(file).startsWith("[010_002_003_004]\r\nAdresa 1=10\r\nAdresa 2=5\r\nParam 1=43"));
    EXPECT_TRUE(logged("Parametri su snimljeni u fajl: " + file));
    d->close();

    // Another sensor (another kind) loads the file by label; a missing label gives "0".
    TFParamSens* other = openSensor(5, 33, {9, 9, 9, 9});
    other->setFilePickers([&](const QString&, const QString&) { return file; }, {});
    other->BLoadFClick();
    EXPECT_EQ(other->prompt(), 3);
    EXPECT_EQ(other->values()[0], "10");
    EXPECT_EQ(other->values()[2], "0");  // "TempOffs" is not in a wood sensor's file
    EXPECT_EQ(other->values()[4], "0");
    EXPECT_EQ(other->values()[5], LoadParFile(file, SensorParamLabels(3)).values[5]);
    other->setFilePickers([&](const QString&, const QString&) { return QString(); }, {});
    other->BLoadFClick();  // cancelled: still "Upis" is prompted
    EXPECT_EQ(other->prompt(), 3);
}

// No folder saved yet (a channel file from before, or one edited by hand): the dialogs start in the
// working folder, not in "/".
TEST_F(ParamEditors, FileDialogsStartInTheWorkingFolderWhenNoneWasSaved) {
    TFParamSens* d = w->sensorPanel()->sensorParamDialog();
    d->prepare(3, QString(), path("gone"), w->session().workingDir());
    QString openedIn, savedIn;
    d->setFilePickers([&](const QString& folder, const QString&) { openedIn = folder; return QString(); },
                      [&](const QString& folder, const QString&) { savedIn = folder; return QString(); });
    d->BLoadFClick();
    d->BSaveFClick();
    EXPECT_EQ(openedIn, QDir::toNativeSeparators(w->session().workingDir()));
    EXPECT_EQ(savedIn, QDir::toNativeSeparators(w->session().workingDir()));
    EXPECT_FALSE(w->session().workingDir().isEmpty());
}

// The operator names the file: the serial number is no longer in the name.
TEST_F(ParamEditors, ParameterFileSavedUnderAnotherName) {
    TFParamSens* d = openSensor(3, 16);
    QStringList messages;
    d->setMessageSink([&](const QString& m) { messages << m; });
    const QString renamed = path("sušara 2.par");
    d->setFilePickers([&](const QString&, const QString&) { return renamed; },
                      [&](const QString&, const QString&) { return renamed; });
    d->setValue(3, "42");
    d->BSaveFClick();
    d->close();

    // The file's only probe section is taken, whatever the name says.
    d = openSensor(3, 16);
    d->setMessageSink([&](const QString& m) { messages << m; });
    d->BLoadFClick();
    EXPECT_EQ(d->values()[2], "42");
    EXPECT_EQ(d->values()[0], "10");
    EXPECT_EQ(d->prompt(), 3);
    EXPECT_TRUE(messages.isEmpty());
    d->close();

    // Two probe sections and a name that picks neither, a file without parameters: nothing is
    // loaded, the operator is told which sections the file holds, and "Upis" is not offered.
    struct Case {
        const char* name;
        QByteArray text;
        QStringList told;
    };
    const Case cases[] = {
        {"dve sonde.par", "[010_002_003_004]\r\nParam 1=1\r\n[009_009_009_009]\r\nParam 1=2\r\n",
         {"010_002_003_004", "009_009_009_009"}},
        {"RFS_009_009_009_009_20240131.par", "[Comm]\r\nx=1\r\n", {"Comm"}},
        {"prazan.par", "[010_002_003_004]\r\nnepoznat=5\r\n", {"010_002_003_004"}},
        {"nista.par", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(path(c.name), c.text);
        d = openSensor(3, 16);
        messages.clear();
        d->setMessageSink([&](const QString& m) { messages << m; });
        const QStringList before = d->values();
        d->setFilePickers([&](const QString&, const QString&) { return path(c.name); }, {});
        d->BLoadFClick();
        d->TimerWaitParamTimer();
        EXPECT_EQ(d->values(), before);
        EXPECT_NE(d->prompt(), 3);
        ASSERT_EQ(messages.size(), 1);
        for (const QString& section : c.told)
            EXPECT_TRUE(messages[0].contains(section)) << messages[0].toStdString();
        EXPECT_TRUE(logged(messages[0]));
        d->close();
    }
}

class ModuleWindow : public ParamEditors {
protected:
    std::unique_ptr<TFParamTEV> win;
    QStringList messages;
    void open() {
        win = std::make_unique<TFParamTEV>(w->session().commands(), w->session().params());
        win->setMessageSink([this](const QString& m) { messages << m; });
        win->show();  // reads every row
        idle();
    }
};

// Chooses `path` (a menu item, then its sub-menu's item) from the grid's pop-up with the keys, as
// the operator does after a right click on the grid.
void chooseFromGridMenu(TFParamTEV* pw, const QStringList& path) {
    QWidget* viewport = pw->grid()->viewport();
    const QPoint at = pw->grid()->visualRect(pw->grid()->currentIndex()).center();
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &right);
    QMenu* menu = pw->popupMenu();
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }, 5000));
    for (int level = 0; level < path.size(); ++level) {
        for (int i = 0; i < 10 && (!menu->activeAction() || menu->activeAction()->text() != path[level]); ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        ASSERT_TRUE(menu->activeAction() && menu->activeAction()->text() == path[level]) << path[level].toStdString();
        if (QMenu* sub = menu->activeAction()->menu()) {
            QTest::keyClick(menu, Qt::Key_Right);
            ASSERT_TRUE(test::waitUntil([&] { return sub->isVisible(); }, 5000));
            menu = sub;
        } else {
            QTest::keyClick(menu, Qt::Key_Return);
        }
    }
}

// The parameter window opened from the menu while the module did not answer (empty cells), then the
// module back and "Pošalji → Sve parametre" chosen with the keys: nothing goes out, since no module
// was recognised (the window showed the 08 module's table). Read again and stopped by Esc part way:
// only the rows read from the module, and the row the operator typed, go out; the rows never read
// are named.
TEST_F(ModuleWindow, SendAllWritesOnlyTheRowsReadOrTypedAndNeedsARecognisedModule) {
    QLocale::setDefault(QLocale::c());
    w->show();
    sim->control("silent 1");
    QTest::qWait(100);  // the simulator takes its control line
    TFParamTEV* pw = w->menus()->paramWindow();
    pw->setMessageSink([this](const QString& m) { messages << m; });
    w->menus()->paramAction()->trigger();  // "Pregled → Parametara"
    ASSERT_TRUE(pw->isVisible());
    idle();
    EXPECT_TRUE(pw->valueText(4).isEmpty());
    sim->control("silent 0");
    QTest::qWait(100);
    pw->selectRow(3);
    chooseFromGridMenu(pw, {"Pošalji", "Sve parametre"});
    idle();
    EXPECT_TRUE(journalLines("cmd=0x52").isEmpty()) << journalLines("cmd=0x52").join('\n').toStdString();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Modul nije prepoznat")) << messages[0].toStdString();
    messages.clear();

    // Read with a slow module, Esc once "Adresa" has come: the rest is never read.
    w->session().commSetup().TimeOut = 600;
    sim->control("delay 100");
    QTest::qWait(100);
    const qsizetype before = sim->journal().size();
    chooseFromGridMenu(pw, {"Pročitaj", "Sve parametre"});
    ASSERT_TRUE(test::waitUntil([&] { return !journalLines("cmd=0x51 arg=110 answered").isEmpty(); }, 20000));
    QTest::keyClick(pw, Qt::Key_Escape);
    idle();
    sim->control("delay 0");
    QTest::qWait(100);
    // Rows 1 and 2 told an RF module: its table is shown.
    EXPECT_EQ(pw->grid()->item(3, 0)->text(), "BaudRate");
    QSet<QString> read;
    for (const QString& l : sim->journal().mid(before))
        if (l.contains("cmd=0x51 ") && l.contains(" answered"))
            read << l.section("arg=", 1).section(' ', 0, 0);
    ASSERT_TRUE(read.contains("110"));
    ASSERT_FALSE(read.contains("108"));  // "Temperatura kompenzacije", the last row

    // Shift+Up on a row never read has nothing to step from: it stays empty and is not sent later.
    pw->selectRow(19);
    QTest::keyClick(pw->grid(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_TRUE(pw->valueText(19).isEmpty()) << pw->valueText(19).toStdString();

    // The operator types "Brojac korekcije temp" (never read): Return sends it.
    pw->selectRow(18);
    QTest::keyClick(pw->grid(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(pw->grid()->indexWidget(pw->grid()->currentIndex()));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "7");
    QTest::keyClick(editor, Qt::Key_Return);
    idle();
    ASSERT_EQ(journalLines("cmd=0x52 arg=158 answered data=0007").size(), 1);

    // "Sve parametre" asks first, naming the rows it sends and those it skips: Esc sends nothing.
    qsizetype sentBefore = sim->journal().size();
    pw->selectRow(3);
    auto box = test::answerNextBox(Qt::Key_Escape, "confirm-send-all-params");
    chooseFromGridMenu(pw, {"Pošalji", "Sve parametre"});
    idle();
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(sim->journal().size(), sentBefore);
    EXPECT_EQ(box->defaultButton, "Pošalji");
    EXPECT_TRUE(box->informative.contains("Adresa = 1\n")) << box->informative.toStdString();
    EXPECT_TRUE(box->informative.contains("Brojac korekcije temp = 7\n")) << box->informative.toStdString();
    EXPECT_TRUE(box->informative.contains("Temperatura kompenzacije")) << box->informative.toStdString();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // Enter sends.
    sentBefore = sim->journal().size();
    box = test::answerNextBox(Qt::Key_Return);
    chooseFromGridMenu(pw, {"Pošalji", "Sve parametre"});
    idle();
    ASSERT_TRUE(box->seen);
    QSet<QString> written;
    for (const QString& l : sim->journal().mid(sentBefore))
        if (l.contains("cmd=0x52 "))
            written << l.section("arg=", 1).section(' ', 0, 0);
    QSet<QString> expected = read;
    expected.remove("0");  // the identity and the version are never sent
    expected.remove("1");
    expected << "158";
    EXPECT_EQ(written, expected);
    EXPECT_EQ(journalLines("cmd=0x52 arg=158 answered data=0007").size(), 2);
    const QString skipped = box->informative.section(QStringLiteral("Ne šalju se"), 1);
    EXPECT_TRUE(skipped.contains("Temperatura kompenzacije")) << box->informative.toStdString();
    EXPECT_FALSE(skipped.contains("Brojac korekcije temp")) << box->informative.toStdString();
    EXPECT_FALSE(skipped.contains("Adresa")) << box->informative.toStdString();
    EXPECT_FALSE(box->informative.contains("Korekcija pojačanja")) << box->informative.toStdString();  // never sent
}

TEST_F(ModuleWindow, ReadCompareAndEdit) {
    QLocale::setDefault(QLocale::c());
    open();
    ModuleParamStore& p = w->session().params();
    EXPECT_EQ(win->valueText(1), " 22");
    EXPECT_EQ(win->valueText(2), "6.01");
    EXPECT_EQ(p.value(12), 3);
    // Three rows that differ from the module: three messages, no value changed.
    p.setValue(3, 7);
    p.setValue(5, 9);
    p.setValue(12, 1);
    win->MUSveClick();
    idle();
    EXPECT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0], "Parametar u TEV-u ima drugu vrednost: Adresa =   1");
    EXPECT_EQ(p.value(3), 7);
    messages.clear();
    // Shift+Up at the top of "Adresa" does nothing; below it, one step.
    win->selectRow(3);
    p.setValue(3, 31);
    win->stepValue(1);
    EXPECT_EQ(p.value(3), 31);
    win->stepValue(-1);
    EXPECT_EQ(p.value(3), 30);
    // 1.5 into "EMC offset" and Enter: stored 150, shown 1.50 and sent.
    win->selectRow(10);
    win->applyEditedText("1.5");
    idle();
    EXPECT_EQ(p.value(10), 150);
    EXPECT_EQ(win->valueText(10), "1.50");
    int sent = 0;
    for (const QString& l : sim->journal())
        sent += l.contains("cmd=0x52 arg=139 answered") ? 1 : 0;
    EXPECT_EQ(sent, 1);
    // 2.5 is 250, above its limit of 200: the module's value comes back instead.
    win->applyEditedText("2.5");
    idle();
    EXPECT_EQ(p.value(10), 150);
    EXPECT_EQ(win->valueText(10), "1.50");
    // Text into "Verzija" re-reads it and sends nothing.
    win->selectRow(2);
    win->applyEditedText("7");
    idle();
    EXPECT_EQ(p.value(2), 601);
}

// The operator's way: the value is typed into the cell editor and Return is pressed there.
TEST_F(ModuleWindow, ReturnInTheCellEditorSendsTheTypedValueOnce) {
    QLocale::setDefault(QLocale::c());
    open();
    ModuleParamStore& p = w->session().params();
    QTableWidget* grid = win->grid();
    win->selectRow(10);  // "EMC offset", 1.00 in the module
    ASSERT_EQ(win->valueText(10), "1.00");
    QTest::keyClick(grid, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "1.5");
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // anything the editor left queued
    idle();

    const QStringList writes = journalLines("cmd=0x52 arg=139 ");
    ASSERT_EQ(writes.size(), 1) << writes.join('\n').toStdString();
    EXPECT_TRUE(writes[0].contains(" answered data=0096 ")) << writes[0].toStdString();  // 150: 1.50
    EXPECT_EQ(p.value(10), 150);
    EXPECT_EQ(win->valueText(10), "1.50");
    win->MUTrenutniClick();
    idle();
    EXPECT_EQ(messages, QStringList{"Isti su"});

    // Return on the cell without opening its editor sends the shown value, once.
    QTest::keyClick(grid, Qt::Key_Return);
    idle();
    EXPECT_EQ(journalLines("cmd=0x52 arg=139 ").size(), 2);
    // Esc in the editor drops the typed text: the module's value is shown again, nothing is sent.
    QTest::keyClick(grid, Qt::Key_F2);
    editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->currentIndex()));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "1.9");
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    idle();
    EXPECT_EQ(win->valueText(10), "1.50");
    EXPECT_EQ(p.value(10), 150);
    EXPECT_EQ(journalLines("cmd=0x52 arg=139 ").size(), 2);
}

// Row 17 carries the number of "Nula": it is never read nor written, and its hint says why.
TEST_F(ModuleWindow, SendingAllLeavesNulaAlone) {
    QLocale::setDefault(QLocale::c());
    open();
    ModuleParamStore& p = w->session().params();
    ASSERT_EQ(QString::fromUtf8(p.row(17).Name), "Korekcija pojačanja");
    ASSERT_EQ(p.row(16).ParNo, 154);
    EXPECT_TRUE(win->valueText(17).isEmpty());
    EXPECT_FALSE(win->grid()->item(16, 1)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(win->hintFor(17).contains("Nula")) << win->hintFor(17).toStdString();
    p.setValue(16, 12);   // "Nula" 0.12, as the operator set it
    p.setValue(17, 555);  // whatever the other row holds
    auto box = test::answerNextBox(Qt::Key_Return);
    win->MSSveClick();
    idle();
    ASSERT_TRUE(box->seen);
    const QStringList nula = journalLines("cmd=0x52 arg=154 ");
    ASSERT_EQ(nula.size(), 1) << nula.join('\n').toStdString();
    EXPECT_TRUE(nula[0].contains(" answered data=000c ")) << nula[0].toStdString();
    // Typing into the row and Return, or sending it alone, writes nothing either.
    win->selectRow(17);
    win->applyEditedText("5.55");
    idle();
    win->MSTrenutniClick();
    idle();
    EXPECT_EQ(journalLines("cmd=0x52 arg=154 ").size(), 1);
    EXPECT_EQ(journalLines("cmd=0x51 arg=154 ").size(), 1);  // read once, for "Nula"
}

TEST_F(ModuleWindow, HintsAndSendAll) {
    open();
    // Every name is shown whole in this system's font.
    const QFontMetrics fm(win->grid()->font());
    EXPECT_GT(win->grid()->columnWidth(0), fm.horizontalAdvance("Temperatura kompenzacije"));
    EXPECT_EQ(win->hintFor(4), "0 - 9600, 1 - 19200, 2 - 57600\r3 - 115200, 4 - 230400");
    EXPECT_EQ(win->hintFor(3), "Adresa u komunikaciji\rMin=  1\rMax= 31");
    auto box = test::answerNextBox(Qt::Key_Return);
    win->MSSveClick();
    idle();
    ASSERT_TRUE(box->seen);
    EXPECT_FALSE(box->informative.contains("Ne šalju se")) << box->informative.toStdString();
    EXPECT_TRUE(messages.isEmpty());
    int writes = 0;
    for (const QString& l : sim->journal())
        writes += l.contains("cmd=0x52") ? 1 : 0;
    EXPECT_EQ(writes, 16);  // rows 3..19 but 17, never the identity or the version
}

// A long action (every row read from a slow module) runs off the window's thread: the windows keep
// painting, nothing that could start another action is offered meanwhile, and Esc on the
// parameter window stops it.
TEST_F(ModuleWindow, ALongReadKeepsTheWindowsLiveOffersNothingElseAndEscStopsIt) {
    QLocale::setDefault(QLocale::c());
    open();
    w->show();
    sim->control("delay 150");  // each row now takes at least 150 ms
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter;
    win->grid()->viewport()->installEventFilter(&counter);
    int ticks = 0;
    QTimer repaint;
    QObject::connect(&repaint, &QTimer::timeout, [&] {
        ++ticks;
        win->grid()->viewport()->update();
    });
    repaint.start(20);
    ModuleCommands& commands = w->session().commands();
    const int readsBefore = journalLines("cmd=0x51").size();

    win->MPSveClick();
    ASSERT_TRUE(commands.busy());
    ASSERT_TRUE(test::waitUntil([&] { return journalLines("cmd=0x51").size() >= readsBefore + 2; }, 10000));
    const int paintsBefore = counter.paints, ticksBefore = ticks;
    ASSERT_TRUE(test::waitUntil([&] { return counter.paints >= paintsBefore + 5 && ticks >= ticksBefore + 5; }, 10000));
    ASSERT_TRUE(commands.busy());  // still reading while the window painted

    auto offered = [&] {
        QList<std::pair<QString, bool>> controls{
            {"Start", w->sensorPanel()->startButton()->isEnabled()},
            {"Start (user view)", w->measurePanel()->startButton()->isEnabled()},
            {"Pročitaj", w->sensorPanel()->readButton()->isEnabled()},
            {"Parametara", w->menus()->paramAction()->isEnabled()},
            {"Komunikacija", w->menus()->commAction()->isEnabled()},
            {"Tip drva", w->measurePanel()->woodTypeBox()->isEnabled()},
        };
        for (QAction* a : w->sensorPanel()->readMenu()->actions())
            controls.append({a->text(), a->isEnabled()});
        for (QAction* a : w->probeList()->menu()->actions())
            if (a->text() == "Učitaj" || a->text() == "Pošalji")
                controls.append({"Sonde " + a->text(), a->isEnabled()});
        for (QAction* a : w->sensorPanel()->sensorMenu()->actions())
            if (a->text() == "Obriši tabelu")
                controls.append({a->text(), a->isEnabled()});
        for (QAction* a : win->popupMenu()->actions())
            if (a->menu())
                controls.append({"Param TEV " + a->text(), a->isEnabled()});
        return controls;
    };
    for (const auto& [name, enabled] : offered())
        EXPECT_FALSE(enabled) << name.toStdString();

    QTest::keyClick(win.get(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !commands.busy(); }, 10000));
    EXPECT_TRUE(logged(" ESCAPE "));
    EXPECT_LT(journalLines("cmd=0x51").size(), readsBefore + 17);  // not every row was read
    EXPECT_TRUE(win->isVisible());  // Esc stopped the reading, not the window
    for (const auto& [name, enabled] : offered())
        EXPECT_TRUE(enabled) << name.toStdString();
}

} // namespace
} // namespace tev
