#pragma once

#include <QDateTime>

#include <atomic>
#include <functional>

namespace tev {

// Everything that happens on the clock, checked every 16th tick of a one-second timer while the
// scan is running and healthy: the periodic export, the minute's daily line and chart points,
// the hourly yearly line and the midnight log file.
class ArchiveTimer {
public:
    struct Work {
        std::function<bool()> condition;       // the archiving condition
        std::function<int()> periodMinutes;
        std::function<bool()> dailyArchive;    // Options.DnevnaArhiva
        // The minute's work is stamped with the moment that was checked, so a line can never carry
        // the next minute's time (which would leave one minute without and the next with two).
        std::function<void(const QDateTime&)> exportTable;     // MSaveToExcelClick
        std::function<void(const QDateTime&)> writeDaily;
        std::function<void(const QDateTime&)> addChartPoints;
        std::function<void(const QDateTime&)> writeYear;
        std::function<void(const QDateTime&)> writeLogFile;
        std::function<void()> everyTick;       // the thickness box's countdown
    };
    ArchiveTimer(Work work, std::atomic<int>& tickCount) : work_(std::move(work)), tickCount_(tickCount) {}

    void TimerArhivTimer();
    void reset();  // start-up state
    // The clock as the last tick read it: what the tick's check, if it ran, was made against.
    const QDateTime& lastTick() const { return lastTick_; }

    // A step of the clock back by more than this is taken as a clock set right, not as a repeat
    // of slots already done: the work goes on from the new time.
    static constexpr qint64 kLongestRepeatMinutes = 24 * 60;

private:
    // Whether the local calendar slot `slot` (a count of minutes, hours or days of the local
    // calendar) is new after `last`; then it becomes the last.
    static bool newSlot(qint64 slot, qint64& last, qint64 perDay);

    Work work_;
    std::atomic<int>& tickCount_;
    int CheckCountdown = 15;
    // The last local calendar slot of each kind of work done. A clock step back or the repeated
    // hour of the autumn change shows slots done already: they are not done twice (two yearly
    // "02:00" lines, two midnight log files). A slot the clock never shows (the spring change, a
    // step forward) is skipped, as a minute without the archiving condition is.
    qint64 LastExportSlot = -1;   // local minute of the last periodic export
    qint64 LastMinuteSlot = -1;   // local minute of the last daily line and chart points
    qint64 LastHourSlot = -1;     // local hour of the last yearly line
    qint64 LastMidnightSlot = -1; // local day of the last midnight log file
    QDateTime lastTick_;
};

} // namespace tev
