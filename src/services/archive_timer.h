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

private:
    Work work_;
    std::atomic<int>& tickCount_;
    int CheckCountdown = 15;
    // The minute of the last periodic export, with its date: a "24 h" export runs every day.
    int LastExportMinute = -1;
    QDate LastExportDate;
    int LastMinute = 61;
    bool HourDone = false;
    bool MidnightDone = false;
    QDateTime lastTick_;
};

} // namespace tev
