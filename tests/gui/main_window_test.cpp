#include "base/channel_lock.h"
#include "base/clock.h"
#include "gui/comm_settings_dialog.h"
#include "gui/main_menus.h"
#include "gui/main_window.h"
#include "gui/measure_panel.h"
#include "gui/probe_list_panel.h"
#include "gui/sensor_panel.h"
#include "gui/status_panel.h"
#include "gui/lamp_widget.h"
#include "base/ini_file.h"
#include "base/settings_store.h"
#ifndef _WIN32
#include "support/child_process.h"
#endif
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"
#include "support/message_box.h"
#include "support/wait.h"
#include "model/table_layout.h"
#include "model/text_table_model.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#endif

namespace tev {
namespace {

class MainWindowTest : public test::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        clock.set(QDateTime(QDate(2026, 12, 15), QTime(9, 15, 0)));
    }
    QString cli() const { return path("REDIVUdovovudaded_1.cli"); }
    void start() { startWindow(cli()); }
    // The real program on the channel file, as a separate process without a display.
    void startProgram(QProcess& p, const QString& lockDir = QString()) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TEVRF_LOCK_DIR", lockDir.isEmpty() ? tmp.path() : lockDir);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        // Text: the lines as they are said, whatever the system's line end (CR LF on Windows).
        p.start(TEVRF_BINARY, {"-c" + cli()}, QIODevice::ReadWrite | QIODevice::Text);
    }
    // Answers the next modal message box with `button`.
    static void answerNextMessageBox(QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), "Izlaz iz programa !");
            EXPECT_EQ(box->text(), "Da li ste sigurni ?");
            box->button(button)->click();
        });
    }
};

TEST_F(MainWindowTest, OpensWithTheTablesPrepared) {
    start();
    TextTableModel* sensors = w->sensorPanel()->model();
    ASSERT_EQ(sensors->rowCount(), 42);
    ASSERT_EQ(sensors->columnCount(), 19);
    for (int r = 0; r < 42; ++r)
        EXPECT_TRUE(sensors->checked(r)) << r;
    EXPECT_EQ(sensors->headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), "1");
    EXPECT_EQ(sensors->headerData(41, Qt::Vertical, Qt::DisplayRole).toString(), "42");
    EXPECT_EQ(sensors->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "sn      ");
    EXPECT_GE(w->sensorPanel()->table()->verticalHeader()->width(), 20);  // wider where the font needs
    const int expectedWidths[] = {39, 35, 24, 89, 63, 42};
    // The serial number column is at least as wide as given, and wider where this font needs it.
    for (int i = 0; i < 6; ++i) {
        if (i == kSerialColumn)
            EXPECT_GE(w->sensorPanel()->table()->columnWidth(i), expectedWidths[i]);
        else
            EXPECT_EQ(w->sensorPanel()->table()->columnWidth(i), expectedWidths[i]) << i;
    }

    TextTableModel* probes = w->probeList()->model();
    EXPECT_EQ(probes->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Sonda");
    EXPECT_EQ(probes->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "SN sensor");
    EXPECT_EQ(probes->cell(0, 0), "T/EMC 1");
    EXPECT_EQ(probes->cell(13, 0), "Drvo 10");

    TextTableModel* grid = w->measurePanel()->model();
    EXPECT_EQ(grid->columnCount(), 5);
    EXPECT_EQ(grid->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "°C");
    EXPECT_EQ(grid->cell(3, 0), "A 4");
    EXPECT_EQ(grid->cell(4, 0), "D 1");
    EXPECT_EQ(w->measurePanel()->grid()->columnWidth(0), 50);

    EXPECT_EQ(w->windowTitle(), "TEV-cn");
    // Default view: the user view, with the probe list and without the log.
    EXPECT_TRUE(w->measurePanel()->isVisible());
    EXPECT_FALSE(w->sensorPanel()->isVisible());
    EXPECT_TRUE(w->probeList()->isVisible());
    EXPECT_FALSE(w->memoLog()->isVisible());
    EXPECT_FALSE(w->menus()->logAction()->isEnabled());  // logging is off by default
    EXPECT_TRUE(QDir(path("Vals")).exists());
    EXPECT_TRUE(QDir(path("Baza")).exists());
}

