/*
 * Runs the archive work from a timer tick: every sixteenth tick compares the clock with markers of
 * what was done last, so that a minute or hour met by several checks is written once.
 */
#include "archive_timer.h"

#include "base/clock.h"

namespace tev {

void ArchiveTimer::reset() {
    CheckCountdown = 15;
    LastExportMinute = -1;
    LastExportDate = QDate();
    // No real minute, so the first check that passes the condition writes at once.
    LastMinute = 61;
    HourDone = false;
    MidnightDone = false;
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
    // No marker has moved yet: work still due is tried again sixteen ticks later.
    if (!work_.condition())
        return;
    const int period = work_.periodMinutes();
    const int t = h * 60 + m;
    // With a period of 1440, t is 0 at each export; only the date tells two days apart.
    if (period > 0 && t % period == 0 && (t != LastExportMinute || clock.date() != LastExportDate)) {
        LastExportMinute = t;
        LastExportDate = clock.date();
        work_.exportTable(clock);
    }
    if (m != LastMinute) {
        LastMinute = m;
        if (work_.dailyArchive())
            work_.writeDaily(clock);
        work_.addChartPoints(clock);
    }
    if (m == 0) {
        if (!HourDone) {
            work_.writeYear(clock);
            HourDone = true;
        }
    } else {
        // A check outside minute 0 rearms the flag for the next full hour.
        HourDone = false;
    }
    if (h == 0 && m == 0) {
        if (!MidnightDone) {
            work_.writeLogFile(clock);
            MidnightDone = true;
        }
    } else {
        MidnightDone = false;
    }
}

} // namespace tev
