#include "base/clock.h"
#include "gui/lamp_widget.h"
#include "gui/main_menus.h"
#include "gui/main_window.h"
#include "gui/measure_panel.h"
#include "gui/probe_list_panel.h"
#include "gui/sensor_panel.h"
#include "gui/status_panel.h"
#include "base/settings_store.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"
#include "support/message_box.h"
#include "support/wait.h"
#include "gui/measure_chart.h"
#include "gui/panel_parts.h"
#include "gui/sn_set_dialog.h"
#include "model/table_layout.h"
#include "model/text_table_model.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QHeaderView>
#include <QSpinBox>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QWheelEvent>

namespace tev {
namespace {

class ViewsTest : public test::WindowFixture {
protected:
    QString cli() const { return path("REDIVUdovovudaded_1.cli"); }
    void start() { startWindow(cli()); }
    void selectGridCell(int column, int row) {
        w->measurePanel()->grid()->setCurrentIndex(w->measurePanel()->model()->index(row - 1, column));
    }
};

// A lamp copies a picture drawn once for each state: lit it shows its colour, dark the grey, after
// any number of changes; made larger it draws its circle anew at the new size.
TEST(LampWidgetTest, ShowsItsColourLitAndGreyDarkAtAnySize) {
    const QColor red(0xe0, 0x20, 0x20), grey(0x3a, 0x3a, 0x3a);
    LampWidget lamp(red, QStringLiteral("TX"));
    const auto at = [&](int x, int y) { return lamp.grab().toImage().pixelColor(x, y); };
    EXPECT_EQ(at(7, 7), grey);
    for (int i = 0; i < 3; ++i) {
        lamp.setLit(true);
        EXPECT_EQ(at(7, 7), red);
        lamp.setLit(false);
        EXPECT_EQ(at(7, 7), grey);
    }
    lamp.setFixedSize(28, 28);
    lamp.setLit(true);
    // Inside the larger circle, below where the small one was.
    EXPECT_EQ(at(7, 20), red);
    EXPECT_EQ(at(14, 14), red);
}

TEST_F(ViewsTest, HiddenColumnStaysHiddenAfterARestartAndShowAllRestoresEveryFlag) {
    start();
    w->sensorPanel()->SensorTabelaHeaderClick(1);
    EXPECT_EQ(w->sensorPanel()->hideColumnAction()->text(), "Sakrij kolonu -type");
    EXPECT_TRUE(w->sensorPanel()->hideColumnAction()->isVisible());
    EXPECT_FALSE(w->sensorPanel()->selectAllAction()->isVisible());
    w->sensorPanel()->MHideColClick();
    // With "type" hidden, the next hide names the column clicked.
    w->sensorPanel()->SensorTabelaHeaderClick(3);
    EXPECT_EQ(w->sensorPanel()->hideColumnAction()->text(), "Sakrij kolonu -sn      ");
    w->session().SaveChannelSettings(0, 0, 400, 800);
    w.reset();
    start();
    EXPECT_TRUE(w->sensorPanel()->table()->isColumnHidden(1));
    EXPECT_FALSE(w->sensorPanel()->table()->isColumnHidden(3));
    w->sensorPanel()->MShowAllClick();
    EXPECT_FALSE(w->sensorPanel()->table()->isColumnHidden(1));
    for (bool on : w->session().view().ViewCol)
        EXPECT_TRUE(on);
}

TEST_F(ViewsTest, HeaderClickOnSelOffersOnlyTheSelection) {
    start();
    w->sensorPanel()->SensorTabelaHeaderClick(0);
    EXPECT_FALSE(w->sensorPanel()->hideColumnAction()->isVisible());
    EXPECT_FALSE(w->sensorPanel()->showAllAction()->isVisible());
    EXPECT_TRUE(w->sensorPanel()->selectAllAction()->isVisible());
    EXPECT_TRUE(w->sensorPanel()->selectNoneAction()->isVisible());
    w->sensorPanel()->selectNoneAction()->trigger();
    EXPECT_FALSE(w->sensorPanel()->model()->checked(41));
    w->sensorPanel()->selectAllAction()->trigger();
    EXPECT_TRUE(w->sensorPanel()->model()->checked(41));
}

TEST_F(ViewsTest, DroppingSensorSevenOnProbeFiveCopiesItsSerialNumberOnly) {
    start();
    w->session().sensors().State(7).SN = {12, 0, 7, 16};
    const int logLines = int(w->session().log().lines().size());
    w->probeList()->SondeSensorTabelaDragDrop(5, 7);
    EXPECT_EQ(w->probeList()->model()->cell(4, 1), "12 0 7 16");
    EXPECT_EQ(w->session().sensors().Probes(5).Address, (std::array<uint8_t, 4>{12, 0, 7, 16}));
    EXPECT_EQ(w->session().log().lines().size(), logLines);  // nothing went to the module
    w->probeList()->SondeSensorTabelaDragDrop(0, 7);                     // no target row: nothing
    w->probeList()->table()->setCurrentIndex(w->probeList()->model()->index(4, 1));
    w->probeList()->MClearSClick();
    EXPECT_EQ(w->probeList()->model()->cell(4, 1), "");
}

// The probe list by the mouse: a sensor row dropped on a probe row lands on the row under the pointer
// (only a sensor row is taken), and the right button's pop-up works on the row it was opened on.
TEST_F(ViewsTest, TheProbeListTakesADropAndItsPopUpOnTheRowUnderThePointer) {
    start();
    ProbeListPanel* probes = w->probeList();
    QTableView* list = probes->table();
    w->session().sensors().withLock([](TFSensor& store) {
        store.State(7).SN = {12, 0, 7, 16};
        store.Probes(3).Address = {1, 2, 3, 4};
    });
    w->session().tables().ShowProbeList();
    const QPoint row5 = list->visualRect(probes->model()->index(4, 1)).center();

    QMimeData text;
    text.setText(QStringLiteral("7"));
    QDragEnterEvent foreign(row5, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &foreign);
    EXPECT_FALSE(foreign.isAccepted());

    QMimeData slot;
    slot.setData(kSlotMimeType, "7");
    QDragEnterEvent enter(row5, Qt::CopyAction, &slot, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(row5), Qt::CopyAction, &slot, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    EXPECT_EQ(probes->model()->cell(4, 1), "12 0 7 16");
    EXPECT_EQ(list->currentIndex().row(), 4);

    // "Clear", the pop-up's first item, on row 3 where the right button was pressed.
    const QPoint row3 = list->visualRect(probes->model()->index(2, 1)).center();
    QContextMenuEvent popup(QContextMenuEvent::Mouse, row3, list->viewport()->mapToGlobal(row3));
    QApplication::sendEvent(list->viewport(), &popup);
    ASSERT_TRUE(test::waitUntil([&] { return probes->menu()->isVisible(); }, 5000));
    QTest::keyClick(probes->menu(), Qt::Key_Down);
    QTest::keyClick(probes->menu(), Qt::Key_Return);
    EXPECT_EQ(probes->model()->cell(2, 1), "");
    EXPECT_EQ(w->session().sensors().withLock([](const TFSensor& store) { return store.Probes(3).Address; }),
              (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(probes->model()->cell(4, 1), "12 0 7 16");
}

TEST_F(ViewsTest, SerialNumberDialogEditsTheProbeAddress) {
    start();
    w->probeList()->table()->setCurrentIndex(w->probeList()->model()->index(2, 1));
    QTimer::singleShot(0, [this] {
        TFSNSet* d = w->probeList()->snDialog();
        EXPECT_EQ(d->windowTitle(), "Serijski broj sonde");
        for (int i = 0; i < 4; ++i)
            d->upDown(i)->setValue(10 * (i + 1));
        d->accept();
    });
    w->probeList()->MEditSClick();
    EXPECT_EQ(w->probeList()->model()->cell(2, 1), "10 20 30 40");
    QTimer::singleShot(0, [this] {
        w->probeList()->snDialog()->upDown(0)->setValue(99);
        w->probeList()->snDialog()->reject();
    });
    w->probeList()->MEditSClick();
    EXPECT_EQ(w->probeList()->model()->cell(2, 1), "10 20 30 40");
}

TEST_F(ViewsTest, WoodTypeDoesNothingOnAnOlderModule) {
    start();
    // At start the box shows the third item (wood type 3), and the scan sends what it shows.
    EXPECT_EQ(w->measurePanel()->woodTypeBox()->currentIndex(), 2);
    EXPECT_EQ(w->session().scan().woodIndex(), 2);
    w->session().params().setValue(2, 600);
    w->session().params().setValue(12, 3);
    const int logLines = int(w->session().log().lines().size());
    w->measurePanel()->CBTipDrvaChange(0);
    EXPECT_EQ(w->session().params().value(12), 3);
    EXPECT_EQ(w->session().log().lines().size(), logLines);
    EXPECT_FALSE(w->session().link().client().isConnected());
}

TEST_F(ViewsTest, WoodTypeIsWrittenToAnRfModule) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(cli(), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) + "\r\n");
    start();
    w->session().params().setValue(1, 22);
    w->session().params().setValue(2, 601);
    w->session().params().setValue(12, 3);
    w->measurePanel()->CBTipDrvaChange(0);
    ASSERT_TRUE(test::waitUntil([&] { return !w->session().commands().busy(); }, 30000));
    EXPECT_EQ(w->session().params().value(12), 1);
    bool written = false;
    for (const QString& l : sim.journal())
        written = written || l.contains("cmd=0x52 arg=150 answered");
    EXPECT_TRUE(written);
    // The probe list's buttons read the module's addresses.
    w->probeList()->BUcitajSondeClick();
    ASSERT_TRUE(test::waitUntil([&] { return !w->session().commands().busy(); }, 30000));
    EXPECT_EQ(w->probeList()->model()->cell(13, 1), "10 34 14 16");
}

// The wood-type box writes the module's parameter 12 on a choice: a wheel turned over it (the
// pointer passing on its way to the chart, the box without focus) or a key pressed on it with its
// list closed must change nothing, in the box or in the module; a click and a choice write once.
TEST_F(ViewsTest, AWheelTurnOrAKeyOnTheWoodTypeBoxWritesNothingAndAChoiceWritesOnce) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(cli(), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                        "\r\nScanPeriod=100\r\n[View]\r\nViewType=1\r\n");
    start();
    QComboBox* box = w->measurePanel()->woodTypeBox();
    QTest::mouseClick(w->measurePanel()->startButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return w->statusPanel()->moduleLabel()->text() == "TEV-RF: 6.01"; }, 15000));
    ASSERT_TRUE(test::waitUntil([&] { return box->isEnabled() && w->session().params().value(12) == 3; }, 15000));
    auto woodWrites = [&] {
        QStringList out;
        for (const QString& l : sim.journal())
            if (l.contains("cmd=0x52 arg=150 "))
                out << l;
        return out;
    };
    ASSERT_TRUE(woodWrites().isEmpty());
    ASSERT_EQ(box->currentIndex(), 2);
    w->measurePanel()->chart()->setFocus();
    const QPointF at(box->width() / 2.0, box->height() / 2.0);
    for (int notch : {-120, -120, 120, 120, 120}) {
        QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, notch), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &wheel);
        QApplication::processEvents();
    }
    // Whatever a turn might have started has had time to reach the module.
    ASSERT_TRUE(test::waitUntil([&] { return !w->session().commands().busy(); }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(box->currentIndex(), 2);
    EXPECT_TRUE(woodWrites().isEmpty()) << woodWrites().join('\n').toStdString();
    EXPECT_EQ(w->session().params().value(12), 3);

    // The keys on the focused box, its list closed: no arrow, page or Home/End key, nor a typed
    // item number, steps it (each step would be a write, 2, 3 and 4 on the way from 1 to 5).
    box->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return box->hasFocus(); }, 5000));
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home,
                        Qt::Key_PageUp, Qt::Key_1, Qt::Key_4}) {
        QTest::keyClick(box, key);
        QApplication::processEvents();
        EXPECT_EQ(box->currentIndex(), 2) << "after key " << key;
        ASSERT_TRUE(test::waitUntil([&] { return !w->session().commands().busy(); }, 10000));  // the operator's pace
    }
    ASSERT_TRUE(test::waitUntil([&] { return !w->session().commands().busy(); }, 10000));
    QTest::qWait(300);
    EXPECT_TRUE(woodWrites().isEmpty()) << woodWrites().join('\n').toStdString();
    EXPECT_EQ(w->session().params().value(12), 3);
    // Alt+Down opens the list as ever; Esc closes it and nothing is chosen.
    QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil([&] { return box->view()->isVisible(); }, 5000));
    QTest::keyClick(box->view(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !box->view()->isVisible(); }, 5000));
    EXPECT_TRUE(woodWrites().isEmpty()) << woodWrites().join('\n').toStdString();

    // The operator's way: a click opens the list, a key chooses the next item, Return takes it.
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return box->view()->isVisible(); }, 5000));
    QTest::keyClick(box->view(), Qt::Key_Down);
    QTest::keyClick(box->view(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return woodWrites().size() == 1; }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return !w->session().commands().busy(); }, 10000));
    EXPECT_TRUE(woodWrites()[0].contains(" answered data=0004")) << woodWrites()[0].toStdString();
    EXPECT_EQ(box->currentIndex(), 3);
    EXPECT_EQ(w->session().params().value(12), 4);
    QTest::mouseClick(w->measurePanel()->startButton(), Qt::LeftButton);
}

