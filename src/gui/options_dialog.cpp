#include "gui/dialog_buttons.h"
#include "options_dialog.h"

#include "web/web_auth.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tev {

TFormOptions::TFormOptions(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Opcije"));
    auto* outer = new QVBoxLayout(this);

    auto* tip = new QGroupBox(QStringLiteral("Tip fajla"), this);
    auto* tipBox = new QVBoxLayout(tip);
    excel_ = new QRadioButton(QStringLiteral("Excel file"), tip);
    text_ = new QRadioButton(QStringLiteral("TXT file"), tip);
    tipBox->addWidget(excel_);
    tipBox->addWidget(text_);
    auto* tipGroup = new QButtonGroup(this);
    tipGroup->addButton(excel_, 0);
    tipGroup->addButton(text_, 1);
    connect(tipGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (options_)
            options_->TipFile = id;
        RGTipClick();
    });
    outer->addWidget(tip);

    auto* fileRow = new QHBoxLayout;
    EBatchFolder = new QLineEdit(this);
    ButtonPath = new QPushButton(QStringLiteral("..."), this);
    ButtonPath->setFixedWidth(30);
    fileRow->addWidget(EBatchFolder, 1);
    fileRow->addWidget(ButtonPath);
    outer->addLayout(fileRow);
    connect(EBatchFolder, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (options_)
            options_->Excel = t;
    });
    connect(ButtonPath, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Selekt folder za excel tabelu"),
                                                          EBatchFolder->text(),
                                                          QStringLiteral("Tabele (*.xls *.xlsx *.ods);;Svi fajlovi (*)"));
        if (file.isEmpty())
            return;
        EBatchFolder->setText(QDir::toNativeSeparators(file));
        if (options_)
            options_->Excel = EBatchFolder->text();
    });

    RGDel = new QGroupBox(QStringLiteral("Delimiter"), this);
    auto* delBox = new QHBoxLayout(RGDel);
    comma_ = new QRadioButton(QStringLiteral(" , "), RGDel);
    tab_ = new QRadioButton(QStringLiteral("TAB"), RGDel);
    delBox->addWidget(comma_);
    delBox->addWidget(tab_);
    auto* delGroup = new QButtonGroup(this);
    delGroup->addButton(comma_, 0);
    delGroup->addButton(tab_, 1);
    connect(delGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (options_)
            options_->Delimiter = id;
    });
    outer->addWidget(RGDel);

    auto* form = new QFormLayout;
    CBPeriodArhiv = new QComboBox(this);
    CBPeriodArhiv->addItems({"ne", "1 min", "2 min", "10 min", "30 min", "1 h", "2 h", "3 h", "4 h", "6 h", "12 h", "24 h"});
    connect(CBPeriodArhiv, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (options_)
            options_->PeriodArhiv = t;
    });
    form->addRow(QStringLiteral("Period arhiv:"), CBPeriodArhiv);
    UDFS = new QSpinBox(this);
    UDFS->setRange(0, 72);
    form->addRow(QStringLiteral("Font"), UDFS);
    outer->addLayout(form);
    CBDayArhiva = new QCheckBox(QStringLiteral("Dnevna arhiva na 1 min"), this);
    CBLogFile = new QCheckBox(QStringLiteral("Enable Log file"), this);
    connect(CBDayArhiva, &QCheckBox::toggled, this, [this](bool on) {
        if (options_)
            options_->DnevnaArhiva = on;
    });
    connect(CBLogFile, &QCheckBox::toggled, this, [this](bool on) {
        if (options_)
            options_->EnableLogFile = on;
    });
    outer->addWidget(CBDayArhiva);
    outer->addWidget(CBLogFile);

    // Read-only web page and API of this channel; any address but 127.0.0.1 needs the password.
    auto* web = new QGroupBox(QStringLiteral("Web server"), this);
    auto* webForm = new QFormLayout(web);
    CBWeb = new QCheckBox(QStringLiteral("Uključen"), web);
    LEWebAddress = new QLineEdit(web);
    LEWebAddress->setToolTip(QStringLiteral("127.0.0.1: samo ovaj računar; 0.0.0.0: cela mreža (traži lozinku)"));
    UDWebPort = new QSpinBox(web);
    UDWebPort->setRange(1, 65535);
    LEWebPass = new QLineEdit(web);
    LEWebPass->setEchoMode(QLineEdit::Password);
    CBWebNoPass = new QCheckBox(QStringLiteral("Bez lozinke"), web);
    LEWebCert = new QLineEdit(web);
    LEWebKey = new QLineEdit(web);
    LEWebCert->setToolTip(QStringLiteral("PEM fajl sertifikata; sa ključem uključuje HTTPS"));
    LEWebKey->setToolTip(QStringLiteral("PEM fajl privatnog ključa"));
    webForm->addRow(CBWeb);
    webForm->addRow(QStringLiteral("Adresa"), LEWebAddress);
    webForm->addRow(QStringLiteral("Port"), UDWebPort);
    webForm->addRow(QStringLiteral("Lozinka"), LEWebPass);
    webForm->addRow(CBWebNoPass);
    webForm->addRow(QStringLiteral("Sertifikat"), LEWebCert);
    webForm->addRow(QStringLiteral("Ključ"), LEWebKey);
    connect(CBWebNoPass, &QCheckBox::toggled, LEWebPass, [this](bool none) {
        LEWebPass->setEnabled(!none);
        if (none)
            LEWebPass->clear();
    });
    outer->addWidget(web);

    // The plant's MQTT broker: readings, states and alarms of this channel for dashboards.
    auto* mqtt = new QGroupBox(QStringLiteral("MQTT broker"), this);
    auto* grid = new QGridLayout(mqtt);
    CBMqtt = new QCheckBox(QStringLiteral("Uključen"), mqtt);
    CBMqttDiscovery = new QCheckBox(QStringLiteral("Home Assistant otkrivanje"), mqtt);
    LEMqttHost = new QLineEdit(mqtt);
    UDMqttPort = new QSpinBox(mqtt);
    UDMqttPort->setRange(1, 65535);
    LEMqttUser = new QLineEdit(mqtt);
    LEMqttPass = new QLineEdit(mqtt);
    LEMqttPass->setEchoMode(QLineEdit::Password);
    CBMqttNoPass = new QCheckBox(QStringLiteral("Bez lozinke"), mqtt);
    LEMqttId = new QLineEdit(mqtt);
    LEMqttPrefix = new QLineEdit(mqtt);
    LEMqttCA = new QLineEdit(mqtt);
    LEMqttCA->setToolTip(QStringLiteral("PEM fajl CA sertifikata brokera; uključuje TLS"));
    LEMqttCert = new QLineEdit(mqtt);
    LEMqttCert->setToolTip(QStringLiteral("PEM fajl sertifikata ovog računara (nije obavezan)"));
    LEMqttKey = new QLineEdit(mqtt);
    LMqttProblem = new QLabel(mqtt);
    LMqttProblem->setStyleSheet(QStringLiteral("color: #c00000"));
    LMqttProblem->setWordWrap(true);
    LMqttProblem->hide();
    LMqttNote = new QLabel(mqtt);
    LMqttNote->setStyleSheet(QStringLiteral("color: #7a5a00"));
    LMqttNote->setWordWrap(true);
    LMqttNote->hide();
    // The stored password's placeholder is read whole.
    LEMqttPass->setMinimumWidth(
        LEMqttPass->fontMetrics().horizontalAdvance(QStringLiteral("postavljena (prazno: ne menja se)")) +
        LEMqttPass->fontMetrics().averageCharWidth() * 3);
    const auto pair = [grid, mqtt](int row, int column, const QString& label, QWidget* field, int span = 1) {
        grid->addWidget(new QLabel(label, mqtt), row, column);
        grid->addWidget(field, row, column + 1, 1, span);
    };
    grid->addWidget(CBMqtt, 0, 0, 1, 2);
    grid->addWidget(CBMqttDiscovery, 0, 2, 1, 2);
    pair(1, 0, QStringLiteral("Broker"), LEMqttHost);
    pair(1, 2, QStringLiteral("Port"), UDMqttPort);
    pair(2, 0, QStringLiteral("Korisnik"), LEMqttUser);
    pair(2, 2, QStringLiteral("Lozinka"), LEMqttPass);
    grid->addWidget(CBMqttNoPass, 3, 2, 1, 2);
    pair(4, 0, QStringLiteral("ID klijenta"), LEMqttId);
    pair(4, 2, QStringLiteral("Prefiks tema"), LEMqttPrefix);
    pair(5, 0, QStringLiteral("CA fajl"), LEMqttCA, 3);
    pair(6, 0, QStringLiteral("Sertifikat"), LEMqttCert);
    pair(6, 2, QStringLiteral("Ključ"), LEMqttKey);
    grid->addWidget(LMqttNote, 7, 0, 1, 4);
    grid->addWidget(LMqttProblem, 8, 0, 1, 4);
    for (QLineEdit* e : {LEMqttPass, LEMqttCA})
        connect(e, &QLineEdit::textChanged, this, &TFormOptions::updateMqttNote);
    for (QCheckBox* b : {CBMqtt, CBMqttNoPass})
        connect(b, &QCheckBox::toggled, this, &TFormOptions::updateMqttNote);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 2);
    connect(CBMqttNoPass, &QCheckBox::toggled, LEMqttPass, [this](bool none) {
        LEMqttPass->setEnabled(!none);
        if (none)
            LEMqttPass->clear();
    });
    outer->addWidget(mqtt);

    outer->addLayout(OkCancelRow(this));
    // Wide enough for the MQTT group's two columns.
    resize(std::max(460, sizeHint().width()), sizeHint().height());
}