TEST_F(MainWindowTest, SavedViewsAndHiddenColumnsAreApplied) {
    // ViewType=0 chooses the sensor table instead of the user view, ViewAssign=0 hides the probe
    // list, and ViewCol1=0 hides table column 1 while column 2 stays. The file must be complete
    // before start().
    writeAll(cli(), "[View]\r\nViewType=0\r\nViewAssign=0\r\nViewCol1=0\r\nFontSize=10\r\n"
                    "[Options]\r\nEnableLogFile=1\r\n");
    // The name replaces the default title "TEV-cn" that the window has without this file.
    writeAll(path("Settings.ini"), "[Korisnik_1]\r\nName=Sušara 2\r\n");
    start();
    EXPECT_TRUE(w->sensorPanel()->isVisible());
    EXPECT_FALSE(w->measurePanel()->isVisible());
    EXPECT_FALSE(w->probeList()->isVisible());
    EXPECT_TRUE(w->sensorPanel()->table()->isColumnHidden(1));
    EXPECT_FALSE(w->sensorPanel()->table()->isColumnHidden(2));
    EXPECT_GE(w->sensorPanel()->table()->columnWidth(kSerialColumn), 110);  // font 10: k = 58
    EXPECT_EQ(w->sensorPanel()->table()->columnWidth(5), 52);
    EXPECT_EQ(w->windowTitle(), "Sušara 2");
    EXPECT_TRUE(w->menus()->logAction()->isEnabled());
}

TEST_F(MainWindowTest, ShowingTheLogTwiceReturnsToTheFormerHeight) {
    writeAll(cli(), "[Options]\r\nEnableLogFile=1\r\n");
    start();
    const int before = w->height();
    // The same call shows and hides the log. The window grows to make room for it, and the events
    // must be processed before the new height can be compared.
    w->MLogClick();
    QApplication::processEvents();
    EXPECT_TRUE(w->memoLog()->isVisible());
    EXPECT_GT(w->height(), before);
    EXPECT_EQ(w->memoLog()->toPlainText().split('\n').first(), "Start session: 15.12.2026 09:15:00");
    w->MLogClick();
    QApplication::processEvents();
    EXPECT_FALSE(w->memoLog()->isVisible());
    EXPECT_EQ(w->height(), before);
}

// The hidden view is not kept line by line; shown, it holds the log's lines all the same, in
// order, and takes new ones as they come; emptied with the log, it stays empty when shown again.
TEST_F(MainWindowTest, TheLogViewShowsTheLinesLoggedWhileItWasHidden) {
    writeAll(cli(), "[Options]\r\nEnableLogFile=1\r\n");
    start();
    // A reference to the session's own log, so the comparisons below see its current lines and not
    // a copy taken here.
    EventLog& log = w->session().log();
    for (int i = 1; i <= 3; ++i)
        w->session().Log(QStringLiteral("skrivena linija %1").arg(i));
    w->MLogClick();
    QApplication::processEvents();
    ASSERT_TRUE(w->memoLog()->isVisible());
    EXPECT_EQ(w->memoLog()->toPlainText(), log.lines().join('\n'));
    EXPECT_TRUE(w->memoLog()->toPlainText().endsWith("skrivena linija 3"));
    w->session().Log(QStringLiteral("vidljiva linija"));
    // No events are processed before this check: a visible view must have the new line as soon as
    // Log returns.
    EXPECT_EQ(w->memoLog()->toPlainText(), log.lines().join('\n'));
    w->MLogClick();
    // Logged while hidden and then cleared, this line would turn up again if the view were
    // refilled from anything but the log itself.
    w->session().Log(QStringLiteral("opet skrivena"));
    log.clear();
    w->MLogClick();
    QApplication::processEvents();
    EXPECT_EQ(w->memoLog()->toPlainText(), QString());
}

// The texts the status bar shows now.
QString statusBarText(TFTEVRF& w) {
    QStringList texts;
    for (QLabel* l : w.statusBar()->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty())
            texts << l->text();
    return texts.join(" | ");
}

