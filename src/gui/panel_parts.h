#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QString>

class QAbstractItemModel;
class QTableView;
class QWidget;

namespace tev {

class ScanController;

// What a row dragged from the sensor table carries to the probe list: its slot number.
inline const QString kSlotMimeType = QStringLiteral("application/x-tevrf-slot");

// The grids of the main window: fixed 20-pixel rows, one cell at a time, nothing typed in.
QTableView* MakeGrid(QWidget* parent, QAbstractItemModel* model);

// "Start"/"Stop": starts or stops the scan, its caption and hint following the scan's state.
class ScanButton : public QPushButton {
public:
    ScanButton(ScanController& scan, QWidget* parent);

private:
    void showRunning(bool running);
};

// A box whose choice is written to the module at once: a wheel turned over it passes on to what
// lies beneath (the pointer crossing it on the way to the chart must not rewrite the module), and
// with its list closed no key steps it (each step would be a write: 1 to 4 by the arrow writes 2
// and 3 on the way). The operator opens the list (a click, Alt+Down, F4, Space) and chooses in it.
class ModuleComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace tev
