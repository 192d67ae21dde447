// The options dialog's web group, driven with real clicks and key presses.
#include "gui/options_dialog.h"
#include "web/web_auth.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace tev {
namespace {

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
    QTest::mouseClick(dialog.webBox(), Qt::LeftButton, {}, QPoint(5, dialog.webBox()->height() / 2));
    Type(dialog.webAddressEdit(), QStringLiteral("0.0.0.0"));
    Type(dialog.webPortBox(), QStringLiteral("9005"));
    Type(dialog.webPasswordEdit(), QStringLiteral("peć 12"));
    EXPECT_EQ(dialog.webPasswordEdit()->echoMode(), QLineEdit::Password);

    const TWebOptions out = dialog.webOptions();
    EXPECT_TRUE(out.Enabled);
    EXPECT_EQ(out.Address, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(out.Port, 9005);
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
    EXPECT_EQ(dialog.webOptions().PasswordVerifier, web.PasswordVerifier);

    QTest::mouseClick(dialog.webNoPasswordBox(), Qt::LeftButton, {}, QPoint(5, dialog.webNoPasswordBox()->height() / 2));
    EXPECT_FALSE(dialog.webPasswordEdit()->isEnabled());
    EXPECT_TRUE(dialog.webOptions().PasswordVerifier.isEmpty());
}

} // namespace
} // namespace tev
