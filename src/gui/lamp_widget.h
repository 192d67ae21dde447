#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace tev {

// A round status lamp: dark when off, its colour when lit. Repaints only itself, only on change,
// and then copies one of two pictures drawn once: the TX and RX lamps change four times a slot in
// every running copy, and drawing the smooth circle each time was most of what a repaint cost.
class LampWidget : public QWidget {
public:
    LampWidget(const QColor& colour, const QString& tip, QWidget* parent = nullptr);
    void setLit(bool lit);
    bool lit() const { return lit_; }
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    const QPixmap& picture();

    QColor colour_;
    bool lit_ = false;
    QPixmap pictures_[2];  // dark, lit; drawn for the screen's pixel ratio at the time

};

} // namespace tev
