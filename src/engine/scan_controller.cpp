#include "scan_controller.h"

#include "base/event_log.h"
#include "base/records.h"
#include "engine/module_params.h"
#include "link/link_control.h"

namespace tev {

// Transactions run by the communication thread: lamps, and lines posted to the log's thread in
// their order with the thread's own.
class ScanController::EngineHost : public TransactionHost {
public:
    explicit EngineHost(ScanController& c) : c_(c) {}
    void log(const QString& line) override {
        c_.toUi_.post([this, line] { c_.log_.Log(line); });
    }
    void markTx() override { c_.lamps_.markTx(); }
    void markRx() override { c_.lamps_.markRx(); }

private:
    ScanController& c_;
};

ScanController::ScanController(Link& link, TFSensor& sensors, ModuleParamStore& params, SlotReadings& readings,
                               ScanView& tables, EventLog& log, const TView& view, TCommSetup& record, QObject* parent)
    : QObject(parent), link_(link), sensors_(sensors), params_(params), readings_(readings), tables_(tables), log_(log),
      view_(view), record_(record), engineHost_(std::make_unique<EngineHost>(*this)),
      engineTx_(link, sensors, *engineHost_), engine_(link, engineTx_, sensors, params, *this, toUi_, &record.Connected) {}

// The engine's own end (a running step finished, the link closed) is waited for by its destructor.
ScanController::~ScanController() = default;

void ScanController::StartScan() {
    running_ = true;
    emit runningChanged(true);
    emit paramMenuEnabled(true);
    emit moduleLabel(QStringLiteral("ID"));
    commSetupChanged();
    planChanged();
    // The thread of the last stop is still closing the link: this start follows its end.
    if (stopping_) {
        restartAfterStop_ = true;
        return;
    }
    startThread();
}

void ScanController::startThread() {
    engine_.CommFailure = true;
    engine_.ScanSlot = kPassEndSlot;
    engine_.PollRequest = RequestScan;
    engine_.activate();
}

void ScanController::StopScan() {
    running_ = false;
    restartAfterStop_ = false;
    emit runningChanged(false);
    emit paramMenuEnabled(true);
    endThread();
}

void ScanController::endThread() {
    restartAfterStop_ = false;
    // A stop already on its way ends with its own stopped().
    if (stopping_)
        return;
    stopping_ = true;
    engine_.requestStop();
}

void ScanController::scanStopped(bool wasConnected) {
    engine_.join();
    stopping_ = false;
    if (restartAfterStop_) {
        restartAfterStop_ = false;
        startThread();
    }
    emit stopped(wasConnected);
}

void ScanController::planChanged() {
    ScanPlan plan;
    for (int n = 1; n <= kSensorSlots; ++n)
        plan.selected[size_t(n)] = tables_.Selected(n);
    plan.probeSlotsOnly = view_.ViewAssign;
    plan.shownSlot = paramWindowShown_ ? currentRow_ : 0;
    engine_.setPlan(plan);
}

void ScanController::setParamWindowShown(bool shown) {
    paramWindowShown_ = shown;
    planChanged();
}

void ScanController::setCurrentSensorRow(int n) {
    currentRow_ = n;
    if (paramWindowShown_)
        planChanged();
}

void ScanController::commSetupChanged() { engine_.setCommSetup(record_); }

void ScanController::logLine(const QString& line) { log_.Log(line); }

void ScanController::setLinkPhase(LinkPhase phase) {
    emit linkPhaseChanged(phase);
    emit statusText(LinkPhaseText(phase));
}

void ScanController::moduleDetected(bool rf) {
    tables_.SetMeasureTitles(rf);
    emit rfModuleDetected(rf);
    for (TSlotReading& r : readings_)
        r.Status = ReadingStatus::None;
    tables_.ClearMeasureGrid();
}

void ScanController::setWoodIndex(int index) {
    woodShown_ = index;
    engine_.setWoodIndex(index);
}

void ScanController::setWoodTypeIndex(int index) {
    if (index < 0 || index > 3 || index == woodShown_)
        return;
    woodShown_ = index;
    emit woodIndexChanged(index);
}

void ScanController::refreshSensorRow(int n) { tables_.RefreshSensorRow(n); }

void ScanController::slotRead(int slot, const TSlotReading& reading, bool store) {
    if (store && slot >= 1 && slot <= kProbeSlots)
        readings_[size_t(slot)] = reading;
    tables_.RefreshMeasureRow(slot);
    if (store)
        emit readingStored(slot);
}

void ScanController::showProbeRow(int n) { tables_.ShowProbeRow(n); }

} // namespace tev
