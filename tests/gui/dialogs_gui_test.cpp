#include "base/clock.h"
#include "gui/main_menus.h"
#include "gui/main_window.h"
#include "gui/measure_panel.h"
#include "gui/probe_list_panel.h"
#include "gui/sensor_panel.h"
#include "gui/status_panel.h"
#include "gui/about_dialog.h"
#include "gui/comm_settings_dialog.h"
#include "gui/options_dialog.h"
#include "gui/user_dialog.h"
#include "link/line_settings.h"
#include "link/link_control.h"
#include "link/serial_port.h"
#include "base/autostart.h"
#include "base/settings_store.h"
#include "support/fake_gateway.h"
#include "support/file_identity.h"
#include "support/held_in_child.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>


namespace tev {
namespace {

// The names panelShown() takes for the groups of the communication dialog. A group added to the
// dialog is covered by the show and hide loops only once its name stands here.
const QStringList kPanels{"RGTip", "PCom", "PTcp", "PAdresa", "PMAdresa", "PBaud", "PData",
                          "PTimeOut", "PRetrying", "PWait", "PScanPer", "PRedir", "PSimple"};

class DialogsTest : public test::TempDirTest {
protected:
    // Stays empty in the tests that build a dialog by themselves; start() fills it.
    std::unique_ptr<TFTEVRF> w;
    void SetUp() override {
        SetSecretKeyPath(path("key/secret.key"));
        qputenv("TEVRF_INSTALL_INI", path("none.ini").toUtf8());
    }
    // The window goes first, while the key path still points into the temporary folder, so nothing
    // it does on closing can use another key file.
    void TearDown() override {
        w.reset();
        SetSecretKeyPath(QString());
    }
    QString cli() const { return path("REDIVUdovovudaded_1.cli"); }
    // A test that needs channel settings has to write cli() before this call. The same temporary
    // folder holds the Settings.ini and Readme.txt that later tests compare.
    void start() {
        w = std::make_unique<TFTEVRF>();
        w->StartMainWindow(1, {"-c" + cli()}, "/opt/prog", tmp.path());
        w->show();
    }
    // Runs `act` on the dialog once it is up, then closes it with `accept`.
    template <class D> static void whenShown(D* dialog, std::function<void(D*)> act, bool accept) {
        // The zero timer waits until an event loop runs, and the next one to run is that of the
        // dialog the menu click opens. Queued after the click instead, it would never be reached,
        // because the click would still be waiting for the dialog. The action and the flag are
        // captured by copy, since this function has returned by then.
        QTimer::singleShot(0, [=] {
            act(dialog);
            accept ? dialog->accept() : dialog->reject();
        });
    }
};

TEST_F(DialogsTest, NoFlagsShowOnlyTheButtonsAndADoubleClickShowsAll) {
    TFormCommunications d;
    TCommSetupB none;
    // Flags not named here keep their defaults. The first loop therefore also checks that no
    // further group is on by default.
    none.TypeComE = none.COMPortE = none.TCPHostE = none.AddressE = none.BaudRateE = none.TimeOutE = none.RetryingE =
        none.ScanPerE = none.RedirectE = false;
    d.load(TCommSetup{}, none, false);
    d.show();
    for (const QString& p : kPanels)
        EXPECT_FALSE(d.panelShown(p)) << p.toStdString();
    // The double click is a toggle: the first one shows every group whatever the flags say, the
    // second goes back to what the flags allow.
    d.FormDblClick();
    for (const QString& p : kPanels)
        EXPECT_TRUE(d.panelShown(p)) << p.toStdString();
    d.FormDblClick();
    EXPECT_FALSE(d.panelShown("PCom"));
    // The defaults show their own groups.
    d.load(TCommSetup{}, TCommSetupB{}, false);
    EXPECT_TRUE(d.panelShown("PBaud"));
    EXPECT_FALSE(d.panelShown("PWait"));
}

TEST_F(DialogsTest, CancelChangesNothingAndLogsNothing) {
    // Logging is switched on beforehand, so an unchanged line count means that Cancel wrote
    // nothing and not that the log was off.
    writeAll(cli(), "[Options]\r\nEnableLogFile=1\r\n");
    start();
    const TCommSetup before = w->session().commSetup();
    const int lines = int(w->session().log().lines().size());
    whenShown<TFormCommunications>(w->menus()->commDialog(), [](TFormCommunications* d) { d->baudBox()->setEditText("9600"); }, false);
    w->menus()->MCommClick();
    EXPECT_EQ(w->session().commSetup().Baud, before.Baud);
    EXPECT_EQ(w->session().log().lines().size(), lines);
}

TEST_F(DialogsTest, OkWithAChangedBaudLogsTheSetupLine) {
    writeAll(cli(), "[Options]\r\nEnableLogFile=1\r\n");
    start();
    whenShown<TFormCommunications>(w->menus()->commDialog(), [](TFormCommunications* d) {
        d->baudBox()->setEditText("9600");
        d->portBox()->setEditText("/dev/ttyUSB7");  // typed by hand: stored as typed
    }, true);
    w->menus()->MCommClick();
    EXPECT_EQ(w->session().commSetup().Baud, "9600");
    EXPECT_EQ(w->session().commSetup().COMPort, "/dev/ttyUSB7");
    // Only the baud differs from the defaults in this line. The port was changed in the same OK
    // but is not part of the set-up line.
    EXPECT_EQ(w->session().log().lines().last(), "Setup: address unit:1 baud:9600 timeout:10 retrying:3");
}

TEST_F(DialogsTest, AMaskThatIsNoNumberIsRefused) {
    start();
    QTimer::singleShot(0, [this] {
        // 300 is refused and 170 accepted. masksValid() does not return until its message is
        // closed, so the inner timer that closes it must be queued before the call. It skips the
        // communication dialog itself, which is modal too, to avoid accepting the wrong window.
        w->menus()->commDialog()->maskEdit()->setText("300");
        QTimer::singleShot(0, [] {  // the refusal's message
            if (auto* box = QApplication::activeModalWidget(); box && box != nullptr)
                if (auto* mb = qobject_cast<QDialog*>(box); mb && mb->windowTitle() == "Podešavanje" &&
                                                              !qobject_cast<TFormCommunications*>(mb))
                    mb->accept();
        });
        EXPECT_FALSE(w->menus()->commDialog()->masksValid());
        w->menus()->commDialog()->maskEdit()->setText("170");
        EXPECT_TRUE(w->menus()->commDialog()->masksValid());
        w->menus()->commDialog()->accept();
    });
    w->menus()->MCommClick();
    EXPECT_EQ(w->session().commSetup().MAddress, 170);
}

// Free text typed into the line parameters never reaches the gateway's set-up line: parity, data
// bits and stop bits take only their items, the baud only digits, and OK refuses a baud that is
// not a number.
TEST_F(DialogsTest, LineParametersTakeOnlyTheirItems) {
    TFormCommunications d;
    TCommSetup s;
    d.load(s, TCommSetupB{}, false);
    d.show();
    const struct {
        QComboBox* box;
        const QStringList& items;
    } lists[] = {{d.parityBox(), ParityItems()}, {d.dataBitsBox(), DataBitsItems()}, {d.stopBitsBox(), StopBitsItems()}};
    for (const auto& l : lists) {
        EXPECT_EQ(l.box->count(), l.items.size());
        QTest::keyClicks(l.box, "EVEN RET=9 X");
        QTest::keyClicks(l.box, "1.5");
        EXPECT_TRUE(l.items.contains(l.box->currentText())) << l.box->currentText().toStdString();
    }
    QLineEdit* baud = d.baudBox()->lineEdit();
    baud->selectAll();
    QTest::keyClicks(baud, "192 EVEN X00");
    EXPECT_EQ(d.baudBox()->currentText(), "19200");
    d.store(s);
    EXPECT_EQ(s.Baud, "19200");
    for (const auto& l : lists)
        EXPECT_TRUE(l.items.contains(l.box->currentText()));

    // What the gateway receives: the five keys and nothing else.
    test::FakeGateway gateway([](const QByteArray& line) { return test::FakeGateway::standard(line, {}); });
    s.Type = 1;
    s.TCPHost = "127.0.0.1";
    s.TCPPort = QString::number(gateway.port());
    Link link(s);
    ASSERT_TRUE(link.LinkOpen().ok());
    EXPECT_TRUE(link.LinkSetup().ok());
    link.LinkClose();
    const QByteArrayList received = gateway.received();
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[1].split(' ').size(), 5) << received[1].toStdString();
    EXPECT_EQ(received[1].count("RET="), 1) << received[1].toStdString();

