#include "base/clock.h"
#include "engine/lamps.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace tev {
namespace {

// The program's clock with a monotonic time that moves only when told.
class SteppedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 12, 14), QTime(6, 30)); }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
    }
    void advanceMs(qint64 ms) { ms_ += ms; }

private:
    std::atomic<qint64> ms_{1'000'000};
};

// The lamps measure their lit time on the program's clock: here one that moves only when told, so
// what the lamps do cannot depend on how fast the machine is.
class LampsOnAManualClock : public ::testing::Test {
protected:
    SteppedClock clock;
    Lamps lamps;
    QList<bool> tx, rx;
    int ticks = 0;  // of the lamps' timer, counted after the lamps have looked at the clock

    void SetUp() override {
        Clock::setInstance(&clock);
        QObject::connect(&lamps, &Lamps::txChanged, [&](bool lit) { tx << lit; });
        QObject::connect(&lamps, &Lamps::rxChanged, [&](bool lit) { rx << lit; });
        auto* timer = lamps.findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        QObject::connect(timer, &QTimer::timeout, [&] { ++ticks; });
    }
    void TearDown() override { Clock::setInstance(nullptr); }
    // Serves the event loop until the lamps have looked at the clock once more.
    bool looked() {
        const int before = ticks;
        return test::waitUntil([&] { return ticks > before; }, 5000);
    }
};

TEST_F(LampsOnAManualClock, AFrameLightsItsLampForAHundredMillisecondsOfTheClock) {
    // A transmit without an answer, from another thread as the scan does it.
    std::thread([&] { lamps.markTx(); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return !tx.isEmpty(); }, 5000));
    clock.advanceMs(Lamps::kLitMs - 1);
    ASSERT_TRUE(looked());
    ASSERT_TRUE(looked());
    EXPECT_EQ(tx, QList<bool>{true});  // still lit a millisecond before its time
    EXPECT_TRUE(lamps.txLit());
    clock.advanceMs(1);
    ASSERT_TRUE(test::waitUntil([&] { return tx.size() == 2; }, 5000));
    EXPECT_EQ(tx, (QList<bool>{true, false}));
    EXPECT_TRUE(rx.isEmpty());
}

TEST_F(LampsOnAManualClock, FramesInQuickSuccessionKeepItLitWithoutFlicker) {
    // Frames 40 ms apart, the lamps looking at the clock between them: one on, one off.
    for (int i = 0; i < 5; ++i) {
        lamps.markTx();
        clock.advanceMs(40);
        ASSERT_TRUE(looked());
    }
    EXPECT_EQ(tx, QList<bool>{true});
    clock.advanceMs(Lamps::kLitMs - 40);
    ASSERT_TRUE(test::waitUntil([&] { return tx.size() == 2; }, 5000));
    EXPECT_FALSE(lamps.txLit());
    EXPECT_EQ(tx, (QList<bool>{true, false}));
}

// A slot's two requests and their answers, from the scan's thread: each lamp stays lit at least
// 100 ms after its own last frame, and the two go dark together.
TEST(Lamps, ARequestAndItsAnswerGoDarkTogetherEachAfterItsOwnHundredMilliseconds) {
    Lamps lamps;
    QElapsedTimer t;
    t.start();
    qint64 txDark = -1, rxDark = -1;
    bool rxDarkInTheSameTurn = false, turnLooked = false;
    QObject::connect(&lamps, &Lamps::txChanged, [&](bool lit) {
        txDark = lit ? -1 : t.elapsed();
        turnLooked = turnLooked && !lit;
        // Runs after whatever the present turn of the event loop still does.
        if (!lit)
            QMetaObject::invokeMethod(
                &lamps,
                [&] {
                    rxDarkInTheSameTurn = rxDark >= 0;
                    turnLooked = true;
                },
                Qt::QueuedConnection);
    });
    QObject::connect(&lamps, &Lamps::rxChanged, [&](bool lit) { rxDark = lit ? -1 : t.elapsed(); });
    qint64 lastTx = 0, lastRx = 0;
    std::thread scan([&] {
        // The time is taken just before each mark, so a late look cannot make the lamp seem early.
        for (int request = 0; request < 2; ++request) {
            lastTx = t.elapsed();
            lamps.markTx();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
            lastRx = t.elapsed();
            lamps.markRx();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    scan.join();
    ASSERT_TRUE(test::waitUntil([&] { return txDark >= 0 && rxDark >= 0; }, 5000));
    // Whole milliseconds on both sides: one may be lost in the rounding.
    EXPECT_GE(txDark, lastTx + Lamps::kLitMs - 1);
    EXPECT_GE(rxDark, lastRx + Lamps::kLitMs - 1);
    ASSERT_TRUE(test::waitUntil([&] { return turnLooked; }, 5000));
    EXPECT_TRUE(rxDarkInTheSameTurn);
}

} // namespace
} // namespace tev
