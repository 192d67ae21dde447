// The options dialog's web group, driven with real clicks and key presses; in the main window,
// its OK moves or stops the running server.
#include "http_client.h"
#include "support/free_port.h"
#include "support/window_fixture.h"

#include "base/channel_lock.h"
#include "gui/main_menus.h"
#include "gui/options_dialog.h"
#include "base/secret_box.h"
#include "web/web_auth.h"
#include "web/web_peers.h"
#include "web/web_service.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tev {
namespace {

// Replaces the content of a field by keyboard alone. Without the select-all and delete, new digits
// would mix with those already there, such as the 8081 that a test loads into the port box.
void Type(QWidget* w, const QString& text) {
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    // One key event per character, also for letters beyond ASCII.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

TEST(WebOptionsDialog, TurnsTheServerOnWithAnAddressAndANewPassword) {
    TFormOptions dialog;
    TOptions options;
    dialog.load(&options, 8);
    TWebOptions web;
    web.Port = 8081;
    dialog.loadWeb(web);
    dialog.show();
    // The click goes near the left edge at half height, where the tick mark is. The middle of a
    // wide check box can lie beyond its label, where a click changes nothing.
    QTest::mouseClick(dialog.webBox(), Qt::LeftButton, {}, QPoint(5, dialog.webBox()->height() / 2));
    Type(dialog.webAddressEdit(), QStringLiteral("0.0.0.0"));
    Type(dialog.webPortBox(), QStringLiteral("9005"));
    Type(dialog.webPasswordEdit(), QStringLiteral("peć 12"));
    EXPECT_EQ(dialog.webPasswordEdit()->echoMode(), QLineEdit::Password);

    const TWebOptions out = dialog.webOptions();
    EXPECT_TRUE(out.Enabled);
    EXPECT_EQ(out.Address, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(out.Port, 9005);
    // The options carry a verifier and not the typed text, so the password is checked against it.
    // The letter outside ASCII shows that typing and checking agree on UTF-8.
    EXPECT_TRUE(CheckPassword(out.PasswordVerifier, QStringLiteral("peć 12").toUtf8()));
}

TEST(WebOptionsDialog, AStoredPasswordIsNeverShownAndStaysUnlessChangedOrRemoved) {
    TFormOptions dialog;
    TOptions options;
    dialog.load(&options, 8);
    TWebOptions web;
    web.Enabled = true;
    web.Port = 8081;
    web.PasswordVerifier = MakePasswordVerifier(QStringLiteral("old"), 2000);
    dialog.loadWeb(web);
    dialog.show();
    EXPECT_TRUE(dialog.webPasswordEdit()->text().isEmpty());
    // An empty password field means "keep the old one": the verifier comes back unchanged from a
    // dialog nobody touched. Removing the password takes the separate tick box below.
    EXPECT_EQ(dialog.webOptions().PasswordVerifier, web.PasswordVerifier);

    QTest::mouseClick(dialog.webNoPasswordBox(), Qt::LeftButton, {}, QPoint(5, dialog.webNoPasswordBox()->height() / 2));
    EXPECT_FALSE(dialog.webPasswordEdit()->isEnabled());
    EXPECT_TRUE(dialog.webOptions().PasswordVerifier.isEmpty());
}

// A port nobody holds now, for the dialog (which takes no port 0).
quint16 FreePort() { return quint16(test::FreePortIn(test::kWebDialogPortFirst, test::kWebDialogPortLast)); }

// A main window for channel 1 with a web service attached, whose server the tests switch on, move
// and switch off through the options dialog. The lock folder is the test's own, and it is there
// that the peer file is looked for.
class WebOptionsInTheWindow : public test::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Set before the window starts; TearDown() unsets it only after the base class has
        // destroyed the window, so the setting holds for the window's whole life.
        qputenv("TEVRF_LOCK_DIR", tmp.path().toUtf8());
        startWindow(path("REDIVUdovovudaded_1.cli"));
        service = AttachWebService(w->session(), {});
        QApplication::processEvents();
    }
    void TearDown() override {
        WindowFixture::TearDown();
        qunsetenv("TEVRF_LOCK_DIR");
    }

    // Opens "Opcije" as the menu does, lets `edit` work on the dialog, then presses `button`
    // ("ButtonOK" or "ButtonCancel") with the mouse.
    void throughTheDialog(const std::function<void(TFormOptions&)>& edit, const char* button = "ButtonOK") {
        bool seen = false;
        // MOptionsClick() does not return while the modal dialog is open, so the work on the
        // dialog is queued beforehand and runs in the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<TFormOptions*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves only this lambda, not the test; `seen` then stays false and
            // is reported after the menu call.
            ASSERT_NE(dialog, nullptr);
            seen = true;
            edit(*dialog);
            auto* b = dialog->findChild<QPushButton*>(QLatin1String(button));
            ASSERT_NE(b, nullptr);
            QTest::mouseClick(b, Qt::LeftButton);
        });
        w->menus()->MOptionsClick();
        EXPECT_TRUE(seen);
    }

    // What a client gets from `port`: 0 when nothing listens there.
    static int statusAt(quint16 port) { return test::Fetch(port, test::Get("/api/v1/peers")).status; }

    // A missing or unreadable file gives an empty object, in which "port" reads as 0.
    QJsonObject peerFile() const {
        return QJsonDocument::fromJson(readAll(WebPeerFile(tmp.path(), 1))).object();
    }

    // Comes from AttachWebService() for the window's session; the fixture does not delete it.
    WebService* service = nullptr;
};