// A failed transfer of the probe list, and a failed export of the sensor table, are told in the
// status bar (the export asked from the menu also in a message box), not only in the hidden log.
TEST_F(MainWindowTest, FailedTransfersAndExportsAreToldWhereTheOperatorLooks) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(cli(), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                        "\r\n[View]\r\nViewType=0\r\nViewAssign=1\r\n[Options]\r\nEnableLogFile=1\r\nTipFile=0\r\n");
    start();
    auto idle = [&] { return test::waitUntil([&] { return !w->session().commands().busy(); }, 60000); };
    // States and values read, so that "Save u Excel" is offered and has rows to write.
    w->sensorPanel()->MUcitajStateClick();
    ASSERT_TRUE(idle());
    w->sensorPanel()->MUcitajValueClick();
    ASSERT_TRUE(idle());

    // The probe list read while the module answers (only an address read is sent); then the module
    // does not answer: "Učitaj" and "Pošalji" of the probe list fail slot by slot.
    QTest::mouseClick(w->probeList()->readButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_EQ(w->probeList()->model()->cell(4, 1), "10 25 5 16");
    sim.control("silent 1");
    QTest::qWait(100);
    QTest::mouseClick(w->probeList()->readButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(statusBarText(*w).contains("Sonde - Učitaj nije uspelo ni za jednu od 14 sondi (detalji u logu)"))
        << statusBarText(*w).toStdString();
    auto box = test::answerNextBox(Qt::Key_Return);
    QTest::mouseClick(w->probeList()->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(statusBarText(*w).contains("Sonde - Pošalji nije uspelo ni za jednu od 14 sondi"))
        << statusBarText(*w).toStdString();
    // One row's "Pošalji" from the list's menu names that row.
    QTableView* probes = w->probeList()->table();
    const QPoint row5 = probes->visualRect(w->probeList()->model()->index(4, 1)).center();
    QContextMenuEvent right(QContextMenuEvent::Mouse, row5, probes->viewport()->mapToGlobal(row5));
    QApplication::sendEvent(probes->viewport(), &right);
    QMenu* menu = w->probeList()->menu();
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }, 5000));
    for (int i = 0; i < 6 && (!menu->activeAction() || menu->activeAction()->text() != "Pošalji"); ++i)
        QTest::keyClick(menu, Qt::Key_Down);
    box = test::answerNextBox(Qt::Key_Return);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(statusBarText(*w).contains("Sonde - Pošalji nije uspelo za: Drvo 1 (detalji u logu)"))
        << statusBarText(*w).toStdString();
    if (const QString dir = qEnvironmentVariable("TEVRF_SCREENSHOT_DIR"); !dir.isEmpty())
        w->grab().save(dir + "/status-bar-probes.png");
    sim.control("silent 0");
    QTest::qWait(100);
    // The next action that goes well clears it.
    QTest::mouseClick(w->probeList()->readButton(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(statusBarText(*w).contains("nije uspelo")) << statusBarText(*w).toStdString();

    // "Save u Excel" without a workbook named, then with one that cannot be written.
    auto saveToExcel = [&](const QString& name) {
        QTableView* table = w->sensorPanel()->table();
        const QPoint at = table->visualRect(table->model()->index(0, 1)).center();
        QContextMenuEvent right(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &right);
        QMenu* menu = w->sensorPanel()->sensorMenu();
        EXPECT_TRUE(test::waitUntil([&] { return menu->isVisible(); }, 5000));
        for (int i = 0; i < 4 && (!menu->activeAction() || menu->activeAction()->text() != "Save u Excel"); ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        EXPECT_EQ(menu->activeAction()->text(), "Save u Excel");
        EXPECT_TRUE(menu->activeAction()->isEnabled());
        auto seen = test::answerNextBox(Qt::Key_Return, name);
        QTest::keyClick(menu, Qt::Key_Return);
        return seen;
    };
    w->session().options().Excel.clear();
    box = saveToExcel("message-no-workbook");
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(box->text.contains("nije definisan Excel file")) << box->text.toStdString();
    EXPECT_TRUE(statusBarText(*w).contains("nije definisan Excel file")) << statusBarText(*w).toStdString();
    w->session().options().Excel = "nema.xlsx";
    box = saveToExcel("message-excel-error");
    ASSERT_TRUE(box->seen);
    EXPECT_TRUE(box->text.contains("error log to Excel")) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains("nema.xlsx")) << box->text.toStdString();
    EXPECT_TRUE(box->text.contains("(fajl ne postoji)")) << box->text.toStdString();  // why, in the operator's words
    EXPECT_TRUE(statusBarText(*w).contains("error log to Excel")) << statusBarText(*w).toStdString();
    EXPECT_TRUE(statusBarText(*w).contains("(fajl ne postoji)")) << statusBarText(*w).toStdString();
    EXPECT_TRUE(w->session().log().lines().contains(box->text.section(" - ", 0, 0) + " - error log to Excel"))
        << w->session().log().lines().join('\n').toStdString();
    if (const QString dir = qEnvironmentVariable("TEVRF_SCREENSHOT_DIR"); !dir.isEmpty())
        w->grab().save(dir + "/status-bar-excel.png");
    // Starting the scan clears an earlier failure's notice.
    w->sensorPanel()->startButton()->click();
    EXPECT_FALSE(statusBarText(*w).contains("error log to Excel")) << statusBarText(*w).toStdString();
    w->sensorPanel()->startButton()->click();
}

// Shown, the log view starts at the left edge of its lines, however long the last one is.
TEST_F(MainWindowTest, TheLogViewStartsAtTheLeftEdgeOfItsLines) {
    writeAll(cli(), "[Options]\r\nEnableLogFile=1\r\n");
    start();
    const QString tail = QString(400, QLatin1Char('x'));
    w->session().Log(QStringLiteral("duga linija ") + tail);
    w->MLogClick();
    QApplication::processEvents();
    QPlainTextEdit* memo = w->memoLog();
    ASSERT_TRUE(memo->isVisible());
    ASSERT_GT(memo->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(memo->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());  // the last lines
    w->session().Log(QStringLiteral("još jedna ") + tail);
    QApplication::processEvents();
    EXPECT_EQ(memo->horizontalScrollBar()->value(), 0);
    // Hidden and shown again: the left edge again.
    w->MLogClick();
    w->session().Log(QStringLiteral("skrivena ") + tail);
    w->MLogClick();
    QApplication::processEvents();
    EXPECT_EQ(memo->horizontalScrollBar()->value(), 0);
    EXPECT_TRUE(memo->toPlainText().endsWith(QStringLiteral("skrivena ") + tail));
}

// The log view follows new lines while it shows the last one, also after a line long enough to
// bring the horizontal scroll bar and a message box in between; scrolled up by the operator, it
// stays where he reads.
TEST_F(MainWindowTest, TheLogViewFollowsNewLinesFromTheBottom) {
    writeAll(cli(), "[Options]\r\nEnableLogFile=1\r\n");
    start();
    w->MLogClick();
    QApplication::processEvents();
    QPlainTextEdit* memo = w->memoLog();
    ASSERT_TRUE(memo->isVisible());
    QScrollBar* down = memo->verticalScrollBar();
    auto atBottom = [&] { return down->value() == down->maximum(); };
    for (int i = 0; i < 20; ++i)
        w->session().Log(QStringLiteral("linija %1").arg(i));
    QApplication::processEvents();
    ASSERT_GT(down->maximum(), 0);
    EXPECT_TRUE(atBottom());
    w->session().Log(QStringLiteral("duga linija ") + QString(400, QLatin1Char('x')));
    QApplication::processEvents();
    ASSERT_GT(memo->horizontalScrollBar()->maximum(), 0);
    auto box = test::answerNextBox(Qt::Key_Return);
    QMessageBox::information(w.get(), QStringLiteral("Test"), QStringLiteral("poruka"));
    ASSERT_TRUE(box->seen);
    for (int i = 0; i < 3; ++i) {
        w->session().Log(QStringLiteral("posle poruke %1").arg(i));
        QApplication::processEvents();
        EXPECT_TRUE(atBottom()) << i << ": " << down->value() << " of " << down->maximum();
        EXPECT_EQ(memo->horizontalScrollBar()->value(), 0);
    }
    // The operator scrolls up: new lines leave him there.
    down->setValue(0);
    w->session().Log(QStringLiteral("dok čita"));
    QApplication::processEvents();
    EXPECT_EQ(down->value(), 0);
    down->setValue(down->maximum());
    w->session().Log(QStringLiteral("opet dole"));
    QApplication::processEvents();
    EXPECT_TRUE(atBottom());
}

TEST_F(MainWindowTest, ExitWithYesSavesTheChannelFileAndWritesTheLog) {
    start();
    w->session().commSetup().Connected = true;
    w->session().view().ViewCol[0] = false;
    clock.advanceMs(3000);
    answerNextMessageBox(QMessageBox::Yes);
    w->MExitClick();
    // The exit goes on from the event loop once the scan's thread has ended.
    EXPECT_TRUE(test::waitUntil([&] { return w->exitedCleanly(); }, 30000));
    EXPECT_FALSE(w->isVisible());
    TCommSetup comm;
    ASSERT_TRUE(ReadCommSetup(cli(), comm, 1));
    EXPECT_TRUE(comm.Connected);
    TView view;
    ASSERT_TRUE(ReadView(cli(), view));
    EXPECT_FALSE(view.ViewCol[0]);
    EXPECT_EQ(view.Width, w->width());
    const QByteArray log = readAll(path("Log/TEV_RF_1_20261215_091503.log"));
    EXPECT_TRUE(log.startsWith("Start session: 15.12.2026 09:15:00\r\n"));
    EXPECT_EQ(log.count("\r\n"), 6);
}

// "Izlaz" while the scan runs and a read of every slot is under way: the read is cut short, the
// exit goes on once the read and the scan's thread have ended (the window taking no command
// meanwhile), saves that the scan was running and leaves the link closed.
TEST_F(MainWindowTest, ExitDuringAReadAndTheScanWaitsForBothThenSaves) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(cli(), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                        "\r\nScanPeriod=100\r\nConnected=1\r\n[Options]\r\nEnableLogFile=1\r\n");
    start();
    Session& s = w->session();
    ASSERT_TRUE(test::waitUntil([&] { return w->statusPanel()->moduleLabel()->text() == "TEV-RF: 6.01"; }, 15000));
    w->sensorPanel()->readMenu()->actions()[1]->trigger();  // "stanje": all 42 slots
    ASSERT_TRUE(s.commands().busy());
    answerNextMessageBox(QMessageBox::Yes);
    w->MExitClick();
    EXPECT_FALSE(w->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return w->exitedCleanly(); }, 30000));
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(s.commands().busy());
    EXPECT_FALSE(s.scan().stopping());
    EXPECT_FALSE(s.link().client().isConnected());
    // The log file the exit wrote.
    const QStringList files = QDir(path("Log")).entryList({"TEV_RF_1_*.log"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    const QByteArray log = readAll(path("Log/" + files.last()));
    EXPECT_FALSE(log.contains("Senzor: 42 - učitan"));  // the read did not run to its end
    EXPECT_TRUE(log.contains("\r\nEnd session: ")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("\r\n") && log.mid(log.lastIndexOf("\r\n", log.size() - 3)).startsWith("\r\nEnd session: "))
        << log.toStdString();
    TCommSetup comm;
    ASSERT_TRUE(ReadCommSetup(cli(), comm, 1));
    EXPECT_TRUE(comm.Connected);  // resumed at the next start
    for (const QString& l : sim.journal())
        EXPECT_TRUE(l.endsWith("pending=0")) << l.toStdString();
    EXPECT_EQ(s.link().overlaps(), 0);
}

TEST_F(MainWindowTest, ExitWithNoChangesNothing) {
    start();
    // The whole file is compared byte for byte, so the changed column may not reach it in any form
    // when the exit is called off.
    const QByteArray before = readAll(cli());
    w->session().view().ViewCol[0] = false;
    answerNextMessageBox(QMessageBox::No);
    w->MExitClick();
    EXPECT_FALSE(w->exitedCleanly());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(readAll(cli()), before);
    // The lines stay in the running log file; no dated file is written.
    EXPECT_TRUE(QDir(path("Log")).entryList({"TEV_RF_*.log"}).isEmpty());
}

TEST_F(MainWindowTest, EscAnywhereInTheWindowSetsTheFlag) {
    start();
    w->sensorPanel()->table()->setFocus();
    // The event is sent straight to the table, so the window has to notice Esc even though a child
    // widget receives it. sendEvent delivers at once and does not take ownership, which is why the
    // event can live on the stack.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(w->sensorPanel()->table(), &esc);
    EXPECT_TRUE(w->session().commands().cancelRequested());
}

TEST_F(MainWindowTest, StartAndStopChangeBothCaptionsAndTheReadMenuWorks) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(cli(), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                        "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n");
    start();
    const QStringList items = [&] {
        QStringList t;
        for (QAction* a : w->sensorPanel()->readMenu()->actions())
            t << a->text();
        return t;
    }();
    EXPECT_EQ(items, (QStringList{"- sve -", "stanje", "vrednosti", "parametre"}));
    w->measurePanel()->startButton()->click();
    EXPECT_EQ(w->sensorPanel()->startButton()->text(), "Stop");
    EXPECT_EQ(w->measurePanel()->startButton()->text(), "Stop");
    EXPECT_EQ(w->sensorPanel()->startButton()->toolTip(), "Stopiranje komunikacije");
    ASSERT_TRUE(test::waitUntil([&] { return w->statusPanel()->moduleLabel()->text() == "TEV-RF: 6.01"; }, 15000));
    ASSERT_TRUE(test::waitUntil([&] { return !w->measurePanel()->model()->cell(4, 1).isEmpty(); }, 20000));
    w->sensorPanel()->readMenu()->actions()[2]->trigger();  // "vrednosti" while the scan runs
    ASSERT_TRUE(test::waitUntil([&] { return !w->session().commands().busy(); }, 30000));
    EXPECT_TRUE(w->session().log().lines().contains("Mereno: 42 - učitan"));
    w->sensorPanel()->startButton()->click();
    EXPECT_EQ(w->measurePanel()->startButton()->text(), "Start");
    ASSERT_TRUE(test::waitUntil([&] { return !w->session().scan().stopping(); }, 30000));
    EXPECT_FALSE(w->session().commSetup().Connected);
}