// What overwrites the module asks first, naming what it writes: "Obriši tabelu" from the sensor
// table's menu, the probe list's "Pošalji" (all fourteen addresses) and its menu's "Pošalji" (one).
// Esc leaves the module untouched; Enter takes the default button and writes at once.
TEST_F(ViewsTest, WritesToTheModuleAskFirstAndEnterGoesOn) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(cli(), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                        "\r\n[View]\r\nViewType=0\r\nViewAssign=1\r\n");
    start();
    auto count = [&](const QString& what) {
        int n = 0;
        for (const QString& l : sim.journal())
            n += l.contains(what) ? 1 : 0;
        return n;
    };
    auto idle = [&] { return test::waitUntil([&] { return !w->session().commands().busy(); }, 30000); };

    // "Obriši tabelu", the first item of the sensor table's menu, by a right click and the keys.
    QTableView* table = w->sensorPanel()->table();
    auto clearTable = [&](int key) {
        const QPoint at = table->visualRect(table->model()->index(2, 1)).center();
        QContextMenuEvent right(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &right);
        QMenu* menu = w->sensorPanel()->sensorMenu();
        EXPECT_TRUE(test::waitUntil([&] { return menu->isVisible(); }, 5000));
        QTest::keyClick(menu, Qt::Key_Down);
        EXPECT_EQ(menu->activeAction()->text(), "Obriši tabelu");
        auto box = test::answerNextBox(key, "confirm-clear-table");
        QTest::keyClick(menu, Qt::Key_Return);
        EXPECT_TRUE(idle());
        return box;
    };
    auto box = clearTable(Qt::Key_Escape);
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(box->title, "Obriši tabelu");
    EXPECT_TRUE(box->informative.contains("42")) << box->informative.toStdString();
    EXPECT_EQ(box->defaultButton, "Obriši");
    EXPECT_EQ(box->buttons, (QStringList{"Obriši", "Odustani"}));
    EXPECT_EQ(count("cmd=0x7f"), 0);
    box = clearTable(Qt::Key_Return);
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(count("cmd=0x7f"), 1);

    // The probe list's "Pošalji": every slot's address is named.
    w->probeList()->BUcitajSondeClick();
    ASSERT_TRUE(idle());
    ASSERT_EQ(w->probeList()->model()->cell(13, 1), "10 34 14 16");
    w->probeList()->table()->setCurrentIndex(w->probeList()->model()->index(2, 1));
    w->probeList()->MClearSClick();  // "T/EMC 3" undefined now
    box = test::answerNextBox(Qt::Key_Escape, "confirm-send-probes");
    QTest::mouseClick(w->probeList()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(count("cmd=0x73"), 0);
    EXPECT_EQ(box->defaultButton, "Pošalji");
    EXPECT_TRUE(box->text.contains("14")) << box->text.toStdString();
    EXPECT_TRUE(box->informative.contains("T/EMC 1: 10 21 1 33")) << box->informative.toStdString();
    EXPECT_TRUE(box->informative.contains("T/EMC 3: nije definisana")) << box->informative.toStdString();
    EXPECT_TRUE(box->informative.contains("Drvo 10: 10 34 14 16")) << box->informative.toStdString();
    box = test::answerNextBox(Qt::Key_Return);
    QTest::mouseClick(w->probeList()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(count("cmd=0x73"), 14);
    EXPECT_EQ(count("cmd=0x73 arg=2 answered data=00000000"), 1);

    // The menu's "Pošalji" for one row names that row.
    QTableView* probes = w->probeList()->table();
    const QPoint at = probes->visualRect(w->probeList()->model()->index(4, 1)).center();
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, probes->viewport()->mapToGlobal(at));
    QApplication::sendEvent(probes->viewport(), &right);
    QMenu* menu = w->probeList()->menu();
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }, 5000));
    for (int i = 0; i < 6 && (!menu->activeAction() || menu->activeAction()->text() != "Pošalji"); ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    ASSERT_EQ(menu->activeAction()->text(), "Pošalji");
    box = test::answerNextBox(Qt::Key_Return);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(box->text.contains("Drvo 1")) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains("10 25 5 16")) << box->text.toStdString();
    EXPECT_EQ(count("cmd=0x73"), 15);
    EXPECT_EQ(count("cmd=0x73 arg=4 "), 2);
}

