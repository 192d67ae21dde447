#include "gui/mail_dialog.h"
#include "base/settings_store.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tev {
namespace {

// Accepts the next message box that opens and hands back its text.
class NextBox {
public:
    // Construct it before the call that opens the box: that call blocks, and the zero timer fires
    // inside the box's own event loop. The object must stay alive until the box is answered,
    // because the timer's lambda holds this.
    NextBox() {
        QTimer::singleShot(0, [this] { poll(); });
    }
    const QString& text() const { return text_; }

private:
    // Looks up to 200 times, 10 ms apart, so it gives up after about two seconds and text() stays
    // empty. It answers one box and then stops; a second box needs another object.
    void poll() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text_ = box->text();
            box->accept();
        } else if (++tries_ < 200) {
            QTimer::singleShot(10, [this] { poll(); });
        }
    }
    QString text_;
    int tries_ = 0;
};

// A failed ASSERT returns from this helper and not from the calling test, which goes on to its
// next line.
void clickOk(TFMail& d) {
    auto* ok = d.findChild<QPushButton*>("ButtonOK");
    ASSERT_TRUE(ok);
    QTest::mouseClick(ok, Qt::LeftButton);
}

class MailDialogTest : public ::testing::Test {
protected:
    TFMail d;
    QList<TSMail> sent;
    void SetUp() override {
        TMailUsers users;
        // The closing 9 is the hour the hour test reads back as " 9:00". After load this first
        // recipient is the current one, which is why the tests can edit, mail or delete it without
        // selecting it.
        users[0] = {"Pera", "pera@example.test", true, true, false, false, false, 9};
        users[1] = {"Mika", "", false, false, false, false, false, 0};
        d.load({"smtp.example.test", "587", "kiln@example.test", "pass"}, users, {}, 2);
        // The completion callback is dropped here, so a test mail stays in its sending state
        // unless a test installs its own sender.
        d.setSender([this](const TSMail& m, TFMail::Done) { sent << m; });
        d.show();
    }
};

TEST_F(MailDialogTest, ARecipientWithoutAValidAddressCannotBeTicked) {
    // The refused tick still makes Mika the current entry: the address typed next goes to entry 1,
    // and selecting entry 0 stores it.
    d.setEntryTicked(1, true);
    EXPECT_EQ(d.list()->item(1)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(d.users()[1].Enable);
    d.mailEdit()->setText("mika@example.test");
    d.CLBUsersClick(0);  // stores Mika
    d.setEntryTicked(1, true);
    EXPECT_EQ(d.list()->item(1)->checkState(), Qt::Checked);
    EXPECT_TRUE(d.users()[1].Enable);
}

TEST_F(MailDialogTest, HourTextAndNameFollowTheControls) {
    EXPECT_EQ(d.hourText()->text(), " 9:00");
    d.hourUpDown()->stepUp();
    EXPECT_EQ(d.hourText()->text(), "10:00");
    d.hourUpDown()->setValue(0);
    EXPECT_EQ(d.hourText()->text(), " 0:00");
    d.nameEdit()->setText("Petar");
    EXPECT_EQ(d.list()->item(0)->text(), "Petar");
}

TEST_F(MailDialogTest, AltF2ShowsAndHidesTheSmtpPanel) {
    EXPECT_FALSE(d.smtpPanel()->isVisible());
    // The key goes to a field inside the dialog, so the shortcut has to work while a child has the
    // focus.
    QTest::keyClick(d.nameEdit(), Qt::Key_F2, Qt::AltModifier);
    EXPECT_TRUE(d.smtpPanel()->isVisible());
    EXPECT_EQ(d.passEdit()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(d.passEdit(), Qt::LeftButton);
    EXPECT_EQ(d.passEdit()->echoMode(), QLineEdit::Normal);
    QTest::keyClick(d.nameEdit(), Qt::Key_F2, Qt::AltModifier);
    EXPECT_FALSE(d.smtpPanel()->isVisible());
}

TEST_F(MailDialogTest, OkIsRefusedForAnInvalidSender) {
    d.fromEdit()->setText("x@y");
    NextBox box;
    d.accept();
    EXPECT_FALSE(box.text().isEmpty());
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.fromEdit()->palette().color(QPalette::Text), QColor(Qt::red));
    d.fromEdit()->setText("kiln@example.test");
    // No answer is armed this time; an unexpected box would block the test here.
    d.accept();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(MailDialogTest, TestMailUsesTheValuesInTheDialog) {
    // The mail goes to the current recipient, and the 2 passed to load comes back as "Kanal_2" in
    // the body.
    d.MSendTestMailClick();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].To, "pera@example.test");
    EXPECT_EQ(sent[0].Subject, ": test");
    EXPECT_EQ(sent[0].Body[0], "TEV-cn");
    EXPECT_EQ(sent[0].Body[1], "Kanal_2");
    d.mailEdit()->setText("nope");
    // This looks just once, inside the box's event loop. If no box opened, the text would go
    // unchecked, but the count below still shows whether a mail went out.
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            EXPECT_EQ(box->text(), "Meil nije korektan !");
            box->accept();
        }
    });
    d.MSendTestMailClick();
    EXPECT_EQ(sent.size(), 1);
}

