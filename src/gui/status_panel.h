#pragma once

#include <QObject>

class QLabel;
class QProgressBar;
class QStatusBar;
class QWidget;

namespace tev {

class LampWidget;
class ModuleCommands;
class ScanController;

// The status bar of the main window: the TX and RX lamps following the link's traffic, the module
// label `LID`, the status text `LCont` and the progress bar `PBComAction` of a running action; the
// alarm lamp, when given, after the RX lamp.
class StatusPanel : public QObject {
    Q_OBJECT
public:
    StatusPanel(QStatusBar* bar, ScanController& scan, ModuleCommands& commands, QWidget* alarmLamp = nullptr);

    void setStatusText(const QString& text);
    // A failure the operator must see (a transfer, an export): shown until the next action starts.
    void showNotice(const QString& text);
    QLabel* noticeLabel() const { return LNotice; }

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
    QLabel* LNotice = nullptr;
    QProgressBar* PBComAction = nullptr;
};

} // namespace tev