    // "x" is offered but is no rate: OK is refused with a message, the record keeps its baud.
    d.baudBox()->setCurrentIndex(d.baudBox()->findText("x"));
    EXPECT_FALSE(d.baudValid());
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->accept();
    });
    d.accept();
    EXPECT_TRUE(d.isVisible());
    d.store(s);
    EXPECT_EQ(s.Baud, "19200");
    // "user" clears the box for a rate typed by hand.
    d.baudBox()->setCurrentIndex(d.baudBox()->findText("user"));
    emit d.baudBox()->activated(d.baudBox()->currentIndex());
    QTest::keyClicks(baud, "12345");
    EXPECT_EQ(d.baudBox()->currentText(), "12345");
    EXPECT_TRUE(d.baudValid());
}

TEST_F(DialogsTest, AUsedPortIsStruckOutAndCannotBeChosen) {
    test::PtyPair freePty, usedPty;
    ASSERT_TRUE(freePty.ok() && usedPty.ok());
    // The SerialPort is not deleted here, so the port stays open after the lambda returns and
    // ProbePort() finds it taken.
    test::HeldInChild holder([&] { return (new SerialPort)->PortOpen(usedPty.path()); });
    ASSERT_TRUE(holder.ok());
    TFormCommunications d;
    d.setPortLister([&] {
        return QList<PortListEntry>{{"USB serial - " + usedPty.path(), usedPty.path(), ProbePort(usedPty.path())},
                                    {"USB serial - " + freePty.path(), freePty.path(), ProbePort(freePty.path())}};
    });
    TCommSetup s;
    s.COMPort = "COM1";
    d.load(s, TCommSetupB{}, false);
    d.ECOMDropDown();
    auto* model = qobject_cast<QStandardItemModel*>(d.portBox()->model());
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->item(0)->text().endsWith("(used)"));
    EXPECT_FALSE(model->item(0)->isEnabled());
    EXPECT_TRUE(model->item(1)->isEnabled());
    // Choosing the used entry leaves the old text. Choosing the free one puts in the bare device
    // path, without the "USB serial - " shown in the list.
    d.ECOMSelect(0);
    EXPECT_EQ(d.portBox()->currentText(), "COM1");
    d.ECOMSelect(1);
    EXPECT_EQ(d.portBox()->currentText(), freePty.path());
}

