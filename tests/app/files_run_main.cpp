// The headless program's start-up, one scan pass and its exit on a clock that only moves between
// archive timer ticks, so that two runs on different systems write the same archive, export, log and
// settings files: the same moments, the same readings, the same lines.
//
// The scan runs as it always does (detection, the probe list, every selected slot) while the clock
// stands at the start moment. When the pass is over and the thread rests in its idle point, it rests
// there for good: no more transactions, so the log holds exactly the pass. Then the archive timer
// starts and the clock moves one second per tick (a tick takes a few real milliseconds) through the
// given span, and the exit sequence runs.
//
// TEVRF_FILES_START (ISO local time), TEVRF_FILES_SECONDS (the span the archive timer covers).
#include "app/headless.h"
#include "base/clock.h"
#include "engine/comm_engine.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// The start moment until told to move; a clock second lasts a few real milliseconds, so the
// one-second timers tick that often.
class SteppedClock final : public tev::Clock {
public:
    explicit SteppedClock(QDateTime start) : now_(std::move(start)) {}
    QDateTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    qint64 realMs(qint64 clockMs) const override { return std::max<qint64>(1, clockMs / kRealPerClock); }
    void advanceMs(qint64 ms) {
        std::lock_guard lock(mutex_);
        now_ = now_.addMSecs(ms);
    }

private:
    static constexpr qint64 kRealPerClock = 200;
    mutable std::mutex mutex_;
    QDateTime now_;
};

// The communication thread's pauses: real ones until the pass is over, then a rest it does not leave
// (each pause says "stop here" at once, so no step runs) until the exit stops the thread.
class PassThenRest {
public:
    bool sleep(tev::TFSensor& sensors, const tev::CommEngine& engine, int ms) {
        const bool over = engine.PollState.load() == tev::Ready &&
                          sensors.withLock([](const tev::TFSensor& s) { return s.AllAddressesRead() && s.AllVisited(); });
        if (!over) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return true;
        }
        resting_ = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    bool resting() const { return resting_.load(); }

private:
    std::atomic<bool> resting_{false};
};

} // namespace

int main(int argc, char** argv) {
    const QDateTime start = QDateTime::fromString(qEnvironmentVariable("TEVRF_FILES_START"), Qt::ISODate);
    const int seconds = qEnvironmentVariable("TEVRF_FILES_SECONDS", "200").toInt();
    if (!start.isValid()) {
        std::fputs("tevrf-files-run: TEVRF_FILES_START must be a local time (ISO)\n", stderr);
        return 2;
    }
    SteppedClock clock(start);
    tev::Clock::setInstance(&clock);
    PassThenRest rest;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tevrf"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    int rc = 0;
    {
        tev::Session session;
        session.log().setEcho(true);
        tev::CommEngine& engine = session.scan().engine();
        engine.setSleeper([&](int ms) { return rest.sleep(session.sensors(), engine, ms); });
        // The headless start-up, but the archive timer waits for the pass: a check made while the
        // pass's last row is being shown would archive that row either way.
        session.BeginStartup(1, args, QCoreApplication::applicationDirPath());
        session.LoadChannelSettings();
        session.LoadSharedSettings();
        session.tables().SelectAll(true);
        session.PrepareFolders();
        session.StartMailTimer();
        session.scan().StartScan();

        int ticks = 0;
        QObject::connect(&session, &tev::Session::archiveTicked, &session, [&] {
            clock.advanceMs(1000);
            if (++ticks < seconds)
                return;
            QString error;
            const tev::TView& v = session.view();
            if (!session.ExitSequence(v.Left, v.Top, v.Height, v.Width, &error)) {
                std::fprintf(stderr, "tevrf-files-run: the log file could not be written: %s\n", qPrintable(error));
                rc = 1;
            }
            app.quit();
        });
        QTimer waitForRest;
        QObject::connect(&waitForRest, &QTimer::timeout, &session, [&] {
            if (!rest.resting())
                return;
            waitForRest.stop();
            session.StartArchiveTimer();
        });
        waitForRest.start(10);
        app.exec();
    }
    tev::Clock::setInstance(nullptr);
    return rc;
}
