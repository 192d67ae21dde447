#pragma once

#include <QObject>

class QLabel;
class QProgressBar;
class QStatusBar;

namespace tev {

class LampWidget;
class ModuleCommands;
class ScanController;

// The status bar of the main window: the TX and RX lamps following the link's traffic, the module
// label `LID`, the status text `LCont` and the progress bar `PBComAction` of a running action.
class StatusPanel : public QObject {
    Q_OBJECT
public:
    StatusPanel(QStatusBar* bar, ScanController& scan, ModuleCommands& commands);

    void setStatusText(const QString& text);

    LampWidget* txLamp() const { return lampTx_; }
    LampWidget* rxLamp() const { return lampRx_; }
    QLabel* moduleLabel() const { return LID; }
    QLabel* statusLabel() const { return LCont; }
    QProgressBar* progressBar() const { return PBComAction; }

private:
    LampWidget* lampTx_ = nullptr;
    LampWidget* lampRx_ = nullptr;
    QLabel* LID = nullptr;
    QLabel* LCont = nullptr;
    QProgressBar* PBComAction = nullptr;
};

} // namespace tev