TEST_F(DialogsTest, WhileTheScanHoldsTheLinkItsKindAndAddressStay) {
    TFormCommunications d;
    TCommSetup s;
    d.load(s, TCommSetupB{}, true);
    EXPECT_FALSE(d.portBox()->isEnabled());
    EXPECT_FALSE(d.tcpButton()->isEnabled());
    EXPECT_TRUE(d.timeOutBox()->isEnabled());
}

TEST_F(DialogsTest, AutostartEntriesPerChannelAreIndependent) {
    const QString program = "/opt/tevrf/bin/tevrf";
    Autostart one(program, 1, path("config")), two(program, 2, path("config"));
    TFSettings d(program);
    d.setAutostartConfigDir(path("config"));
    d.load(TRegData{}, 1);
    d.startBox()->setChecked(true);
    // Loading channel 2 unticks the box that was ticked for channel 1. That change must not be
    // taken for the operator's click, or channel 1 would lose its entry; the check on "one" below
    // guards this.
    d.load(TRegData{}, 2);
    EXPECT_FALSE(d.startBox()->isChecked());
    d.startBox()->setChecked(true);
    EXPECT_TRUE(one.isOn());
    EXPECT_TRUE(two.isOn());
    EXPECT_TRUE(one.entryPath().endsWith("/autostart/tevrf1.desktop"));
    d.startBox()->setChecked(false);
    EXPECT_TRUE(one.isOn());
    EXPECT_FALSE(two.isOn());
    // An entry that starts another copy shows the box unticked.
    EXPECT_FALSE(Autostart("/usr/bin/tevrf", 1, path("config")).isOn());
    d.load(TRegData{}, 1);
    EXPECT_TRUE(d.startBox()->isChecked());
}

// A refused entry used to leave the box ticked with nothing written and nothing said.
TEST_F(DialogsTest, AnAutostartEntryThatCannotBeWrittenSaysWhyAndUnticksTheBox) {
    const QString program = "/opt/tevrf/bin/tevrf";
    test::WriteFile(path("config"), "a file where the configuration folder should be");
    TFSettings d(program);
    d.setAutostartConfigDir(path("config"));
    d.load(TRegData{}, 1);
    d.show();
    d.startBox()->click();
    EXPECT_FALSE(d.startBox()->isChecked());
    auto* box = d.findChild<QMessageBox*>("AutostartRefused");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains("ne može da se upiše")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(path("config/autostart/tevrf1.desktop"))) << box->text().toStdString();
    box->accept();
}

TEST_F(DialogsTest, UserDialogRewritesSettingsOnlyWhenSomethingChanged) {
    start();
    const auto before = test::FileIdentity(path("Settings.ini"));
    ASSERT_NE(before, 0u);
    whenShown<TFSettings>(w->menus()->userDialog(), [](TFSettings*) {}, true);
    w->menus()->MSettingsClick();
    EXPECT_EQ(test::FileIdentity(path("Settings.ini")), before);  // an atomic rewrite would make a new file
    whenShown<TFSettings>(w->menus()->userDialog(), [](TFSettings* d) {
        d->mailEdit()->setText("kiln@example.test");
        d->userEdit()->setText("Sušara 2");
    }, true);
    w->menus()->MSettingsClick();
    TRegData back;
    ReadRegData(path("Settings.ini"), 1, back);
    EXPECT_EQ(back.email, "kiln@example.test");
    EXPECT_EQ(w->windowTitle(), "Sušara 2");
}

