#pragma once

#include "base/queued_calls.h"

#include <QObject>
#include <QTimer>

#include <atomic>

namespace tev {

// The TX and RX lamps: each frame sent or received lights its lamp for at least 100 ms after the
// last one. Marking is safe from any thread; the lamps change (and their signals fire) only when
// their state changes, on the thread this object lives in. A request and its answer come within
// milliseconds of each other, so the two lamps share one timer and go dark together once the
// later of them has had its time: one wake-up a slot instead of two for each lamp. The lit time is
// measured on the program's clock (Clock::steadyNow).
class Lamps : public QObject {
    Q_OBJECT
public:
    static constexpr int kLitMs = 100;
    explicit Lamps(QObject* parent = nullptr);

    void markTx() { mark(tx_); }
    void markRx() { mark(rx_); }
    bool txLit() const { return tx_.lit.load(); }
    bool rxLit() const { return rx_.lit.load(); }

signals:
    void txChanged(bool lit);
    void rxChanged(bool lit);

private:
    struct Lamp {
        std::atomic<qint64> lastMs{0};
        std::atomic<bool> lit{false};
    };
    void mark(Lamp& lamp);
    void check();
    void notify(Lamp& lamp, bool lit);
    static qint64 nowMs();

    QueuedCalls calls_{this};  // the lamps are marked on the engine's thread
    Lamp tx_;
    Lamp rx_;
    QTimer darkTimer_{this};
};

} // namespace tev
