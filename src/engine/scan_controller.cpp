#include "scan_controller.h"

#include "base/event_log.h"
#include "link/link_control.h"
#include "engine/module_params.h"
#include "base/records.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tev {

// Transactions run by the communication thread: lamps only; lines reach the log through the
// thread's own waiting calls.
class ScanController::EngineHost : public TransactionHost {
public:
    explicit EngineHost(ScanController& c) : c_(c) {}
    void log(const QString& line) override {
        // `line` can be captured by reference because run() returns only after the function has
        // finished.
        c_.uiCall_.run([this, &line] { c_.log_.Log(line); });
    }
    void markTx() override { c_.lamps_.markTx(); }
    void markRx() override { c_.lamps_.markRx(); }

private:
    ScanController& c_;
};

TSlotReading ReadingOfSlot(const TFSensor& sensors, const ModuleParamStore& params, int n) {
    const auto [s, v] = sensors.snapshot(n);
    const uint8_t probeKind = sensors.withLock([n](const TFSensor& store) { return store.Probes(n).Kind; });
    // The parameter holds hundredths of a degree and the division leaves tenths, cut toward zero:
    // 255 gives 25 and -255 gives -25.
    const auto compensation = int16_t(params.value(kParamRowCompensation) / 10);
    return ConvertReading(n, v, s, probeKind, params.IsRFModule(), compensation);
}

ScanController::ScanController(Link& link, TFSensor& sensors, ModuleParamStore& params, SlotReadings& readings,
                               ScanView& tables, EventLog& log, const TView& view, QObject* parent)
    : QObject(parent), link_(link), sensors_(sensors), params_(params), readings_(readings), tables_(tables), log_(log), view_(view),
      engineHost_(std::make_unique<EngineHost>(*this)), engineTx_(link, sensors, *engineHost_), engine_(link, engineTx_, sensors, params, *this, uiCall_) {}

ScanController::~ScanController() {
    if (engine_.active())
        engine_.deactivate(pump());
}

std::function<void()> ScanController::pump() {
    return [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
}

void ScanController::StartScan() {
    running_ = true;
    emit runningChanged(true);
    emit paramMenuEnabled(true);
    emit moduleLabel(QStringLiteral("ID"));
    engine_.CommFailure = true;
    engine_.ScanSlot = kPassEndSlot;
    engine_.PollRequest = RequestScan;
    engine_.activate();
}

void ScanController::StopScan() {
    running_ = false;
    emit runningChanged(false);
    emit paramMenuEnabled(true);
    engine_.WaitForReady(pump());
    engine_.PollRequest = RequestStop;
    {
        const LinkHold hold(engine_, pump());
        link_.settings().Connected = !link_.LinkClose().ok();
    }
    if (engine_.active())
        engine_.deactivate(pump());
    engine_.PollState = Idle;
}

void ScanController::logLine(const QString& line) { log_.Log(line); }

void ScanController::moduleDetected(bool rf) {
    tables_.SetMeasureTitles(rf);
    emit rfModuleDetected(rf);
    for (TSlotReading& r : readings_)
        r.Status = ReadingStatus::None;
    tables_.ClearMeasureGrid();
}

void ScanController::setWoodTypeIndex(int index) {
    if (index < 0 || index > 3 || index == woodIndex_)
        return;
    woodIndex_ = index;
    emit woodIndexChanged(index);
}

bool ScanController::chooseSlot(int start, int& slot) {
    if (paramWindowShown_) {
        slot = currentRow_;
        return true;
    }
    const bool only14 = view_.ViewAssign;
    const int limit = only14 ? kProbeSlots : kSensorSlots;
    slot = start;
    // Selected() is tested before the comparison with `start`, so a walk that comes round can
    // still take `start` itself: with slot 3 alone chosen and a start of 3, it returns 3. `limit`
    // ends the walk if it does not come back to `start`.
    for (int tries = 0; tries < limit; ++tries) {
        slot = sensors_.withLock([&](TFSensor& store) { return store.NextSlot(slot, false, only14); });
        if (tables_.Selected(slot))
            return true;
        if (slot == start)
            break;
    }
    return false;
}

void ScanController::refreshSensorRow(int n) { tables_.RefreshSensorRow(n); }

void ScanController::storeAndShowReading(int slot, bool store) {
    if (store && slot >= 1 && slot <= kProbeSlots)
        readings_[size_t(slot)] = ReadingOfSlot(sensors_, params_, slot);
    tables_.RefreshMeasureRow(slot);
    if (store)
        emit readingStored(slot);
}

void ScanController::showProbeRow(int n) { tables_.ShowProbeRow(n); }

} // namespace tev
