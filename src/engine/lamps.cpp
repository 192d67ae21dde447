#include "lamps.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>

namespace tev {

qint64 Lamps::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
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
    QMetaObject::invokeMethod(
        this,
        [this, &lamp] {
            notify(lamp, true);
            QTimer::singleShot(kLitMs, this, [this, &lamp] { check(lamp); });
        },
        Qt::QueuedConnection);
}

void Lamps::check(Lamp& lamp) {
    const qint64 seen = lamp.lastMs.load();
    const qint64 left = kLitMs - (nowMs() - seen);
    if (left > 0) {
        QTimer::singleShot(int(left), this, [this, &lamp] { check(lamp); });
        return;
    }
    lamp.lit.store(false);
    // A frame marked between the look at the time and going dark lights the lamp again.
    if (lamp.lastMs.load() != seen && !lamp.lit.exchange(true)) {
        QTimer::singleShot(kLitMs, this, [this, &lamp] { check(lamp); });
        return;
    }
    notify(lamp, false);
}

} // namespace tev
