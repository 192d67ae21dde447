// The options dialog's MQTT group, driven with real clicks and key presses.
#include "gui/options_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryFile>
#include <QTest>

#include <gtest/gtest.h>

namespace tev {
namespace {

void Type(QWidget* w, const QString& text) {
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, w->height() / 2)); }

QPushButton* Ok(QDialog& d) { return d.findChild<QPushButton*>(QStringLiteral("ButtonOK")); }

class MqttOptionsDialog : public ::testing::Test {
protected:
    TFormOptions dialog;
    TOptions options;
    void SetUp() override {
        dialog.load(&options, 8);
        TWebOptions web;
        web.Port = 8081;
        dialog.loadWeb(web);
    }
};

TEST_F(MqttOptionsDialog, OffByDefaultWithThePcsDefaultsAsHints) {
    dialog.loadPlant(TPlantOptions{}, 3);
    dialog.show();
    EXPECT_FALSE(dialog.mqttBox()->isChecked());
    EXPECT_EQ(dialog.mqttPortBox()->value(), 1883);
    EXPECT_EQ(dialog.mqttPrefixEdit()->placeholderText(), QStringLiteral("tevrf/") + PlantHostName() + QStringLiteral("/3"));
    EXPECT_TRUE(dialog.mqttPrefixEdit()->text().isEmpty());
}

TEST_F(MqttOptionsDialog, TurnsTheLinkOnWithALoginAndTls) {
    QTemporaryFile ca;
    ASSERT_TRUE(ca.open());
    dialog.loadPlant(TPlantOptions{}, 1);
    dialog.show();
    Click(dialog.mqttBox());
    Type(dialog.mqttHostEdit(), QStringLiteral("broker.plant"));
    Type(dialog.mqttPortBox(), QStringLiteral("8883"));
    Type(dialog.mqttUserEdit(), QStringLiteral("kiln"));
    Type(dialog.mqttPasswordEdit(), QStringLiteral("sušara 7"));
    Type(dialog.mqttCaEdit(), ca.fileName());
    EXPECT_EQ(dialog.mqttPasswordEdit()->echoMode(), QLineEdit::Password);
    Click(Ok(dialog));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const TPlantOptions out = dialog.plantOptions();
    EXPECT_TRUE(out.Enabled);
    EXPECT_EQ(out.Host, QStringLiteral("broker.plant"));
    EXPECT_EQ(out.Port, 8883);
    EXPECT_EQ(out.User, QStringLiteral("kiln"));
    EXPECT_EQ(out.Password, QStringLiteral("sušara 7"));
    EXPECT_EQ(out.CAFile, ca.fileName());
}

TEST_F(MqttOptionsDialog, BadValuesKeepTheDialogOpenAndSayWhy) {
    struct Case {
        QLineEdit* (TFormOptions::*edit)() const;
        const char* text;
        const char* says;
    } cases[] = {
        {&TFormOptions::mqttHostEdit, "", "adresa brokera"},
        {&TFormOptions::mqttPrefixEdit, "tevrf/#", "prefiks tema"},
        {&TFormOptions::mqttCaEdit, "/nonexistent/ca.pem", "CA fajl ne može da se pročita: /nonexistent/ca.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        TPlantOptions p;
        p.Enabled = true;
        dialog.loadPlant(p, 1);
        dialog.show();
        Type((dialog.*c.edit)(), QString::fromUtf8(c.text));
        dialog.setResult(QDialog::Rejected);
        Click(Ok(dialog));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.mqttProblemLabel()->isVisible());
        EXPECT_TRUE(dialog.mqttProblemLabel()->text().contains(QString::fromUtf8(c.says)))
            << dialog.mqttProblemLabel()->text().toStdString();
        // Off, the same values do not hold the dialog.
        Click(dialog.mqttBox());
        Click(Ok(dialog));
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST_F(MqttOptionsDialog, AStoredPasswordIsNeverShownAndStaysUnlessChanged) {
    TPlantOptions p;
    p.User = QStringLiteral("kiln");
    p.Password = QStringLiteral("old secret");
    dialog.loadPlant(p, 1);
    dialog.show();
    EXPECT_TRUE(dialog.mqttPasswordEdit()->text().isEmpty());
    EXPECT_EQ(dialog.plantOptions().Password, QStringLiteral("old secret"));
    Type(dialog.mqttPasswordEdit(), QStringLiteral("new"));
    EXPECT_EQ(dialog.plantOptions().Password, QStringLiteral("new"));
}

} // namespace
} // namespace tev