// "Pošalji" sends only what the operator can stand behind: an address read from this module in this
// run (also one read as undefined, the module's own "nothing") or one he entered. A slot never read
// (the program just started, or its read failed) is named as such and not written; with nothing to
// send nothing is written at all. Judged by what the module received.
TEST_F(ViewsTest, SendingTheProbeListWritesOnlyAddressesReadOrEntered) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(cli(), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                        "\r\n[View]\r\nViewType=0\r\nViewAssign=1\r\n");
    start();
    ProbeListPanel* probes = w->probeList();
    QTableView* list = probes->table();
    auto writes = [&] {
        QStringList out;
        for (const QString& l : sim.journal())
            if (l.contains("cmd=0x73 "))
                out << l;
        return out;
    };
    auto idle = [&] { return test::waitUntil([&] { return !w->session().commands().busy(); }, 30000); };
    // The list's pop-up on row n (1..14), item `item` chosen by the keys.
    auto popup = [&](int n, const QString& item) {
        const QPoint at = list->visualRect(probes->model()->index(n - 1, 1)).center();
        QContextMenuEvent right(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &right);
        QMenu* menu = probes->menu();
        ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }, 5000));
        for (int i = 0; i < 6 && (!menu->activeAction() || menu->activeAction()->text() != item); ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        ASSERT_EQ(menu->activeAction()->text(), item);
        QTest::keyClick(menu, Qt::Key_Return);
    };

    // Just started: nothing read, nothing entered. "Pošalji" refuses and writes nothing.
    auto box = test::answerNextBox(Qt::Key_Return, "send-probes-nothing-read");
    QTest::mouseClick(probes->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    QTest::qWait(200);
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(writes().isEmpty()) << writes().join('\n').toStdString();
    EXPECT_FALSE(box->text.contains("nije definisana")) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains("ništa nije poslato")) << box->text.toStdString();
    EXPECT_EQ(box->buttons.size(), 1) << box->buttons.join(',').toStdString();
    // The same for one row never read.
    box = test::answerNextBox(Qt::Key_Return);
    popup(1, "Pošalji");
    ASSERT_TRUE(idle());
    QTest::qWait(200);
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(writes().isEmpty()) << writes().join('\n').toStdString();
    EXPECT_TRUE(box->text.contains("T/EMC 1")) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains("nije pročitana iz modula")) << box->text.toStdString();

    // "Drvo 1" read; "Drvo 2" read as undefined; "Drvo 3" asked while the module was silent;
    // "T/EMC 2" entered through the serial-number dialog.
    popup(5, "Učitaj");
    ASSERT_TRUE(idle());
    ASSERT_EQ(probes->model()->cell(4, 1), "10 25 5 16");
    sim.control("probe 6 0 0 0 0");
    popup(6, "Učitaj");
    ASSERT_TRUE(idle());
    sim.control("silent 1");
    popup(7, "Učitaj");
    ASSERT_TRUE(idle());
    sim.control("silent 0");
    QTimer typer;
    QObject::connect(&typer, &QTimer::timeout, [&] {
        TFSNSet* d = probes->snDialog();
        if (!d->isVisible())
            return;
        typer.stop();
        for (int i = 0; i < 4; ++i) {
            d->upDown(i)->setFocus();
            d->upDown(i)->selectAll();
            QTest::keyClicks(d->upDown(i), QString::number(7 + i));
        }
        QTest::keyClick(d->upDown(3), Qt::Key_Return);
    });
    typer.start(10);
    popup(2, "Edit");
    ASSERT_TRUE(test::waitUntil([&] { return !probes->snDialog()->isVisible(); }, 5000));
    ASSERT_EQ(probes->model()->cell(1, 1), "7 8 9 10");

    box = test::answerNextBox(Qt::Key_Escape, "confirm-send-probes-read-only");
    QTest::mouseClick(probes->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(writes().isEmpty());
    EXPECT_EQ(box->defaultButton, "Pošalji");
    const QString seen = box->text + "\n" + box->informative;
    for (const char* line : {"T/EMC 2: 7 8 9 10", "Drvo 1: 10 25 5 16", "Drvo 2: nije definisana (0 0 0 0)",
                             "T/EMC 1: nije pročitana iz modula", "Drvo 3: nije pročitana iz modula",
                             "Drvo 10: nije pročitana iz modula"})
        EXPECT_TRUE(seen.contains(QString::fromUtf8(line))) << line << "\n" << seen.toStdString();
    EXPECT_FALSE(seen.contains("T/EMC 1: nije definisana")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("Drvo 3: nije definisana")) << seen.toStdString();
    box = test::answerNextBox(Qt::Key_Return);
    QTest::mouseClick(probes->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(box->seen);
    const QStringList sent = writes();
    EXPECT_EQ(sent.size(), 3) << sent.join('\n').toStdString();
    EXPECT_EQ(sent.filter("cmd=0x73 arg=1 answered data=0708090a").size(), 1) << sent.join('\n').toStdString();
    EXPECT_EQ(sent.filter("cmd=0x73 arg=4 answered data=0a190510").size(), 1) << sent.join('\n').toStdString();
    EXPECT_EQ(sent.filter("cmd=0x73 arg=5 answered data=00000000").size(), 1) << sent.join('\n').toStdString();

    // One row read as undefined is the module's own content: its "Pošalji" asks and writes it.
    box = test::answerNextBox(Qt::Key_Return);
    popup(6, "Pošalji");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(box->text.contains("Drvo 2: nije definisana (0 0 0 0)")) << box->text.toStdString();
    EXPECT_EQ(writes().size(), 4);
    // The row whose read failed still refuses.
    box = test::answerNextBox(Qt::Key_Return);
    popup(7, "Pošalji");
    ASSERT_TRUE(idle());
    QTest::qWait(200);
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(box->text.contains("Drvo 3")) << box->text.toStdString();
    EXPECT_EQ(writes().size(), 4) << writes().join('\n').toStdString();
}

TEST_F(ViewsTest, ColourForEmc4ChangesOnlyLineColor7) {
    start();
    const TView before = w->session().view();
    QString title;
    w->measurePanel()->setColorPicker([&](const QColor&, const QString& t) {
        title = t;
        return QColor(255, 0, 0);
    });
    selectGridCell(1, 4);
    w->measurePanel()->MColorClick();
    EXPECT_EQ(title, "EMC4 color");
    for (int i = 0; i < kMeasuredSeries; ++i)
        EXPECT_EQ(w->session().view().LineColor[size_t(i)], i == 6 ? 0x0000FF : before.LineColor[size_t(i)]) << i;
    EXPECT_EQ(w->measurePanel()->chart()->lineColor(6), QColor(255, 0, 0));
    EXPECT_EQ(w->statusPanel()->statusLabel()->text(), "");
    w->session().SaveChannelSettings(0, 0, 400, 800);
    TView saved;
    ReadView(cli(), saved);
    EXPECT_EQ(saved.LineColor[6], 0x0000FF);
}

TEST_F(ViewsTest, ThicknessBoxOnABatteryCellShowsZeroAndChangesNothing) {
    start();
    selectGridCell(3, 1);
    w->measurePanel()->MDebljinaClick();
    EXPECT_TRUE(w->measurePanel()->thicknessBox()->isVisible());
    EXPECT_TRUE(w->measurePanel()->thicknessBox()->autoFillBackground());  // it lies over the grid's rows
    EXPECT_EQ(w->measurePanel()->thicknessLabel()->text(), "0");
    const auto widths = w->session().view().LineDeblj;
    w->measurePanel()->thicknessUpDown()->setValue(5);
    EXPECT_EQ(w->session().view().LineDeblj, widths);
    // On a wood cell the box names the line and changes its width.
    selectGridCell(1, 6);
    w->measurePanel()->MDebljinaClick();
    EXPECT_EQ(w->measurePanel()->thicknessBox()->title(), "Drvo2");
    w->measurePanel()->thicknessUpDown()->setValue(4);
    EXPECT_EQ(w->session().view().LineDeblj[9], 4);
    EXPECT_EQ(w->measurePanel()->chart()->lineWidth(9), 4);
    // It hides itself three ticks after the last change.
    for (int i = 0; i < 4; ++i)
        w->measurePanel()->ThicknessBoxTick();
    EXPECT_FALSE(w->measurePanel()->thicknessBox()->isVisible());
}

TEST_F(ViewsTest, HighlightMovesBetweenRows) {
    start();
    MeasureChart* c = w->measurePanel()->chart();
    w->measurePanel()->SGMerenjeHeaderClick(3);
    EXPECT_TRUE(c->highlighted(4));
    EXPECT_TRUE(c->highlighted(5));
    EXPECT_EQ(w->measurePanel()->grid()->selectionBehavior(), QAbstractItemView::SelectRows);
    w->measurePanel()->SGMerenjeHeaderClick(3);
    EXPECT_FALSE(c->highlighted(4));
    EXPECT_FALSE(c->highlighted(5));
    EXPECT_EQ(w->measurePanel()->highlightedRow(), -1);
    w->measurePanel()->SGMerenjeHeaderClick(2);
    w->measurePanel()->SGMerenjeHeaderClick(7);
    EXPECT_FALSE(c->highlighted(2));
    EXPECT_FALSE(c->highlighted(3));
    EXPECT_TRUE(c->highlighted(10));
}

TEST_F(ViewsTest, LimitTextsAndLine) {
    start();
    QSpinBox* ud = w->measurePanel()->limitUpDown();
    for (auto [v, text] : {std::pair{0, "0.0 %"}, {1000, "100.0 %"}, {305, "30.5 %"}}) {
        ud->setValue(v);
        EXPECT_EQ(ud->text(), text);
        EXPECT_EQ(w->session().options().LimitWood, v);
    }
    EXPECT_EQ(w->session().chart().series(kLimitSeries).back().y, 30.5);
}

TEST_F(ViewsTest, AxisFormatsAndSavingAnImage) {
    start();
    const QStringList patterns{"hh:mm", "dd-hh", "MM.dd", "MM.dd-hh", "dd.MM-hh"};
    const QList<QAction*> items = w->measurePanel()->chart()->axisMenu()->actions();
    EXPECT_EQ(items[0]->text(), "Issmm");
    EXPECT_TRUE(items[0]->isChecked());
    for (int k = 0; k < 5; ++k) {
        items[k]->trigger();
        EXPECT_EQ(MeasureChart::axisPattern(w->measurePanel()->chart()->axisFormat()), patterns[k]);
    }
    EXPECT_TRUE(w->measurePanel()->chart()->savePngTo(path("chart.png")));
    EXPECT_GT(QFileInfo(path("chart.png")).size(), 1000);
}

// The serial number fits its column whole in this system's font.
TEST_F(ViewsTest, TheSerialNumberColumnHoldsAWholeSerialNumber) {
    start();
    const QFontMetrics fm(w->sensorPanel()->table()->font());
    EXPECT_GT(w->sensorPanel()->table()->columnWidth(kSerialColumn), fm.horizontalAdvance("000_000_000_000"));
    // So does the row number, up to "42", with the header's margins on both sides.
    const QHeaderView* rows = w->sensorPanel()->table()->verticalHeader();
    const int margin = rows->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, rows);
    EXPECT_GE(rows->width(), QFontMetrics(rows->font()).horizontalAdvance("42") + 2 * margin);
}

