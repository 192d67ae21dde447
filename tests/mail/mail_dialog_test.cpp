/*
 * Drives the mail dialog through its own controls and checks what it stores, shows and sends. The
 * fixture loads two recipients, one with an address and one without, and replaces the sender with
 * a function that records each mail, so nothing leaves the machine. Edits go to the current
 * recipient, so the order of selecting, typing and ticking matters in these tests.
 */
#include "mail/mail_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tev {
namespace {

class MailDialogTest : public ::testing::Test {
protected:
    TFMail d;
    QList<TSMail> sent;
    void SetUp() override {
        TMailUsers users;
        users[0] = {"Pera", "pera@example.test", true, true, false, false, false, 9};
        users[1] = {"Mika", "", false, false, false, false, false, 0};
        d.load({"smtp.example.test", "587", "kiln@example.test", "pass"}, users, {}, 2);
        // The completion callback is ignored, so the dialog hears no outcome for a mail.
        d.setSender([this](const TSMail& m, TFMail::Done) { sent << m; });
        d.show();
    }
};

TEST_F(MailDialogTest, ARecipientWithoutAValidAddressCannotBeTicked) {
    d.setEntryTicked(1, true);
    EXPECT_EQ(d.list()->item(1)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(d.users()[1].Enable);
    d.mailEdit()->setText("mika@example.test");
    // Moving to row 0 writes the typed address into row 1, which is why the second tick is
    // accepted.
    d.CLBUsersClick(0);  // stores Mika
    d.setEntryTicked(1, true);
    EXPECT_EQ(d.list()->item(1)->checkState(), Qt::Checked);
    EXPECT_TRUE(d.users()[1].Enable);
}

TEST_F(MailDialogTest, HourTextAndNameFollowTheControls) {
    // The hour is padded with a blank to two places, so 9 shows as " 9:00" and 10 as "10:00".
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
    // The key goes to an ordinary edit, so the shortcut has to work while a child control has the
    // focus.
    QTest::keyClick(d.nameEdit(), Qt::Key_F2, Qt::AltModifier);
    EXPECT_TRUE(d.smtpPanel()->isVisible());
    EXPECT_EQ(d.passEdit()->echoMode(), QLineEdit::Password);
    // A click into the password field makes its text readable.
    QTest::mouseClick(d.passEdit(), Qt::LeftButton);
    EXPECT_EQ(d.passEdit()->echoMode(), QLineEdit::Normal);
    QTest::keyClick(d.nameEdit(), Qt::Key_F2, Qt::AltModifier);
    EXPECT_FALSE(d.smtpPanel()->isVisible());
}

TEST_F(MailDialogTest, OkIsRefusedForAnInvalidSender) {
    d.fromEdit()->setText("x@y");
    // A refused accept leaves the dialog open and marks the sender's text red.
    d.accept();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.fromEdit()->palette().color(QPalette::Text), QColor(Qt::red));
    d.fromEdit()->setText("kiln@example.test");
    d.accept();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(MailDialogTest, TestMailUsesTheValuesInTheDialog) {
    d.MSendTestMailClick();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].To, "pera@example.test");
    EXPECT_EQ(sent[0].Subject, ": test");
    EXPECT_EQ(sent[0].Body[0], "TEV-cn");
    // The 2 is the last value given to load.
    EXPECT_EQ(sent[0].Body[1], "Kanal_2");
    d.mailEdit()->setText("nope");
    // The warning box runs its own event loop inside the click below, so the call that closes it
    // must be queued beforehand; otherwise the click would not return. The cast gives null when no
    // message box is up, and then nothing is closed.
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            EXPECT_EQ(box->text(), "Meil nije korektan !");
            box->accept();
        }
    });
    d.MSendTestMailClick();
    // Still the one mail from the first click: the bad address stopped the second.
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(MailDialogTest, DeleteClearsTheRecipient) {
    d.MDeleteUserClick();
    EXPECT_EQ(d.nameEdit()->text(), "");
    // The row is emptied but stays in the list, so the other recipients keep their indexes.
    EXPECT_EQ(d.list()->item(0)->text(), "");
    EXPECT_FALSE(d.users()[0].EPeriodic);
}

} // namespace
} // namespace tev
