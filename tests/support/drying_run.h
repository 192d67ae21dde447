#pragma once

#include "base/clock.h"
#include "protocol/frame.h"
#include "protocol/sensor_store.h"
#include "protocol/slot_reading.h"
#include "protocol/transactions.h"
#include "services/alarm_engine.h"
#include "sim_module.h"

namespace tev {

constexpr qint64 kMinuteMs = 60'000;

// The simulator's drying run on the injected clock: every slot read through the module's own
// answers, decoded into a sensor store and converted as the scan converts them.
class DryingRun {
public:
    explicit DryingRun(ManualClock& clock, sim::ModuleOptions o = {})
        : clock_(clock), start_(clock.now()), module_(o, [this] { return start_.msecsTo(clock_.now()); }) {
        for (int n = 1; n <= kProbeSlots; ++n)
            decode(n, CmdReadProbe, [&](const uint8_t* p) { sensors_.DecodeProbe(n, p); });
    }
    TSlotReading read(int n) {
        decode(n, CmdReadState, [&](const uint8_t* p) { sensors_.DecodeState(n, p); });
        decode(n, CmdReadValues, [&](const uint8_t* p) { sensors_.DecodeValues(n, p); });
        const auto [s, v] = sensors_.snapshot(n);
        return ConvertReading(n, v, s, sensors_.withLock([n](const TFSensor& st) { return st.Probes(n).Kind; }), true, 0);
    }
    // Advances the clock by `stepMs` up to `untilMs` after the start, feeding every slot's reading.
    void run(AlarmEngine& engine, qint64 untilMs, qint64 stepMs = kMinuteMs) {
        while (start_.msecsTo(clock_.now()) < untilMs) {
            clock_.advanceMs(stepMs);
            engine.linkState(true, true, clock_.now());
            for (int n = 1; n <= kProbeSlots; ++n)
                engine.reading(n, read(n), clock_.now());
            engine.tick(clock_.now());
        }
    }
    const sim::Module& module() const { return module_; }
    QDateTime start() const { return start_; }

private:
    template <class Decode> void decode(int n, uint8_t cmd, Decode d) {
        const TFrameBuffer answer = module_.handle(BuildRequest(cmd, uint8_t(n - 1)));
        sensors_.withLock([&](TFSensor&) { d(answer.Data.data() + 2); });
    }
    ManualClock& clock_;
    QDateTime start_;
    sim::Module module_;
    TFSensor sensors_;
};

} // namespace tev