// Ticks fall on whole units of the chosen format at even steps, and no label repeats: the live
// chart over a few minutes, and the viewer's days ("mm.dd") and hours over several days.
TEST_F(ViewsTest, TimeAxisTicksAreEvenAndDistinct) {
    ChartData data;
    MeasureChart chart(data);
    chart.resize(220, 300);
    struct Case {
        Qt::TimeSpec timeSpec;
        int format;
        QDateTime from, to;
        int unit;  // seconds
    };
    const QDateTime start(QDate(2026, 12, 15), QTime(15, 21, 40));
    const Case cases[] = {
        {Qt::LocalTime, 0, start, start.addSecs(10 * 60), 60},
        {Qt::LocalTime, 0, start, start.addSecs(3 * 3600), 60},
        {Qt::LocalTime, 3, start, start.addDays(2), 3600},
        {Qt::UTC, 2, QDateTime(QDate(2026, 12, 13), QTime(7, 0), Qt::UTC), QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::UTC), 86400},
        {Qt::UTC, 4, QDateTime(QDate(2026, 12, 13), QTime(7, 0), Qt::UTC), QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC), 3600},
        {Qt::UTC, 2, QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC), QDateTime(QDate(2026, 12, 31), QTime(23, 0), Qt::UTC), 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from.toString().toStdString() + " format " + std::to_string(c.format));
        chart.setTimeSpec(c.timeSpec);
        chart.setAxisFormat(c.format);
        QVector<double> ticks;
        QVector<QString> labels;
        chart.xAxis->ticker()->generate(QCPRange(c.from.toSecsSinceEpoch(), c.to.toSecsSinceEpoch()), QLocale::c(),
                                        'g', 6, ticks, nullptr, &labels);
        ASSERT_GE(ticks.size(), 2);
        for (int i = 0; i < ticks.size(); ++i) {
            const QDateTime at = QDateTime::fromSecsSinceEpoch(qint64(ticks[i]), c.timeSpec);
            const qint64 sinceMidnight = QDateTime(at.date(), QTime(0, 0), c.timeSpec).secsTo(at);
            EXPECT_EQ(sinceMidnight % c.unit, 0) << at.toString().toStdString();
            if (i > 0 && c.unit < 86400) {
                EXPECT_EQ(ticks[i] - ticks[i - 1], ticks[1] - ticks[0]) << at.toString().toStdString();
            }
        }
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size()) << labels.join(' ').toStdString();
    }
    // Part of one day in days: that day, once.
    chart.setAxisFormat(2);
    QVector<double> ticks;
    QVector<QString> labels;
    chart.xAxis->ticker()->generate(QCPRange(QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC).toSecsSinceEpoch(),
                                             QDateTime(QDate(2026, 12, 15), QTime(20, 0), Qt::UTC).toSecsSinceEpoch()),
                                    QLocale::c(), 'g', 6, ticks, nullptr, &labels);
    EXPECT_EQ(QStringList(labels.begin(), labels.end()), QStringList{"12.15"});
}

