#pragma once

#include "base/clock.h"

#include <QElapsedTimer>

#include <cmath>

namespace tev::test {

// A clock that starts at a given moment and runs `scale` times faster than real time; the
// program's one-second timers tick `scale` times as often with it.
class ScaledClock final : public Clock {
public:
    ScaledClock(QDateTime start, double scale) : start_(std::move(start)), scale_(scale) { timer_.start(); }
    QDateTime now() const override { return start_.addMSecs(qint64(double(timer_.nsecsElapsed()) / 1e6 * scale_)); }
    qint64 realMs(qint64 clockMs) const override { return std::llround(double(clockMs) / scale_); }

private:
    const QDateTime start_;
    const double scale_;
    QElapsedTimer timer_;
};

} // namespace tev::test