// The operator changes the link in "Komunikacija" while the scan runs: first the transport (the
// serial port named is not there; the gateway is), then, with the link held, the scan's period.
// The next connection goes over the gateway, and the slots follow the new period.
TEST_F(MainWindowTest, TheCommunicationDialogChangesTheTransportAndThePeriodWhileTheScanRuns) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(cli(), "[Comm]\r\nType=0\r\nCOMPort=" + path("no-such-port").toUtf8() +
                        "\r\nScanPeriod=100\r\nConnected=1\r\n[Options]\r\nEnableLogFile=1\r\n");
    start();
    Session& s = w->session();
    ASSERT_TRUE(s.scan().running());
    const auto logged = [&](const QString& line) { return s.log().lines().contains(line); };
    // The port is not there: the scan tries it again about once a second.
    ASSERT_TRUE(test::waitUntil([&] { return s.log().lines().join('\n').contains("Error: "); }, 15000))
        << s.log().lines().join('\n').toStdString();
    TFormCommunications* d = w->menus()->commDialog();
    const auto change = [&](const std::function<void()>& edit) {
        QTimer::singleShot(0, [&] {
            edit();
            d->accept();
        });
        w->menus()->commAction()->trigger();
    };
    change([&] {
        EXPECT_TRUE(d->tcpButton()->isEnabled());  // the link is not held: its kind may change
        d->tcpButton()->click();
        d->hostEdit()->setText("127.0.0.1");
        d->tcpPortEdit()->setText(QString::number(sim.port()));
    });
    ASSERT_TRUE(test::waitUntil([&] { return logged("Open: 127.0.0.1:" + QString::number(sim.port()) + " - TEV-cn1"); },
                                15000))
        << s.log().lines().join('\n').toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return logged("Sonda: 14 - učitan"); }, 15000));
    // The state reads the module answered, by when.
    const auto reads = [&](const QDateTime& from) {
        QList<QDateTime> at;
        for (const QString& l : sim.journal()) {
            const QDateTime t = QDateTime::fromString(l.section(' ', 0, 0), Qt::ISODateWithMs);
            if (t >= from && l.contains("cmd=0x70") && l.contains(" answered "))
                at << t;
        }
        return at;
    };
    const QDateTime fast = QDateTime::currentDateTime();
    ASSERT_TRUE(test::waitUntil([&] { return reads(fast).size() >= 4; }, 15000));
    const QList<QDateTime> before = reads(fast);
    // At a period of 100 ms a slot takes well under the new period.
    constexpr int kNewPeriodMs = 1500;
    EXPECT_LT(before[1].msecsTo(before[3]), 2 * kNewPeriodMs);
    change([&] {
        EXPECT_FALSE(d->tcpButton()->isEnabled());  // now the scan holds the link
        d->scanPeriodBox()->setValue(kNewPeriodMs);
    });
    EXPECT_EQ(s.commSetup().ScanPeriod, kNewPeriodMs);
    // From the step after the change on, every slot waits the new period at least.
    const QDateTime slow = QDateTime::currentDateTime().addMSecs(2 * kNewPeriodMs);
    ASSERT_TRUE(test::waitUntil([&] { return reads(slow).size() >= 3; }, 30000));
    const QList<QDateTime> after = reads(slow);
    for (int i = 1; i < after.size(); ++i)
        EXPECT_GE(after[i - 1].msecsTo(after[i]), kNewPeriodMs);
    for (const QString& l : sim.journal())
        EXPECT_TRUE(l.endsWith("pending=0")) << l.toStdString();
    EXPECT_EQ(s.link().overlaps(), 0);
    w->sensorPanel()->startButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !s.scan().stopping(); }, 30000));
}