void TFormOptions::load(TOptions* options, int fontSize) {
    options_ = nullptr;  // filling the controls writes nothing
    UDFS->setValue(fontSize);
    (options->TipFile == 0 ? excel_ : text_)->setChecked(true);
    EBatchFolder->setText(QDir::toNativeSeparators(options->Excel));
    (options->Delimiter == 0 ? comma_ : tab_)->setChecked(options->Delimiter == 0 || options->Delimiter == 1);
    {
        const QSignalBlocker block(CBPeriodArhiv);
        CBPeriodArhiv->setCurrentText(options->PeriodArhiv);
    }
    CBDayArhiva->setChecked(options->DnevnaArhiva);
    CBLogFile->setChecked(options->EnableLogFile);
    options_ = options;
    RGTipClick();
}

// Only the settings of the chosen file type can be edited: the path and its button for Excel, the
// delimiter for text.
void TFormOptions::RGTipClick() {
    const bool excel = excel_->isChecked();
    EBatchFolder->setEnabled(excel);
    ButtonPath->setEnabled(excel);
    RGDel->setEnabled(!excel);
}

int TFormOptions::fontSize() const { return UDFS->value(); }

// The copy in web_ is what webOptions starts from, and it tells webProblem whether a password is
// already stored.
void TFormOptions::loadWeb(const TWebOptions& web) {
    web_ = web;
    CBWeb->setChecked(web.Enabled);
    LEWebAddress->setText(web.Address);
    UDWebPort->setValue(web.Port);
    // Removes what was typed in an earlier use of the dialog; webOptions would take it for a new
    // password.
    LEWebPass->clear();
    // The password itself is never shown, only whether there is one.
    LEWebPass->setPlaceholderText(web.PasswordVerifier.isEmpty() ? QStringLiteral("nije postavljena")
                                                                 : QStringLiteral("postavljena (prazno: ne menja se)"));
    CBWebNoPass->setChecked(false);
    // Set explicitly because unticking a box that is already unticked emits no toggled signal.
    LEWebPass->setEnabled(true);
    LEWebCert->setText(web.Certificate);
    LEWebKey->setText(web.Key);
}

