#pragma once

#include "engine/comm_engine.h"
#include "engine/engine_ui.h"
#include "engine/lamps.h"
#include "engine/module_params.h"
#include "engine/scan_view.h"
#include "protocol/slot_reading.h"
#include "protocol/transactions.h"

#include <QObject>

#include <atomic>

namespace tev {

class EventLog;
class Link;
class ModuleParamStore;
class TFSensor;
struct TView;

// Slot n's reading from the sensor store, as the module's kind and compensation make it.
TSlotReading ReadingOfSlot(const TFSensor& sensors, const ModuleParamStore& params, int n);

// Starting and stopping the scan, and the user-interface side of the communication thread. Lives on the user-interface thread; the windows (or the
// headless front end) show what its signals say.
class ScanController : public QObject, public EngineUi {
    Q_OBJECT
public:
    // `readings` are written here, on this thread, as each probe slot is measured.
    ScanController(Link& link, TFSensor& sensors, ModuleParamStore& params, SlotReadings& readings, ScanView& tables,
                   EventLog& log, const TView& view, QObject* parent = nullptr);
    ~ScanController() override;

    CommEngine& engine() { return engine_; }
    Lamps& lamps() { return lamps_; }
    bool running() const { return running_; }

    void StartScan();
    void StopScan();

    // The scan paused and the link held from this thread; pairs with resume (nested pairs allowed).
    void pause() { engine_.PausePolling(pump()); }
    void resume() { engine_.ResumePolling(); }

    // Set by the window: the sensor-parameter window is on screen, and the sensor table's row.
    void setParamWindowShown(bool shown) { paramWindowShown_ = shown; }
    void setCurrentSensorRow(int n) { currentRow_ = n; }
    // The wood type box (item index 0..3), as the window shows it.
    int woodIndex() const { return woodIndex_; }
    void setWoodIndex(int index) { woodIndex_ = index; }

    static std::function<void()> pump();

    // EngineUi
    void logLine(const QString& line) override;
    void setStatusText(const QString& text) override { emit statusText(text); }
    void setModuleLabel(const QString& text) override { emit moduleLabel(text); }
    void setParamMenuEnabled(bool on) override { emit paramMenuEnabled(on); }
    void moduleDetected(bool rf) override;
    int woodTypeIndex() override { return woodIndex_; }
    void setWoodTypeIndex(int index) override;
    bool chooseSlot(int start, int& slot) override;
    void refreshSensorRow(int n) override;
    void storeAndShowReading(int slot, bool store) override;
    void showProbeRow(int n) override;

signals:
    void runningChanged(bool running);  // the Start/Stop captions
    void statusText(const QString& text);
    void moduleLabel(const QString& text);
    void paramMenuEnabled(bool on);
    void rfModuleDetected(bool rf);
    void woodIndexChanged(int index);

private:
    class EngineHost;

    Link& link_;
    TFSensor& sensors_;
    const ModuleParamStore& params_;
    SlotReadings& readings_;
    ScanView& tables_;
    EventLog& log_;
    const TView& view_;
    Lamps lamps_;
    UiCall uiCall_;
    std::unique_ptr<EngineHost> engineHost_;
    Transactions engineTx_;
    CommEngine engine_;
    bool running_ = false;
    bool paramWindowShown_ = false;
    int currentRow_ = 1;
    int woodIndex_ = kDefaultWoodTypeIndex;
};

} // namespace tev