TEST_F(WebOptionsInTheWindow, OkStartsMovesAndStopsTheServerAndCancelLeavesItAlone) {
    EXPECT_FALSE(service->server().running());
    // The address is logged also while the log is off.
    w->session().options().EnableLogFile = false;
    const quint16 first = FreePort();
    throughTheDialog([&](TFormOptions& d) {
        d.webBox()->setFocus();
        // Space toggles the box, so this turns the server on only because it was off; the same key
        // at the end of the test turns it off.
        QTest::keyClick(d.webBox(), Qt::Key_Space);
        Type(d.webPortBox(), QString::number(first));
    });
    ASSERT_TRUE(service->server().running());
    EXPECT_EQ(service->server().port(), first);
    EXPECT_EQ(statusAt(first), 200);
    EXPECT_EQ(peerFile()["port"].toInt(), first);
    EXPECT_TRUE(w->session().log().lines().contains(QStringLiteral("Web: http://127.0.0.1:%1/").arg(first)));

    // "prihvati" with nothing of the server changed leaves it, and its event-stream clients, alone.
    test::RawClient stream(first);
    stream.send(test::Get("/api/v1/events"));
    // The first event must have arrived before the dialog opens. Only then does a connection still
    // open afterwards show that OK left a live stream alone.
    ASSERT_TRUE(stream.readSome(2000).contains("event: status"));
    throughTheDialog([](TFormOptions&) {});
    EXPECT_FALSE(stream.closedByServer(500));

    const quint16 second = FreePort();
    // "odbaci" keeps the server where it is.
    throughTheDialog([&](TFormOptions& d) { Type(d.webPortBox(), QString::number(second)); }, "ButtonCancel");
    EXPECT_EQ(service->server().port(), first);
    EXPECT_EQ(statusAt(first), 200);

    throughTheDialog([&](TFormOptions& d) { Type(d.webPortBox(), QString::number(second)); });
    EXPECT_EQ(service->server().port(), second);
    EXPECT_EQ(statusAt(second), 200);
    // Moving also means leaving: the old port must refuse the connection, which Fetch() reports as
    // status 0.
    EXPECT_EQ(statusAt(first), 0);
    EXPECT_EQ(peerFile()["port"].toInt(), second);

    throughTheDialog([&](TFormOptions& d) {
        d.webBox()->setFocus();
        QTest::keyClick(d.webBox(), Qt::Key_Space);
    });
    EXPECT_FALSE(service->server().running());
    EXPECT_EQ(statusAt(second), 0);
    // The peer file must go when the server stops, not merely lose its port.
    EXPECT_FALSE(QFile::exists(WebPeerFile(tmp.path(), 1)));
}

// What cannot run is said in the dialog, which stays open; nothing is stored and no server starts.
TEST_F(WebOptionsInTheWindow, OkOnAWebGroupThatCannotRunWarnsAndKeepsTheDialogOpen) {
    // `said` is the part of the warning to look for; the message may hold more text around it.
    struct Case {
        QString address;
        bool noPasswordTicked;
        QString said;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("0.0.0.0"), true, QStringLiteral("za adresu 0.0.0.0 potrebna je lozinka")},
        {QStringLiteral("0.0.0.0"), false, QStringLiteral("za adresu 0.0.0.0 potrebna je lozinka")},
        {QStringLiteral("::"), false, QStringLiteral("za adresu :: potrebna je lozinka")},
        {QStringLiteral("kiln-pc"), false, QStringLiteral("adresa \"kiln-pc\" nije ispravna")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        QString said;
        bool openAfterOk = false;
        // Here the edit step presses OK itself. As the dialog is expected to stay open, the
        // helper's own button is Cancel, without which MOptionsClick() would not return. Cancel
        // also leaves the web group off for the next case, so Space turns it on each time.
        throughTheDialog(
            [&](TFormOptions& d) {
                d.webBox()->setFocus();
                QTest::keyClick(d.webBox(), Qt::Key_Space);
                Type(d.webAddressEdit(), c.address);
                if (c.noPasswordTicked) {
                    d.webNoPasswordBox()->setFocus();
                    QTest::keyClick(d.webNoPasswordBox(), Qt::Key_Space);
                }
                // Queued before the click on OK, because that click does not return until the
                // message box is closed. The lambda runs in the box's event loop, keeps its text
                // and closes it with Return.
                QTimer::singleShot(0, [&] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    ASSERT_NE(box, nullptr);
                    said = box->text();
                    QTest::keyClick(box, Qt::Key_Return);
                });
                QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("ButtonOK")), Qt::LeftButton);
                // Read right after the click, before the helper presses Cancel; later the dialog
                // would be closed in any case.
                openAfterOk = d.isVisible();
            },
            "ButtonCancel");
        EXPECT_TRUE(said.contains(c.said)) << said.toStdString();
        EXPECT_TRUE(openAfterOk);
        EXPECT_FALSE(service->server().running());
        // Read back from the channel's configuration file, so the check covers what was stored and
        // not just what the session holds in memory.
        TWebOptions stored;
        ReadWebOptions(w->session().configFile(), 1, stored, SecretBox());
        EXPECT_FALSE(stored.Enabled);
    }
}

} // namespace
} // namespace tev