// The status panel follows the link and the action: "stanje" chosen from "Pročitaj" by the mouse and
// the keys lights both lamps while the frames go and come, shows the progress bar meanwhile, and
// leaves both dark and the bar hidden when it ends.
TEST_F(MainWindowTest, TheStatusPanelsLampsAndProgressFollowAReadChosenByMouseAndKeys) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(cli(), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                        "\r\n[View]\r\nViewType=0\r\n[Options]\r\nEnableLogFile=1\r\n");
    start();
    StatusPanel* status = w->statusPanel();
    EXPECT_FALSE(status->txLamp()->lit());
    EXPECT_FALSE(status->rxLamp()->lit());
    bool txSeen = false, rxSeen = false, barSeen = false;
    // A lamp may be lit for a moment only, so a look every 5 ms sets flags that stay set. The
    // timer runs while waitUntil processes events. It is declared after the flags its lambda
    // refers to, so it is destroyed before them.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        txSeen = txSeen || status->txLamp()->lit();
        rxSeen = rxSeen || status->rxLamp()->lit();
        barSeen = barSeen || status->progressBar()->isVisible();
    });
    watch.start(5);

    QTest::mouseClick(w->sensorPanel()->readButton(), Qt::LeftButton);
    QMenu* menu = w->sensorPanel()->readMenu();
    // The keys must wait until the menu is open, or they would have nothing to act on.
    ASSERT_TRUE(test::waitUntil([&] { return menu->isVisible(); }, 5000));
    QTest::keyClick(menu, Qt::Key_Down);  // "- sve -"
    QTest::keyClick(menu, Qt::Key_Down);  // "stanje"
    QTest::keyClick(menu, Qt::Key_Return);
    // The command must be busy as soon as Return is handled; otherwise the wait below could end
    // before the read had begun.
    ASSERT_TRUE(w->session().commands().busy());
    ASSERT_TRUE(test::waitUntil([&] { return !w->session().commands().busy(); }, 60000));
    EXPECT_TRUE(w->session().log().lines().contains("Senzor: 42 - učitan"));
    EXPECT_TRUE(txSeen);
    EXPECT_TRUE(rxSeen);
    EXPECT_TRUE(barSeen);
    // The lamps may go dark slightly after the command ends, so they get up to five seconds; the
    // bar is checked once, after that.
    EXPECT_TRUE(test::waitUntil([&] { return !status->txLamp()->lit() && !status->rxLamp()->lit(); }, 5000));
    EXPECT_FALSE(status->progressBar()->isVisible());
}

