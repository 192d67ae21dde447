#pragma once

#include "base/queued_calls.h"
#include "engine/comm_engine.h"
#include "engine/engine_ui.h"
#include "engine/lamps.h"
#include "engine/module_params.h"
#include "engine/scan_view.h"
#include "protocol/slot_reading.h"
#include "protocol/transactions.h"

#include <QObject>

#include <memory>

namespace tev {

class EventLog;
class Link;
class ModuleParamStore;
class TFSensor;
struct TCommSetup;
struct TView;

// Starting and stopping the scan, and the user-interface side of the communication thread: what
// the thread tells arrives here, queued, and is shown through the signals (the windows or the
// headless front end listen); what the operator changes is handed to the thread as a new plan or
// a new set of settings. Lives on the user-interface thread and never waits for the thread.
class ScanController : public QObject, public EngineUi {
    Q_OBJECT
public:
    // `readings` are written here, on this thread, as each probe slot is measured. `record` is the
    // operator's communication settings: handed to the thread at every start and change, and its
    // Connected follows the link's.
    ScanController(Link& link, TFSensor& sensors, ModuleParamStore& params, SlotReadings& readings, ScanView& tables,
                   EventLog& log, const TView& view, TCommSetup& record, QObject* parent = nullptr);
    ~ScanController() override;

    CommEngine& engine() { return engine_; }
    Lamps& lamps() { return lamps_; }
    // The scan's on/off state as the operator set it ("Stop" shown while true).
    bool running() const { return running_; }
    // A stop asked for whose thread has not ended yet (its stopped() is still to come).
    bool stopping() const { return stopping_; }

    void StartScan();
    // Returns at once; stopped() says when the thread has ended and the link is closed.
    void StopScan();
    // The thread ended as by StopScan, the operator's on/off state left as it is (the exit).
    void endThread();

    // The operator's choices the scan goes by, handed to the thread as a new plan: the "Sel"
    // boxes and the probe-slots-only view (planChanged after a change), the sensor-parameter
    // window on screen and the sensor table's current row.
    void planChanged();
    void setParamWindowShown(bool shown);
    void setCurrentSensorRow(int n);
    // The wood type box (item index 0..3): the one the 08 module's wood inputs are read with.
    int woodIndex() const { return engine_.woodIndex(); }
    void setWoodIndex(int index);
    // The operator's communication settings changed: the thread takes them between two steps.
    void commSetupChanged();

    // EngineUi (the thread's queued calls)
    void logLine(const QString& line) override;
    void setLinkPhase(LinkPhase phase) override;
    void setModuleLabel(const QString& text) override { emit moduleLabel(text); }
    void setParamMenuEnabled(bool on) override { emit paramMenuEnabled(on); }
    void moduleDetected(bool rf) override;
    void setWoodTypeIndex(int index) override;
    void refreshSensorRow(int n) override;
    void slotRead(int slot, const TSlotReading& reading, bool store) override;
    void showProbeRow(int n) override;
    void scanStopped(bool wasConnected) override;

signals:
    void runningChanged(bool running);  // the Start/Stop captions
    void linkPhaseChanged(tev::LinkPhase phase);
    void statusText(const QString& text);  // the link phase's text
    void moduleLabel(const QString& text);
    void paramMenuEnabled(bool on);
    void rfModuleDetected(bool rf);
    void woodIndexChanged(int index);
    // Slot n's reading was just taken into the readings (what the alarms watch).
    void readingStored(int slot);
    // The end of a stop: the thread has ended and the link is closed. `wasConnected`: the scan
    // held the link open until then.
    void stopped(bool wasConnected);

private:
    class EngineHost;
    void startThread();

    Link& link_;
    TFSensor& sensors_;
    const ModuleParamStore& params_;
    SlotReadings& readings_;
    ScanView& tables_;
    EventLog& log_;
    const TView& view_;
    TCommSetup& record_;
    Lamps lamps_;
    QueuedCalls toUi_;
    std::unique_ptr<EngineHost> engineHost_;
    Transactions engineTx_;
    CommEngine engine_;
    bool running_ = false;
    bool stopping_ = false;
    bool restartAfterStop_ = false;  // Start pressed while a stop was still ending
    bool paramWindowShown_ = false;
    int currentRow_ = 1;
    int woodShown_ = kDefaultWoodTypeIndex;  // the box's item as last told
};

} // namespace tev
