#include "lamp_widget.h"

#include <QPainter>

namespace tev {

LampWidget::LampWidget(const QColor& colour, const QString& tip, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(14, 14);
    setToolTip(tip);
}

void LampWidget::setLit(bool lit) {
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
}

void LampWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x20, 0x20, 0x20));
    p.setBrush(lit_ ? colour_ : QColor(0x3a, 0x3a, 0x3a));
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

} // namespace tev