// The real program: with all eight channels held it says so and opens no window.
TEST_F(MainWindowTest, NinthInstancePrintsTheMessageAndEnds) {
    std::vector<std::unique_ptr<ChannelLock>> held;
    for (int n = 1; n <= 8; ++n)
        held.push_back(ChannelLock::tryTake(tmp.path(), n));
    QProcess p;
    startProgram(p);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.readAllStandardOutput(), "Program is already running!\n");
    EXPECT_FALSE(QFile::exists(cli()));
}


#ifndef _WIN32  // signals, file modes of the lock folder, FIFOs
// Logout, shutdown or `kill` used to end the window without its exit sequence: the run's log and
// settings were lost. Now the sequence runs without asking, as in headless mode.
TEST_F(MainWindowTest, SigtermToTheWindowSavesTheSettingsAndWritesTheLog) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QDir(path("Log")).removeRecursively();
        writeAll(cli(), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=1\r\n[View]\r\nLeft=100\r\n[Options]\r\nEnableLogFile=1\r\n"
                        "LimitWood=222\r\n");
        QProcess p;
        startProgram(p);
        ASSERT_TRUE(p.waitForStarted());
        // The start-up is done once its last line is in the running log file.
        ASSERT_TRUE(test::waitUntil(
            [&] { return readAll(EventLog::RunningFileName(path("Log"), 1)).contains("čitanje - opcija"); }, 20000));
        ASSERT_TRUE(test::waitUntil([&] { return test::CatchesSignal(p.processId(), signal); }, 20000));
        ::kill(pid_t(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        const QStringList logs = QDir(path("Log")).entryList({"TEV_RF_1_*.log"});
        ASSERT_EQ(logs.size(), 1);
        const QByteArray log = readAll(path("Log/" + logs[0]));
        EXPECT_TRUE(log.contains("upis - komunikacionih podešavanja\r\nupis - izgleda\r\nupis - opcija\r\nEnd session: "))
            << log.toStdString();
        EXPECT_FALSE(QFile::exists(EventLog::RunningFileName(path("Log"), 1)));
        IniFile ini(cli());
        ASSERT_TRUE(ini.load());
        EXPECT_TRUE(ini.sectionExists("CommView"));
        EXPECT_EQ(ini.readString("Options", "LimitWood", ""), "222");
        EXPECT_EQ(ini.keys("View").size(), 8 + 3 * 18);
    }
}