// A fresh install: no sender, the SMTP panel hidden. OK shows the panel and says which field.
TEST_F(MailDialogTest, ARefusedOkShowsThePanelAndNamesTheField) {
    // A missing sender, a port that is no number and a port above 65535. Each case carries the
    // getter of the field that must turn red.
    struct {
        TMailHost host;
        const char* says;
        QLineEdit* (TFMail::*field)() const;
    } cases[] = {
        {{"", "587", "", ""}, "\"User/From\": adresa pošiljaoca nije korektna !", &TFMail::fromEdit},
        {{"smtp.example.test", "x587", "kiln@example.test", ""}, "\"Port\": mora biti broj od 1 do 65535 !",
         &TFMail::portEdit},
        {{"smtp.example.test", "70000", "kiln@example.test", ""}, "\"Port\": mora biti broj od 1 do 65535 !",
         &TFMail::portEdit},
    };
    for (const auto& c : cases) {
        // Loading again hides the panel that the previous case opened; the check below makes sure
        // that its later visibility comes from this OK.
        d.load(c.host, d.users(), {}, 2);
        d.show();
        ASSERT_FALSE(d.smtpPanel()->isVisible());
        NextBox box;
        clickOk(d);
        EXPECT_EQ(box.text(), c.says);
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(d.smtpPanel()->isVisible());
        EXPECT_EQ((d.*c.field)()->palette().color(QPalette::Text), QColor(Qt::red));
    }
}

TEST_F(MailDialogTest, TheTestMailSaysHowItWent) {
    TFMail::Done done;
    // The callback is kept instead of called, so the test can look at the status text before and
    // after the outcome.
    d.setSender([&](const TSMail&, TFMail::Done dn) { done = std::move(dn); });
    d.MSendTestMailClick();
    ASSERT_TRUE(done);
    EXPECT_TRUE(d.statusLabel()->isVisible());
    EXPECT_EQ(d.statusLabel()->text(), "Test meil za pera@example.test se šalje ...");
    // An empty text means success; any other text is the error shown after the colon.
    done("");
    EXPECT_EQ(d.statusLabel()->text(), "Test meil za pera@example.test je poslat.");
    d.MSendTestMailClick();
    done("Login denied");
    EXPECT_EQ(d.statusLabel()->text(), "Test meil za pera@example.test nije poslat: Login denied");
    EXPECT_EQ(d.mailEdit()->palette().color(QPalette::Text), QColor(Qt::red));
}

TEST_F(MailDialogTest, ANewPasswordThatCannotBeProtectedIsRefusedAndTheOldKept) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "no key file on Windows (DPAPI keeps the key)";
#endif
    QTemporaryDir tmp;
    QFile key(tmp.path() + "/secret.key");
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));  // empty: damaged
    key.close();
    SetSecretKeyPath(key.fileName());
    QTest::keyClick(d.nameEdit(), Qt::Key_F2, Qt::AltModifier);
    d.passEdit()->setText("new-pass");
    NextBox box;
    clickOk(d);
    SetSecretKeyPath(QString());
    EXPECT_TRUE(box.text().startsWith("Lozinka nije sačuvana (ostaje stara): ključ ")) << box.text().toStdString();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.host().MailPass, "pass");
    EXPECT_EQ(d.passRefusal(), box.text());
}

TEST_F(MailDialogTest, DeleteClearsTheRecipient) {
    d.MDeleteUserClick();
    EXPECT_EQ(d.nameEdit()->text(), "");
    EXPECT_EQ(d.list()->item(0)->text(), "");
    EXPECT_FALSE(d.users()[0].EPeriodic);
}

} // namespace
} // namespace tev