TEST_F(DialogsTest, OptionsWriteAtOnceAndTxtDisablesTheWorkbook) {
    start();
    Session& s = w->session();
    whenShown<TFormOptions>(w->menus()->optionsDialog(), [](TFormOptions* d) {
        d->textButton()->click();
        EXPECT_FALSE(d->fileEdit()->isEnabled());
        EXPECT_FALSE(d->fileButton()->isEnabled());
        EXPECT_TRUE(d->delimiterGroup()->isEnabled());
        // The switch to the workbook and back checks that its fields come alive again. The last
        // click leaves text chosen, which is the TipFile of 1 expected below.
        d->excelButton()->click();
        EXPECT_TRUE(d->fileEdit()->isEnabled());
        d->textButton()->click();
        d->periodBox()->setCurrentText("1 h");
        d->logBox()->setChecked(true);
    }, false);  // Cancel keeps what the controls wrote
    w->menus()->MOptionsClick();
    EXPECT_EQ(s.options().TipFile, 1);
    EXPECT_EQ(s.options().PeriodArhiv, "1 h");
    EXPECT_TRUE(s.options().EnableLogFile);
    // The second visit changes nothing and ends with OK. After it the text "1 h" has become 60
    // minutes and the log entry in the menu is enabled.
    whenShown<TFormOptions>(w->menus()->optionsDialog(), [](TFormOptions*) {}, true);
    w->menus()->MOptionsClick();
    EXPECT_EQ(s.options().PeriodMinutes, 60);
    EXPECT_TRUE(w->menus()->logAction()->isEnabled());
}

// Answers the next message box with `button` and keeps its text.
void answerNextBox(QMessageBox::StandardButton button, QString* text) {
    // Call this before the step that opens the box. The string must outlive the timer, as only its
    // pointer is captured, and the box must really have the given button, because button() returns
    // null for one it lacks.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        *text = box->text();
        box->button(button)->click();
    });
}

TEST_F(DialogsTest, NotesAreSavedOnlyWhenEditedAndNeverCreated) {
    start();
    // The same menu entry opens the notes and, when they are open, closes them, so the calls below
    // come in pairs.
    w->menus()->MNapomeneClick();
    w->menus()->notesWindow()->memo()->setPlainText("changed");
    // No "Readme.txt": the typed notes go only when the operator says so.
    QString asked;
    answerNextBox(QMessageBox::No, &asked);
    w->menus()->MNapomeneClick();
    EXPECT_TRUE(asked.startsWith("Fajl \"Readme.txt\" ne postoji")) << asked.toStdString();
    EXPECT_TRUE(w->menus()->notesWindow()->isVisible());
    EXPECT_EQ(w->menus()->notesWindow()->memo()->toPlainText(), "changed");
    // Cleared so that a text found afterwards can only come from a second question.
    asked.clear();
    answerNextBox(QMessageBox::Yes, &asked);
    QTest::keyClick(w->menus()->notesWindow()->memo(), Qt::Key_Escape);  // Esc closes it the same way
    EXPECT_FALSE(asked.isEmpty());
    EXPECT_FALSE(w->menus()->notesWindow()->isVisible());
    // Yes closes the window and gives up the typed notes; the file is still not created.
    EXPECT_FALSE(QFile::exists(path("Readme.txt")));
    writeAll(path("Readme.txt"), "Sušara 1\r\n");
    w->menus()->MNapomeneClick();
    EXPECT_EQ(w->menus()->notesWindow()->memo()->toPlainText(), "Sušara 1\n");
    w->menus()->MNapomeneClick();
    EXPECT_EQ(readAll(path("Readme.txt")), "Sušara 1\r\n");  // untouched
    w->menus()->MNapomeneClick();
    // The editor works with "\n" and the file gets "\r\n" back. No line end is added after the
    // last line, since the text has none.
    w->menus()->notesWindow()->memo()->setPlainText("Sušara 1\nnova klasa");
    w->menus()->MNapomeneClick();
    EXPECT_EQ(readAll(path("Readme.txt")), "Sušara 1\r\nnova klasa");
}

TEST_F(DialogsTest, AboutShowsTheVersionStrings) {
    start();
    w->menus()->MAboutClick();
    EXPECT_EQ(w->menus()->aboutDialog()->text(), "TEV-RF Configurator\nVerzija: " TEVRF_FILE_VERSION "\nPELUX Revizevera\n1");
}

} // namespace
} // namespace tev
