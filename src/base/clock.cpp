/*
 * Holds the program's current clock, falling back to the system clock while none is installed, and
 * formats moments for the logs.
 */
#include "clock.h"

#include <atomic>

namespace tev {

namespace {
SystemClock systemClock;
std::atomic<Clock*> current{nullptr};
} // namespace

Clock& Clock::instance() {
    // Pairs with the release store in setInstance, so a thread that sees a new clock also sees it
    // fully constructed.
    Clock* c = current.load(std::memory_order_acquire);
    return c ? *c : systemClock;
}

void Clock::setInstance(Clock* clock) { current.store(clock, std::memory_order_release); }

QString DateText(const QDateTime& t) { return t.toString(QStringLiteral("dd.MM.yyyy")); }
QString TimeText(const QDateTime& t) { return t.toString(QStringLiteral("hh:mm:ss")); }

} // namespace tev