// Starts from the loaded settings and overwrites what the controls cover. The password has three
// outcomes: the ticked box removes it, a typed text replaces it by a new verifier, and an empty
// field keeps the old one.
TWebOptions TFormOptions::webOptions() const {
    TWebOptions w = web_;
    w.Enabled = CBWeb->isChecked();
    w.Address = LEWebAddress->text().trimmed();
    w.Port = UDWebPort->value();
    if (CBWebNoPass->isChecked())
        w.PasswordVerifier.clear();
    else if (!LEWebPass->text().isEmpty())
        w.PasswordVerifier = MakePasswordVerifier(LEWebPass->text());
    w.Certificate = LEWebCert->text().trimmed();
    w.Key = LEWebKey->text().trimmed();
    return w;
}

// The channel serves only for the default client id and topic prefix, shown as placeholders. A
// field left empty is returned empty by plantOptions, not with the placeholder's text.
void TFormOptions::loadPlant(const TPlantOptions& plant, int channel) {
    plant_ = plant;
    CBMqtt->setChecked(plant.Enabled);
    CBMqttDiscovery->setChecked(plant.Discovery);
    LEMqttHost->setText(plant.Host);
    UDMqttPort->setValue(plant.Port);
    LEMqttUser->setText(plant.User);
    LEMqttPass->clear();
    // The password itself is never shown, only whether there is one.
    LEMqttPass->setPlaceholderText(plant.Password.isEmpty() ? QStringLiteral("nije postavljena")
                                                            : QStringLiteral("postavljena (prazno: ne menja se)"));
    CBMqttNoPass->setChecked(false);
    LEMqttPass->setEnabled(true);
    LEMqttId->setText(plant.ClientId);
    LEMqttId->setPlaceholderText(DefaultClientId(channel));
    LEMqttPrefix->setText(plant.TopicPrefix);
    LEMqttPrefix->setPlaceholderText(DefaultTopicPrefix(channel));
    LEMqttCA->setText(plant.CAFile);
    LEMqttCert->setText(plant.Certificate);
    LEMqttKey->setText(plant.Key);
    // Messages from an earlier failed OK do not belong to the newly loaded settings.
    LMqttProblem->clear();
    LMqttProblem->hide();
    // The signals above may have judged half-filled controls, and none is sent if the controls
    // already held these values, so the warning is settled once everything is in place.
    updateMqttNote();
    fitHeight();
}

