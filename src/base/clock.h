#pragma once

#include <QDateTime>

#include <chrono>
#include <mutex>

namespace tev {

// The one source of the time of day. Everything that reads the clock goes through Clock::instance(),
// so tests can put the program at minute 0, midnight or the mail hour without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;  // local time
    // How many real milliseconds a span of `clockMs` on this clock lasts, so a timer meant to tick
    // once a second keeps ticking once a clock second on a clock that runs fast.
    virtual qint64 realMs(qint64 clockMs) const { return clockMs; }
    // Monotonic time, for the waits on a line (a read window, a write's time-out) and a lamp's lit
    // time: real time unless a test moves it.
    virtual std::chrono::steady_clock::time_point steadyNow() const { return std::chrono::steady_clock::now(); }

    static Clock& instance();
    // Installs `clock` (not owned) as the program's clock; nullptr restores the system clock.
    static void setInstance(Clock* clock);
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

// A clock that only moves when told to. Safe to read from any thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start) : now_(std::move(start)) {}
    QDateTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(const QDateTime& t) {
        std::lock_guard lock(mutex_);
        now_ = t;
    }
    void advanceMs(qint64 ms) {
        std::lock_guard lock(mutex_);
        now_ = now_.addMSecs(ms);
    }

private:
    mutable std::mutex mutex_;
    QDateTime now_;
};

// The two text forms of a moment that the log lines use: "dd.MM.yyyy" and "hh:mm:ss".
QString DateText(const QDateTime& t);
QString TimeText(const QDateTime& t);

} // namespace tev
