#include "engine/lamps.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMetaObject>

#include <thread>

namespace tev {
namespace {

TEST(Lamps, AFrameLightsItsLampForAtLeastAHundredMilliseconds) {
    Lamps lamps;
    QList<bool> tx, rx;
    QObject::connect(&lamps, &Lamps::txChanged, [&](bool lit) { tx << lit; });
    QObject::connect(&lamps, &Lamps::rxChanged, [&](bool lit) { rx << lit; });
    QElapsedTimer t;
    // A transmit without an answer, from another thread as the scan does it.
    std::thread([&] { lamps.markTx(); }).join();
    t.start();
    ASSERT_TRUE(test::waitUntil([&] { return tx.size() == 2; }, 2000));
    EXPECT_GE(t.elapsed(), Lamps::kLitMs - 5);
    EXPECT_EQ(tx, (QList<bool>{true, false}));
    EXPECT_TRUE(rx.isEmpty());

    // Frames in quick succession keep it lit without flicker: one on, one off.
    tx.clear();
    for (int i = 0; i < 5; ++i) {
        lamps.markTx();
        test::waitUntil([] { return false; }, 40);
    }
    ASSERT_TRUE(test::waitUntil([&] { return !lamps.txLit(); }, 2000));
    test::waitUntil([] { return false; }, 20);
    EXPECT_EQ(tx, (QList<bool>{true, false}));
}

// A slot's two requests and their answers, from the scan's thread: each lamp stays lit at least
// 100 ms after its own last frame, and the two go dark together.
TEST(Lamps, ARequestAndItsAnswerGoDarkTogetherEachAfterItsOwnHundredMilliseconds) {
    Lamps lamps;
    QElapsedTimer t;
    t.start();
    qint64 txDark = -1, rxDark = -1;
    bool rxDarkInTheSameTurn = false;
    QObject::connect(&lamps, &Lamps::txChanged, [&](bool lit) {
        txDark = lit ? -1 : t.elapsed();
        // Runs after whatever the present turn of the event loop still does.
        if (!lit)
            QMetaObject::invokeMethod(&lamps, [&] { rxDarkInTheSameTurn = rxDark >= 0; }, Qt::QueuedConnection);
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
    ASSERT_TRUE(test::waitUntil([&] { return lamps.txLit() && lamps.rxLit(); }, 2000));
    scan.join();
    ASSERT_TRUE(test::waitUntil([&] { return txDark >= 0 && rxDark >= 0; }, 2000));
    // Whole milliseconds on both sides: one may be lost in the rounding.
    EXPECT_GE(txDark, lastTx + Lamps::kLitMs - 1);
    EXPECT_GE(rxDark, lastRx + Lamps::kLitMs - 1);
    test::waitUntil([] { return false; }, 20);
    EXPECT_TRUE(rxDarkInTheSameTurn);
}

} // namespace
} // namespace tev
