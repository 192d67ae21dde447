#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

namespace tev {

// The row of "prihvati" (OK) and "odbaci" (Cancel) that closes the program's dialogs.
inline QHBoxLayout* OkCancelRow(QDialog* dialog) {
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("prihvati"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("odbaci"), dialog);
    ok->setObjectName(QStringLiteral("ButtonOK"));
    cancel->setObjectName(QStringLiteral("ButtonCancel"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

// Asks before something is written into the module: `question` says what will be overwritten and
// `details` lists it. `doIt` is the default button, so that Enter goes on at once; "Odustani" or Esc
// leaves the module as it is.
inline bool ConfirmWrite(QWidget* parent, const QString& title, const QString& question, const QString& details,
                         const QString& doIt) {
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::NoButton, parent);
    box.setInformativeText(details);
    QPushButton* yes = box.addButton(doIt, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(QStringLiteral("Odustani"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace tev
