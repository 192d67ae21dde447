#include "clock.h"

#include <atomic>
#include <chrono>

namespace tev {

namespace {
SystemClock systemClock;
std::atomic<Clock*> current{nullptr};
} // namespace

Clock& Clock::instance() {
    Clock* c = current.load(std::memory_order_acquire);
    return c ? *c : systemClock;
}

void Clock::setInstance(Clock* clock) { current.store(clock, std::memory_order_release); }

qint64 Clock::steadyMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString DateText(const QDateTime& t) { return t.toString(QStringLiteral("dd.MM.yyyy")); }
QString TimeText(const QDateTime& t) { return t.toString(QStringLiteral("hh:mm:ss")); }

} // namespace tev