// A reading missing for a while is a break in the drawn line, not a bridge.
TEST_F(ViewsTest, AGapIsABreakInTheDrawnLine) {
    ChartData data;
    const double t0 = 1'800'000'000;
    for (int i = 0; i < 600; ++i)
        data.append(8, t0 + 60 * i, (i >= 280 && i < 320) ? ChartData::kGap : 50.0);
    MeasureChart chart(data);
    chart.resize(600, 300);
    chart.setLineWidth(8, 3);
    chart.fitAll();
    chart.replot(QCustomPlot::rpImmediateRefresh);
    const QCPGraph* g = chart.line(8);
    bool sawGap = false;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        sawGap = sawGap || std::isnan(it->value);
    EXPECT_TRUE(sawGap);
    // Pixels: the line's row is drawn left and right of the gap, and not inside it.
    const QImage img = chart.toPixmap(600, 300).toImage();
    const int y = int(chart.yAxis->coordToPixel(50.0));
    auto dark = [&](double minute) {
        const int x = int(chart.xAxis->coordToPixel(t0 + 60 * minute));
        for (int dy = -2; dy <= 2; ++dy)
            if (qGray(img.pixel(x, y + dy)) < 100)
                return true;
        return false;
    };
    EXPECT_TRUE(dark(100));
    EXPECT_TRUE(dark(500));
    EXPECT_FALSE(dark(300));
}

