// The headless program on a clock that runs fast, for the fault soak and for the web page's chart
// (a day of chart points in minutes). Besides the program's own work it notes, on every tick of the
// archive timer, whether the archiving condition held, and once an hour how much heap is in use;
// all of it goes to a file when the program ends. Its web server, as the program's, runs when the
// options or "--web ADDRESS:PORT" say so.
//
// TEVRF_SOAK_START (ISO local time), TEVRF_SOAK_SCALE (clock speed), TEVRF_SOAK_STATS (the file).
#include "app/headless.h"
#include "session/session.h"
#include "base/atomic_file.h"
#include "support/scaled_clock.h"
#include "web/web_service.h"

#include <QCoreApplication>
#include <QTimer>

#include <malloc.h>
#include <map>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEVRF_SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TEVRF_SOAK_ASAN 1
#endif
#ifdef TEVRF_SOAK_ASAN
// From the sanitizer's runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes in live heap blocks: the sanitizer's own count under ASan (its quarantine is not counted).
size_t liveHeapBytes() {
#ifdef TEVRF_SOAK_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct Minute {
    int samples = 0;
    bool allHeld = true;
};

struct Recorder {
    std::map<qint64, Minute> minutes;
    QByteArray heap;
    qint64 lastMinute = -1;

    // Each sample belongs to the minute the timer's own tick read, not to a later reading of the
    // clock: on a fast clock the two can fall on either side of a minute's edge.
    void sample(tev::Session& s, const QDateTime& now) {
        const qint64 minute = now.toSecsSinceEpoch() / 60;
        Minute& m = minutes[minute];
        ++m.samples;
        m.allHeld = m.allHeld && s.ArchivingCondition();
        if (minute != lastMinute && now.time().minute() == 30)
            heap += "heap " + QByteArray::number(minute) + ' ' + QByteArray::number(qulonglong(liveHeapBytes())) +
                    ' ' + QByteArray::number(qulonglong(s.chart().pointCount())) + '\n';
        lastMinute = minute;
    }

    void write(const tev::Session& s, const QString& path) const {
        QByteArray out = heap;
        for (const auto& [minute, m] : minutes)
            out += "minute " + QByteArray::number(minute) + ' ' + QByteArray::number(m.samples) + ' ' +
                   (m.allHeld ? "1" : "0") + '\n';
        for (int series = 0; series < tev::kChartSeries; ++series)
            out += "series " + QByteArray::number(series) + ' ' +
                   QByteArray::number(qulonglong(s.chart().series(series).size())) + '\n';
        for (const tev::ChartPoint& p : s.chart().series(0))
            out += "chart " + QByteArray::number(qint64(p.x) / 60) + '\n';
        // The program's own witness of two transactions on the line at once.
        out += "link-overlaps " + QByteArray::number(s.link().overlaps()) + '\n';
        tev::writeFileAtomically(path, out);
    }
};

} // namespace

int main(int argc, char** argv) {
    const QDateTime start = QDateTime::fromString(qEnvironmentVariable("TEVRF_SOAK_START"), Qt::ISODate);
    const double scale = qEnvironmentVariable("TEVRF_SOAK_SCALE", "1").toDouble();
    const QString stats = qEnvironmentVariable("TEVRF_SOAK_STATS");
    tev::test::ScaledClock clock(start.isValid() ? start : QDateTime::currentDateTime(), scale > 0 ? scale : 1);
    tev::Clock::setInstance(&clock);
    Recorder recorder;
    const int rc = tev::RunHeadless(argc, argv, 1, [&](tev::Session& s) {
        // Each sample follows the timer's check.
        QObject::connect(&s, &tev::Session::archiveTicked, &s, [&recorder, &s](const QDateTime& at) { recorder.sample(s, at); });
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&recorder, &s, stats] {
            if (!stats.isEmpty())
                recorder.write(s, stats);
        });
        tev::AttachWebService(s, QCoreApplication::arguments());
    });
    tev::Clock::setInstance(nullptr);
    return rc;
}