// Works on the result of plantOptions, so a stored password counts as well as a typed one. With
// the broker on, a stored password, a blank field and no CA file, the warning shows; naming a CA
// file or ticking the no-password box hides it.
void TFormOptions::updateMqttNote() {
    const TPlantOptions p = plantOptions();
    const bool clear = p.Enabled && !p.Password.isEmpty() && p.CAFile.isEmpty();
    LMqttNote->setText(clear ? QStringLiteral("Napomena: bez CA fajla (TLS) lozinka ide mrežom nešifrovana.") : QString());
    // isVisibleTo(this) tells whether the label would show within the dialog; isVisible would be
    // false for as long as the dialog itself is not shown. The height is fitted only when the
    // state changes, not at each keystroke.
    if (LMqttNote->isVisibleTo(this) != clear) {
        LMqttNote->setVisible(clear);
        fitHeight();
    }
}

// Settings are usually loaded before the dialog appears, so the height is worked out again once it
// is shown with its final style.
void TFormOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fitHeight();
}

void TFormOptions::fitHeight() {
    // The wrapped messages' height follows the width the dialog has.
    // Before the first showing, the fonts and margins of the style are not there yet.
    ensurePolished();
    // Drops the sizes the layout remembered, since labels have just changed their text or
    // visibility, and lays out again before the height is asked for.
    layout()->invalidate();
    layout()->activate();
    // The width is left alone. Wrapped labels need more height in a narrower dialog, so the height
    // is asked for this very width where the layout supports it.
    resize(width(), layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height());
}

