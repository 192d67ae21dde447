#include "lamps.h"

#include "base/clock.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace tev {

Lamps::Lamps(QObject* parent) : QObject(parent) {
    darkTimer_.setSingleShot(true);
    darkTimer_.setTimerType(Qt::PreciseTimer);
    connect(&darkTimer_, &QTimer::timeout, this, &Lamps::check);
}

qint64 Lamps::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().steadyNow().time_since_epoch())
        .count();
}

void Lamps::notify(Lamp& lamp, bool lit) {
    if (&lamp == &tx_)
        emit txChanged(lit);
    else
        emit rxChanged(lit);
}

void Lamps::mark(Lamp& lamp) {
    lamp.lastMs.store(nowMs());
    if (lamp.lit.exchange(true))
        return;
    calls_.post([this, &lamp] {
        notify(lamp, true);
        if (!darkTimer_.isActive())
            darkTimer_.start(kLitMs);
    });
}

void Lamps::check() {
    const std::array<Lamp*, 2> lamps{&tx_, &rx_};
    std::array<bool, 2> wasLit{};
    std::array<qint64, 2> seen{};
    const qint64 now = nowMs();
    qint64 left = 0;
    for (size_t i = 0; i < lamps.size(); ++i) {
        wasLit[i] = lamps[i]->lit.load();
        seen[i] = lamps[i]->lastMs.load();
        // With marks 30 ms and 80 ms old the remainders are 70 and 20, so the timer runs 70 ms
        // more.
        if (wasLit[i])
            left = std::max(left, kLitMs - (now - seen[i]));
    }
    if (left > 0) {
        darkTimer_.start(int(left));
        return;
    }
    bool again = false;
    for (size_t i = 0; i < lamps.size(); ++i) {
        if (!wasLit[i])
            continue;
        Lamp& lamp = *lamps[i];
        lamp.lit.store(false);
        // A frame marked between the look at the time and going dark lights the lamp again.
        if (lamp.lastMs.load() != seen[i] && !lamp.lit.exchange(true)) {
            again = true;
            continue;
        }
        notify(lamp, false);
    }
    if (again && !darkTimer_.isActive())
        darkTimer_.start(kLitMs);
}

} // namespace tev
