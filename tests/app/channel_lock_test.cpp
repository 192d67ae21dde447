#include "support/held_in_child.h"
#include "app/channel_lock.h"
#include "support/temp_dir.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace tev {
namespace {

class ChannelSearch : public test::TempDirTest {
protected:
    int pauses = 0;
    std::function<void(int)> pause = [this](int ms) {
        EXPECT_EQ(ms, 1000);
        ++pauses;
    };
};

TEST_F(ChannelSearch, FirstFreeChannelWithOnePausePerTakenOne) {
    auto one = ChannelLock::tryTake(tmp.path(), 1);
    auto three = ChannelLock::tryTake(tmp.path(), 3);
    ASSERT_TRUE(one && three);
    auto mine = SelectChannel(tmp.path(), pause);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->channel(), 2);
    EXPECT_EQ(pauses, 1);
    auto next = SelectChannel(tmp.path(), pause);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->channel(), 4);
}

TEST_F(ChannelSearch, AllEightTakenGivesNoChannelAfterEightPauses) {
    std::vector<std::unique_ptr<ChannelLock>> held;
    for (int n = 1; n <= 8; ++n)
        held.push_back(ChannelLock::tryTake(tmp.path(), n));
    EXPECT_EQ(SelectChannel(tmp.path(), pause), nullptr);
    EXPECT_EQ(pauses, 8);
    held[4].reset();  // channel 5 ends
    auto mine = SelectChannel(tmp.path(), pause);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->channel(), 5);
}

TEST_F(ChannelSearch, LockHeldByAnotherProcessIsReleasedWhenItDies) {
    test::HeldInChild other([&] { return ChannelLock::tryTake(tmp.path(), 1).release() != nullptr; });
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(ChannelLock::tryTake(tmp.path(), 1), nullptr);
    other.release();
    EXPECT_NE(ChannelLock::tryTake(tmp.path(), 1), nullptr);
}

TEST_F(ChannelSearch, UnusableLockFolderCountsAsTakenAndEnds) {
    EXPECT_EQ(SelectChannel(path("no/such/dir"), pause), nullptr);
    EXPECT_EQ(pauses, 8);
}

} // namespace
} // namespace tev
