#include "archive_timer.h"

#include "base/clock.h"

namespace tev {

void ArchiveTimer::reset() {
    CheckCountdown = 15;
    LastExportSlot = -1;
    LastMinuteSlot = -1;
    LastHourSlot = -1;
    LastMidnightSlot = -1;
}

bool ArchiveTimer::newSlot(qint64 slot, qint64& last, qint64 perDay) {
    const qint64 longest = kLongestRepeatMinutes * perDay / (24 * 60);
    if (last >= 0 && slot <= last && last - slot <= longest)
        return false;
    last = slot;
    return true;
}

void ArchiveTimer::TimerArhivTimer() {
    ++tickCount_;
    lastTick_ = Clock::instance().now();
    if (work_.everyTick)
        work_.everyTick();
    if (CheckCountdown > 0) {
        --CheckCountdown;
        return;
    }
    CheckCountdown = 15;
    const QDateTime& clock = lastTick_;
    const QTime now = clock.time();
    const int h = now.hour();
    const int m = now.minute();
    if (!work_.condition())
        return;
    // The slots of the local calendar: what the files' dates and times name.
    const qint64 day = clock.date().toJulianDay();
    const qint64 hour = day * 24 + h;
    const qint64 minute = hour * 60 + m;
    const int period = work_.periodMinutes();
    const int t = h * 60 + m;
    if (period > 0 && t % period == 0 && newSlot(minute, LastExportSlot, 24 * 60))
        work_.exportTable(clock);
    if (newSlot(minute, LastMinuteSlot, 24 * 60)) {
        if (work_.dailyArchive())
            work_.writeDaily(clock);
        work_.addChartPoints(clock);
    }
    if (m == 0 && newSlot(hour, LastHourSlot, 24))
        work_.writeYear(clock);
    if (h == 0 && m == 0 && newSlot(day, LastMidnightSlot, 1))
        work_.writeLogFile(clock);
}

} // namespace tev
