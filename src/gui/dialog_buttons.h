#pragma once

#include <QDialog>
#include <QHBoxLayout>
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

} // namespace tev
