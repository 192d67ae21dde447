/*
 * Edits four bytes in four spin boxes, left to right in array order; the caller fills them with
 * setAddress before exec() and reads address() after an accepted close.
 */
#include "gui/dialog_buttons.h"
#include "sn_set_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tev {

TFSNSet::TFSNSet(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Serijski broj sonde"));
    auto* outer = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        auto* s = new QSpinBox(this);
        s->setObjectName(QStringLiteral("UpDown%1").arg(i + 1));
        // This range makes the narrowing to uint8_t in address() lossless.
        s->setRange(0, 255);
        s->setValue(0);
        s->setAlignment(Qt::AlignCenter);
        s->setToolTip(QStringLiteral("0 - 255"));
        s->setGroupSeparatorShown(false);
        // The dialog owns the boxes as their parent; the array only points to them.
        upDowns_[size_t(i)] = s;
        row->addWidget(s);
    }
    outer->addLayout(row);
    outer->addLayout(OkCancelRow(this));
    resize(250, 90);
}

void TFSNSet::setAddress(const std::array<uint8_t, 4>& a) {
    for (int i = 0; i < 4; ++i)
        upDowns_[size_t(i)]->setValue(a[size_t(i)]);
}

// Gives what the boxes hold now, even after a cancel, so the caller must check the dialog's result
// first.
std::array<uint8_t, 4> TFSNSet::address() const {
    std::array<uint8_t, 4> a{};
    for (int i = 0; i < 4; ++i)
        a[size_t(i)] = uint8_t(upDowns_[size_t(i)]->value());
    return a;
}

} // namespace tev
