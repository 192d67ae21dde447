// Memory of a copy logging at the shortest scan period over a simulated day: the window with its
// log view shown scans the simulator with logging on, on a clock that runs 360 times faster (the
// day from 18:00 to 18:00 in four real minutes, midnight's log file included). The live heap is
// taken at each clock hour; the first figure is its growth from the first hour to the last (the
// chart's points of the day included). Since the scan itself runs at real speed, a day's worth of
// log lines at the same rate then goes through the same log and view; the second figure is the
// growth over those.
//   bench_log_memory [real seconds, default 240]
#include "base/clock.h"
#include "bench_window.h"
#include "support/scaled_clock.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEVRF_BENCH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TEVRF_BENCH_ASAN 1
#endif
#ifdef TEVRF_BENCH_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

constexpr double kScale = 360;
constexpr double kGoalMb = 4;

// Bytes in live heap blocks (under ASan its own count, without its quarantine).
double liveHeapMb() {
#ifdef TEVRF_BENCH_ASAN
    return double(__sanitizer_get_current_allocated_bytes()) / (1024.0 * 1024.0);
#else
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
#endif
}

} // namespace

int main(int argc, char** argv) {
    tev::bench::offscreenUnlessChosen();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(20, atoi(argv[1])) : 240;
    tev::test::ScaledClock clock(QDateTime(QDate(2026, 12, 15), QTime(18, 0, 0)), kScale);
    tev::Clock::setInstance(&clock);

    tev::bench::WindowOnSim copy({}, 0, "Connected=1\r\n", "[View]\r\nViewLog=1\r\n");
    if (!copy.ok()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    const QString logDir = copy.dir() + "/Log";

    double firstHour = -1, last = 0, peak = 0, rssFirst = 0, rssLast = 0;
    int hours = 0;
    double dayGrowth = 0;
    {
        tev::TFTEVRF& w = copy.window();
        int lastHour = -1;
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] {
            const int hour = clock.now().time().hour();
            if (hour == lastHour)
                return;
            lastHour = hour;
            ++hours;
            last = liveHeapMb();
            rssLast = tev::bench::residentMb();
            peak = std::max(peak, last);
            if (firstHour < 0 && hours == 2) {  // from the first full hour on: start-up is behind
                firstHour = last;
                rssFirst = rssLast;
            }
        });
        sample.start(100);
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const qint64 lines = w.session().log().lineCount();
        qint64 logBytes = 0;
        for (const QFileInfo& fi : QDir(logDir).entryInfoList(QDir::Files | QDir::Hidden))
            logBytes += fi.size();
        std::fprintf(stderr, "%d clock hours, %lld log lines (%.1f MB in %lld files), chart %zu points, resident %.1f -> %.1f MB\n",
                     hours, qlonglong(lines), double(logBytes) / 1e6,
                     qlonglong(QDir(logDir).entryList(QDir::Files).size()), w.session().chart().pointCount(),
                     rssFirst, rssLast);
        w.session().scan().StopScan();

        // The scan logs at real speed, so the clock's day above held only minutes of lines. The
        // rest of a day's worth at that rate goes through the same log and view, as the scan's
        // own lines over again.
        const QStringList scanLines = w.session().log().lines();
        const qint64 dayLines = qint64(double(lines) / seconds * 86400);
        QApplication::processEvents();
        const double before = liveHeapMb();
        for (qint64 i = 0; i < dayLines && !scanLines.isEmpty(); ++i) {
            w.session().Log(scanLines[int(i % scanLines.size())]);
            if (i % 2000 == 0)
                QApplication::processEvents();
        }
        QApplication::processEvents();
        dayGrowth = liveHeapMb() - before;
        qint64 bytes = 0;
        for (const QFileInfo& fi : QDir(logDir).entryInfoList(QDir::Files | QDir::Hidden))
            bytes += fi.size();
        std::fprintf(stderr, "a day's lines: %lld more (%.1f MB of log), resident now %.1f MB\n", qlonglong(dayLines),
                     double(bytes) / 1e6, tev::bench::residentMb());
    }
    tev::Clock::setInstance(nullptr);
    if (firstHour < 0) {
        std::fprintf(stderr, "the run was too short\n");
        return 1;
    }
    const double grown = last - firstHour;
    // The control: the resident memory at the first full hour; the figure is the live heap's growth.
    tev::bench::report("memory: one copy, period 0, logging, a clock day: heap growth", grown, kGoalMb, "MB",
                       "resident " + tev::bench::format(rssFirst, "MB", 0) + " -> " + tev::bench::format(rssLast, "MB", 0),
                       "fast clock, chart points included");
    tev::bench::report("memory: a day's log lines at that rate: heap growth", dayGrowth, kGoalMb, "MB", "",
                       "the scan's own lines again");
    return 0;
}