// Same scheme as webOptions: loaded copy first, then the controls, with a blank password field
// keeping the stored password. The password is taken as typed, while the other texts are trimmed.
TPlantOptions TFormOptions::plantOptions() const {
    TPlantOptions p = plant_;
    p.Enabled = CBMqtt->isChecked();
    p.Discovery = CBMqttDiscovery->isChecked();
    p.Host = LEMqttHost->text().trimmed();
    p.Port = UDMqttPort->value();
    p.User = LEMqttUser->text().trimmed();
    if (CBMqttNoPass->isChecked())
        p.Password.clear();
    else if (!LEMqttPass->text().isEmpty())
        p.Password = LEMqttPass->text();
    p.ClientId = LEMqttId->text().trimmed();
    p.TopicPrefix = LEMqttPrefix->text().trimmed();
    p.CAFile = LEMqttCA->text().trimmed();
    p.Certificate = LEMqttCert->text().trimmed();
    p.Key = LEMqttKey->text().trimmed();
    return p;
}

// Settings of a broker that is switched off are not checked. Problems are listed one to a line and
// the dialog stays open; otherwise the base class goes on to done, where the web settings get
// their turn.
void TFormOptions::accept() {
    const TPlantOptions p = plantOptions();
    const QStringList problems = p.Enabled ? PlantOptionProblems(p) : QStringList();
    LMqttProblem->setText(problems.join(QLatin1Char('\n')));
    LMqttProblem->setVisible(!problems.isEmpty());
    // Also needed when the list is empty, to take back the room of messages from an earlier
    // attempt.
    fitHeight();
    if (!problems.isEmpty())
        return;
    QDialog::accept();
}

// Returns the message to show, or an empty string if the web settings can be used. `field` names
// the control to correct and is meaningful only together with a message; with the server off it is
// not touched.
QString TFormOptions::webProblem(QWidget** field) const {
    if (!CBWeb->isChecked())
        return QString();
    const QString text = LEWebAddress->text().trimmed();
    QHostAddress address;
    *field = LEWebAddress;
    // Accepts numeric addresses only, without a name lookup, so "localhost" and an empty text are
    // refused.
    if (!address.setAddress(text))
        return QStringLiteral("Web server: adresa \"%1\" nije ispravna (npr. 127.0.0.1 ili 0.0.0.0).").arg(text);
    const bool noPassword = CBWebNoPass->isChecked() || (LEWebPass->text().isEmpty() && web_.PasswordVerifier.isEmpty());
    *field = CBWebNoPass->isChecked() ? static_cast<QWidget*>(CBWebNoPass) : LEWebPass;
    // Loopback covers the 127.x.x.x range and ::1, which may do without a password.
    if (!address.isLoopback() && noPassword)
        return QStringLiteral("Web server: za adresu %1 potrebna je lozinka. \"Bez lozinke\" važi samo za 127.0.0.1 "
                              "(samo ovaj računar).")
            .arg(text);
    return QString();
}

// Accepting and cancelling both end here, but only accepting is checked, so Cancel works with
// invalid entries too. Returning without the base call leaves the dialog open with the entries
// intact.
void TFormOptions::done(int result) {
    if (result == QDialog::Accepted) {
        QWidget* field = nullptr;
        const QString problem = webProblem(&field);
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), problem);
            // Set after the message box has closed, so the cursor waits in the control that needs
            // correcting.
            field->setFocus();
            return;
        }
    }
    QDialog::done(result);
}

} // namespace tev
