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

// A self-signed certificate (valid for a hundred years) and its key, as a plant's CA would give.
const char kCertificate[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBjzCCATWgAwIBAgIUOjaRMStonVBas327nH7ie44QZDwwCgYIKoZIzj0EAwIw\n"
    "HDEaMBgGA1UEAwwRdGV2cmYtZGlhbG9nLXRlc3QwIBcNMjYxMjE2MDE0OTQ1WhgP\n"
    "MjEyNjExMjIwMTQ5NDVaMBwxGjAYBgNVBAMMEXRldnJmLWRpYWxvZy10ZXN0MFkw\n"
    "EwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAECMMMe+A2IeC/ZrilYnrcCd6ebUuDimIi\n"
    "m9ETfOZ4gjpnqNes0ZBiYTQsd+OcX+ko38zqoyP0IFetyugiGr91nqNTMFEwHQYD\n"
    "VR0OBBYEFPVGM2Z0NX1p/dIoSpezYPXUIVeJMB8GA1UdIwQYMBaAFPVGM2Z0NX1p\n"
    "/dIoSpezYPXUIVeJMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSAAwRQIh\n"
    "AOpzvJ1viVMyJyR1J1QQD4326wm7whmKWVqfwN2n9Aj9AiATDjOqeJNZw1S620I4\n"
    "4wf4x6UNdnLEzFdhfqNRqE/HSw==\n"
    "-----END CERTIFICATE-----\n";
const char kKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgLkgremUc4cNlpESO\n"
    "cM2jF6ASkpBw+k2mRzfHYJJyS0ahRANCAAQIwwx74DYh4L9muKVietwJ3p5tS4OK\n"
    "YiKb0RN85niCOmeo16zRkGJhNCx345xf6SjfzOqjI/QgV63K6CIav3We\n"
    "-----END PRIVATE KEY-----\n";

// A file with `text` that lives as long as the test.
struct TextFile {
    QTemporaryFile file;
    explicit TextFile(const QByteArray& text) {
        file.open();
        file.write(text);
        file.flush();
    }
    QString name() const { return file.fileName(); }
};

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
    TextFile caFile(kCertificate);
    const QTemporaryFile& ca = caFile.file;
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

// Files that are there and readable but hold no certificate or key (a host name file, a
// certificate given as the key) keep the dialog open like a missing file; the right ones pass.
TEST_F(MqttOptionsDialog, CertificateAndKeyFilesMustHoldWhatTheyAreFor) {
    TextFile hostname("kiln-pc\n"), certificate(kCertificate), key(kKey);
    struct Case {
        const char* name;
        const TextFile& ca;
        const TextFile& cert;
        const TextFile& key;
        const char* says;  // nullptr: accepted
    } cases[] = {
        {"a host name as the CA", hostname, certificate, key, "CA fajl nema nijedan PEM sertifikat"},
        {"a host name as the certificate", certificate, hostname, key, "sertifikat nije PEM sertifikat"},
        {"a certificate as the key", certificate, certificate, certificate, "ključ nije PEM privatni ključ"},
        {"all as they should be", certificate, certificate, key, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPlantOptions p;
        p.Enabled = true;
        dialog.loadPlant(p, 1);
        dialog.show();
        Type(dialog.mqttCaEdit(), c.ca.name());
        Type(dialog.mqttCertEdit(), c.cert.name());
        Type(dialog.mqttKeyEdit(), c.key.name());
        dialog.setResult(QDialog::Rejected);
        Click(Ok(dialog));
        if (!c.says) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialog.mqttProblemLabel()->text().toStdString();
            continue;
        }
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.mqttProblemLabel()->isVisible());
        EXPECT_TRUE(dialog.mqttProblemLabel()->text().contains(QString::fromUtf8(c.says)))
            << dialog.mqttProblemLabel()->text().toStdString();
        dialog.reject();
    }
}

// A login without TLS is allowed (a broker on the same PC), with a note that is not an error.
TEST_F(MqttOptionsDialog, APasswordWithoutTlsGetsANoteNotAnError) {
    TextFile ca(kCertificate);
    TPlantOptions p;
    p.Enabled = true;
    dialog.loadPlant(p, 1);
    dialog.show();
    EXPECT_FALSE(dialog.mqttNoteLabel()->isVisible());
    Type(dialog.mqttUserEdit(), QStringLiteral("kiln"));
    Type(dialog.mqttPasswordEdit(), QStringLiteral("sušara 7"));
    EXPECT_TRUE(dialog.mqttNoteLabel()->isVisible());
    EXPECT_TRUE(dialog.mqttNoteLabel()->text().contains(QStringLiteral("nešifrovana")));
    Type(dialog.mqttCaEdit(), ca.name());
    EXPECT_FALSE(dialog.mqttNoteLabel()->isVisible());
    Type(dialog.mqttCaEdit(), QString());
    EXPECT_TRUE(dialog.mqttNoteLabel()->isVisible());
    dialog.setResult(QDialog::Rejected);
    Click(Ok(dialog));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.mqttProblemLabel()->isVisible());
}

// What the operator reads is whole: a long message wraps inside the dialog, the stored password's
// placeholder fits its field, and every opening lays the rows out the same.
TEST_F(MqttOptionsDialog, MessagesAndHintsAreReadWholeAndRowsStayPut) {
    TPlantOptions p;
    p.Enabled = true;
    p.Password = QStringLiteral("stored");
    dialog.loadPlant(p, 1);
    dialog.show();
    QLineEdit* pass = dialog.mqttPasswordEdit();
    EXPECT_GE(pass->width(), pass->fontMetrics().horizontalAdvance(pass->placeholderText()) + 8)
        << pass->placeholderText().toStdString();
    const int height = dialog.height();
    const int keyRow = dialog.mqttKeyEdit()->mapTo(&dialog, QPoint()).y();

    Type(dialog.mqttPrefixEdit(), QStringLiteral("tevrf/#"));
    dialog.setResult(QDialog::Rejected);
    Click(Ok(dialog));
    QLabel* problem = dialog.mqttProblemLabel();
    ASSERT_TRUE(problem->isVisible());
    EXPECT_GE(problem->height(), problem->heightForWidth(problem->width()));
    const QRect inDialog(problem->mapTo(&dialog, QPoint()), problem->size());
    EXPECT_TRUE(dialog.rect().contains(inDialog)) << inDialog.y() << "+" << inDialog.height() << " in " << dialog.height();
    dialog.reject();

    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        dialog.loadPlant(p, 1);
        dialog.show();
        EXPECT_EQ(dialog.height(), height);
        EXPECT_EQ(dialog.mqttKeyEdit()->mapTo(&dialog, QPoint()).y(), keyRow);
        dialog.reject();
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
