#include "gui/dialog_buttons.h"
#include "user_dialog.h"

#include "base/autostart.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tev {

TFSettings::TFSettings(QString programPath, QWidget* parent) : QDialog(parent), program_(std::move(programPath)) {
    setWindowTitle(QStringLiteral("Korisnik"));
    auto* outer = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    LEFirma = new QLineEdit(this);
    LEKoris = new QLineEdit(this);
    LEmeil = new QLineEdit(this);
    form->addRow(QStringLiteral("Naziv firme"), LEFirma);
    form->addRow(QStringLiteral("Korisnik"), LEKoris);
    form->addRow(QStringLiteral("e-pošta"), LEmeil);
    outer->addLayout(form);
    CBStartWindows = new QCheckBox(QStringLiteral("Start sa Windowsom"), this);
    outer->addWidget(CBStartWindows);
    connect(CBStartWindows, &QCheckBox::toggled, this, &TFSettings::CBStartWindowsClick);
    outer->addLayout(OkCancelRow(this));
    // Comes after the rows are added, so that the height hint counts them.
    resize(360, sizeHint().height());
}

void TFSettings::load(const TRegData& data, int channel) {
    channel_ = channel;
    LEFirma->setText(data.Organisation);
    LEKoris->setText(data.Name);
    LEmeil->setText(data.email);
    // Showing the present state must not fire toggled, which would write the entry again.
    const QSignalBlocker block(CBStartWindows);
    CBStartWindows->setChecked(Autostart(program_, channel_, configDir_).isOn());
}

// The braces fill the record by position: company, user, mail.
TRegData TFSettings::edited() const { return {LEFirma->text(), LEKoris->text(), LEmeil->text()}; }

void TFSettings::CBStartWindowsClick(bool on) {
    const Autostart entry(program_, channel_, configDir_);
    QString error;
    if (entry.set(on, &error))
        return;
    // The box shows what the system holds, and the operator learns why it did not change.
    {
        const QSignalBlocker block(CBStartWindows);
        CBStartWindows->setChecked(entry.isOn());
    }
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), error, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("AutostartRefused"));
    box->open();
}

} // namespace tev
