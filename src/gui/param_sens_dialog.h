#pragma once

#include "protocol/sensor_store.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class QWidget;

namespace tev {

class EventLog;
class ModuleCommands;
enum class CommandPhase;

// "Parametri senzora": one sensor's 21-word parameter block, the requests that move it between
// the module and the sensor, and ".par" files.
class TFParamSens : public QDialog {
    Q_OBJECT
public:
    TFParamSens(ModuleCommands& commands, TFSensor& sensors, EventLog& log, QWidget* parent = nullptr);

    // Opening for slot n (the caller shows it modally afterwards). A folder that was never saved, or
    // is gone, is the working folder.
    void prepare(int n, const QString& openFolder, const QString& saveFolder, const QString& workingDir);
    QString openFolder() const { return OpenFolder; }
    QString saveFolder() const { return SaveFolder; }
    // File dialogs can be replaced (tests): they get the start folder and proposed name.
    void setFilePickers(std::function<QString(const QString&, const QString&)> open,
                        std::function<QString(const QString&, const QString&)> save) {
        pickOpen_ = std::move(open);
        pickSave_ = std::move(save);
    }

    // Message boxes go through here (tests collect them).
    void setMessageSink(std::function<void(const QString&)> sink) { message_ = std::move(sink); }

    void FormShow();
    void BReLoadPClick();
    void BLoadPClick();
    void BSavePClick();
    void BReqSavePClick();
    void BLoadFClick();
    void BSaveFClick();
    void ButtonStopClick();
    void TimerWaitParamTimer();

    int prompt() const { return Prompt; }
    bool waitPanelShown() const;
    QStringList labels() const;
    QStringList values() const;
    void setValue(int row, const QString& text);  // 1-based
    QPushButton* button(int i) const;  // 0 BReLoadP, 1 BLoadP, 2 BSaveP, 3 BReqSaveP
    QPushButton* stopButton() const { return ButtonStop; }
    QLabel* indicator(int i) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill();
    void showWaitPanel();
    // `then` runs when the action this dialog started has ended (nothing when it did not start).
    // `what` names the action in a failure's message.
    void started(bool ok, const QString& what, std::function<void()> then);
    void onJobStatus(bool ok, int status, int progress);
    // Whether this sensor's block was read from the module in this run (for the sensor now in the
    // slot): only then is the hidden word 20 known and "Upis" offered.
    bool blockRead() const;
    // The one place that decides which buttons are offered.
    void updateButtons();

    ModuleCommands& commands_;
    bool mine_ = false;  // the running action is this dialog's
    std::function<void()> then_;
    QString what_;
    bool failed_ = false;  // the running action of this dialog reported a failure
    TFSensor& sensors_;
    EventLog& log_;
    int Sensor = 1;
    int Kind = 4;
    std::array<uint8_t, 4> SN{};
    TParamBlock ParamBlock{};
    // Per slot, the serial number of the sensor whose block was read from the module.
    std::array<std::optional<std::array<uint8_t, 4>>, kSensorSlots + 1> readFor_{};
    QString OpenFolder, SaveFolder;
    int Prompt = 1;
    bool StopRequested = false;
    uint16_t PollCount = 0;
    bool blinkOn_ = false;
    std::function<QString(const QString&, const QString&)> pickOpen_, pickSave_;
    std::function<void(const QString&)> message_;

    QTableWidget* ParamList;
    QPushButton *BReLoadP, *BLoadP, *BSaveP, *BReqSaveP, *BLoadF, *BSaveF, *ButtonStop;
    QWidget* PanelState;
    QLabel *PSenz1, *PSenz2, *PSenz3;
    QTimer* TimerWaitParam;
};

} // namespace tev