// A line with more points than columns, drawn column by column, as an operator sees it: a spike of
// one minute reaches its height, a gap is a break, points that come in later show without a
// refit (the columns drawn before are not kept), and zoomed in on the spike the line is drawn
// point by point again, the spike still there. With a thin and a wide pen.
TEST_F(ViewsTest, ADenseLineShowsItsSpikesGapsAndNewPoints) {
    const double t0 = 1'800'000'000;
    auto at = [&](double minute) { return t0 + 60 * minute; };
    for (int width : {1, 3}) {
        SCOPED_TRACE(width);
        ChartData data;
        for (int i = 0; i < 20000; ++i)
            data.append(8, at(i), i == 7000 ? 90.0 : (i >= 12000 && i < 12600) ? ChartData::kGap : 50.0 + (i % 3) * 0.1);
        MeasureChart chart(data);
        chart.resize(600, 300);
        chart.setLineColor(8, 0);
        chart.setLineWidth(8, width);
        chart.fitAll();
        QTest::mouseClick(&chart, Qt::LeftButton, {}, QPoint(300, 150));  // the operator takes over: no following
        chart.xAxis->setRange(at(0), at(30000));
        chart.yAxis->setRange(0, 100);
        chart.replot(QCustomPlot::rpImmediateRefresh);
        EXPECT_TRUE(chart.line(8)->drawnByColumns());
        auto dark = [&](double minute, double value) {
            const QImage img = chart.toPixmap(600, 300).toImage();
            const int x = int(chart.xAxis->coordToPixel(at(minute)));
            const int y = int(chart.yAxis->coordToPixel(value));
            for (int dy = -2; dy <= 2; ++dy)
                if (qGray(img.pixel(x, y + dy)) < 100)
                    return true;
            return false;
        };
        EXPECT_TRUE(dark(3000, 50));
        EXPECT_TRUE(dark(7000, 90));
        EXPECT_TRUE(dark(7000, 70));  // the way up to the spike
        EXPECT_FALSE(dark(12300, 50));
        EXPECT_TRUE(dark(15000, 50));
        EXPECT_FALSE(dark(22000, 20));
        // Live points on the same range: drawn at the next refresh.
        for (int i = 20000; i < 24000; ++i)
            data.append(8, at(i), 20.0);
        chart.dataChanged();
        EXPECT_TRUE(test::waitUntil([&] { return dark(22000, 20); }, 5000));
        EXPECT_TRUE(dark(7000, 90));
        // Zoomed in on the spike: fewer points than columns, the spike still there.
        chart.xAxis->setRange(at(6900), at(7100));
        chart.replot(QCustomPlot::rpImmediateRefresh);
        EXPECT_FALSE(chart.line(8)->drawnByColumns());
        EXPECT_TRUE(dark(7000, 90));
        EXPECT_TRUE(dark(6950, 50));
    }
}

} // namespace
} // namespace tev
