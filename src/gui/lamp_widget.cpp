/*
 * Draws a round status lamp by copying a cached picture: setLit() schedules a repaint when the
 * state changes, and paintEvent() takes the picture for the current state from picture(), which
 * draws it on first need.
 */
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

const QPixmap& LampWidget::picture() {
    QPixmap& pm = pictures_[lit_ ? 1 : 0];
    const qreal ratio = devicePixelRatioF();
    // A null pixmap has not been drawn yet. At pixel ratio 1.5 the 14-unit lamp needs 21 device
    // pixels.
    if (pm.isNull() || pm.devicePixelRatio() != ratio || pm.deviceIndependentSize().toSize() != size()) {
        pm = QPixmap((QSizeF(size()) * ratio).toSize());
        pm.setDevicePixelRatio(ratio);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(0x20, 0x20, 0x20));
        p.setBrush(lit_ ? colour_ : QColor(0x3a, 0x3a, 0x3a));
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }
    return pm;
}

void LampWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, picture());
}

} // namespace tev