// A lock folder other users may write to used to read as eight taken channels after eight seconds.
TEST_F(MainWindowTest, ALockFolderProblemIsSaidAsWhatItIsWithAnErrorExit) {
    QDir().mkdir(path("open"));
    ::chmod(QFile::encodeName(path("open")).constData(), 0777);
    QProcess p;
    startProgram(p, path("open"));
    ASSERT_TRUE(p.waitForFinished(20000));
    // Unlike the message for eight taken channels, this one goes to standard error and standard
    // output stays empty, so a caller can tell the two cases apart.
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_EQ(p.readAllStandardOutput(), "");
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.contains("channel lock folder " + QFile::encodeName(path("open")) + ": its mode 0777 lets other users in"))
        << err.toStdString();
    // The folder is refused before a lock file is made in it, and the program goes no further to a
    // channel file.
    EXPECT_FALSE(QFile::exists(path("open/TEV-RFConfigurator_1")));
    EXPECT_FALSE(QFile::exists(cli()));
}


// A FIFO as the channel file used to hang the start, deaf to SIGTERM; no copy said anything about a
// channel file it could not read.
TEST_F(MainWindowTest, AFifoAsTheChannelFileIsNamedOnStandardOutputAndSigtermStillEndsTheProgram) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(cli()).constData(), 0600), 0);
    QProcess p;
    startProgram(p);
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    const QByteArray said = "greška - čitanje " + QFile::encodeName(cli()) + ": not a regular file";
    ASSERT_TRUE(test::waitUntil(
        [&] {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
            return out.contains(said);
        },
        20000))
        << out.toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return test::CatchesSignal(p.processId(), SIGTERM); }, 20000));
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(cli()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

#endif

} // namespace
} // namespace tev
