#include "engine/lamps.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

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

} // namespace
} // namespace tev
