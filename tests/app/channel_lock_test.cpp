/*
 * Tries the search for a free channel among eight, each taken by a lock in a folder, and the
 * reading of the channel number from the command line. The search tests take locks directly with
 * tryTake, then run SelectChannel over the same folder with a pause that counts instead of
 * sleeping. A lock lasts as long as the object owning it, so a test holds on to the pointers of
 * the channels that must stay taken. The option table needs neither folder nor lock.
 */
#include "support/held_in_child.h"
#include "app/channel_lock.h"
#include "support/temp_dir.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace tev {
namespace {

class ChannelSearch : public test::TempDirTest {
protected:
    int pauses = 0;
    // Returns at once, so the tests don't spend a real second on each taken channel; the wait
    // asked for is checked instead.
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
    // mine is still held, so 1, 2 and 3 are now taken and the search ends at 4.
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
    // release() gives up the pointer without destroying the lock, so the child keeps the channel
    // until it dies. Left to the temporary, the lock would end with the statement, before the
    // parent looks.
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

TEST(ChannelOption, Table) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        std::optional<int> channel;
    };
    const Case cases[] = {
        {{"tevrf", "--headless"}, true, std::nullopt},
        {{"tevrf", "--channel", "3", "--headless"}, true, 3},
        {{"tevrf", "--channel=8"}, true, 8},
        {{"tevrf", "-c/srv/k.cli", "--channel", "1"}, true, 1},
        {{"tevrf", "--channel", "0"}, false, std::nullopt},
        {{"tevrf", "--channel", "9"}, false, std::nullopt},
        {{"tevrf", "--channel", "two"}, false, std::nullopt},
        {{"tevrf", "--channel"}, false, std::nullopt},
        {{"tevrf", "--channels=2"}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // Starts at a number no row expects, so a parse that accepts the arguments but leaves the
        // old value in place is seen in the rows without a channel.
        std::optional<int> channel = 5;
        EXPECT_EQ(ParseChannelOption(int(c.args.size()), c.args.data(), &channel), c.ok) << c.args[1];
        if (c.ok) {
            EXPECT_EQ(channel, c.channel) << c.args[1];
        }
    }
}

} // namespace
} // namespace tev
