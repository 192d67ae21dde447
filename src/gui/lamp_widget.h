#pragma once

#include <QColor>
#include <QWidget>

namespace tev {

// A round status lamp: dark when off, its colour when lit. Repaints only itself, only on change.
class LampWidget : public QWidget {
public:
    LampWidget(const QColor& colour, const QString& tip, QWidget* parent = nullptr);
    void setLit(bool lit);
    bool lit() const { return lit_; }
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_;
    bool lit_ = false;
};

} // namespace tev
