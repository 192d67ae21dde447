/*
 * Checks how a channel from 1 to 8 is claimed through lock files, where those files may live and
 * how the channel option is read. The search tests take some channels first, in this process or in
 * a child, and then see which one SelectChannel gives and how often it paused. The folder tests
 * set two environment variables and a folder's state, ask prepareLockDir for the folder and take a
 * lock in the one it returns. A lock lasts as long as its object or its process, so the tests keep
 * the returned pointers for as long as a channel must stay taken.
 */
#include "support/held_in_child.h"
#include "base/channel_lock.h"
#include "support/temp_dir.h"

#include <QDir>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace tev {
namespace {

class ChannelSearch : public test::TempDirTest {
protected:
    int pauses = 0;
    // Passed to SelectChannel in place of a real wait: it checks the requested length and counts
    // the calls, so the tests need not spend those seconds.
    std::function<void(int)> pause = [this](int ms) {
        EXPECT_EQ(ms, 1000);
        ++pauses;
    };
};

TEST_F(ChannelSearch, FirstFreeChannelWithOnePausePerTakenOne) {
    auto one = ChannelLock::tryTake(tmp.path(), 1);
    auto three = ChannelLock::tryTake(tmp.path(), 3);
    ASSERT_TRUE(one && three);
    // Channel 1 is taken, which costs one pause, and 2 is free, so the search ends there and never
    // gets to 3.
    auto mine = SelectChannel(tmp.path(), pause);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->channel(), 2);
    EXPECT_EQ(pauses, 1);
    // With mine still held, 1, 2 and 3 are taken and the search goes on to 4. Letting mine go
    // before this call would give 2 again.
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
    // The vector counts from 0 and channels from 1, so index 4 holds channel 5. Destroying that
    // object frees the channel at once, within the same process.
    held[4].reset();  // channel 5 ends
    auto mine = SelectChannel(tmp.path(), pause);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->channel(), 5);
}

TEST_F(ChannelSearch, LockHeldByAnotherProcessIsReleasedWhenItDies) {
    // The release() on the pointer gives up ownership without destroying the lock, so it outlives
    // the lambda and goes only when the process holding it ends.
    test::HeldInChild other([&] { return ChannelLock::tryTake(tmp.path(), 1).release() != nullptr; });
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(ChannelLock::tryTake(tmp.path(), 1), nullptr);
    other.release();
    EXPECT_NE(ChannelLock::tryTake(tmp.path(), 1), nullptr);
}

// A lock folder that cannot be used used to read as eight taken channels after eight seconds.
TEST_F(ChannelSearch, AnUnusableLockFolderIsAProblemAtOnceNotEightTakenChannels) {
    QString error;
    EXPECT_EQ(SelectChannel(path("no/such/dir"), pause, &error), nullptr);
    // No pause at all tells a folder problem from a taken channel, which would have cost one pause
    // for each try.
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(error.contains(path("no/such/dir"))) << error.toStdString();
}

// Planted by another local user: a link from the lock's name into someone's private folder.
TEST_F(ChannelSearch, ALockFileIsNeverOpenedThroughALink) {
    QDir().mkdir(path("victim"));
    // The link's target does not exist yet, so opening the lock file for creation through the link
    // would make victim/created. The last check of this test looks for exactly that file.
    ASSERT_TRUE(QFile::link(path("victim/created"), path("TEV-RFConfigurator_1")));
    QString error;
    EXPECT_EQ(SelectChannel(tmp.path(), pause, &error), nullptr);
    EXPECT_TRUE(error.contains("TEV-RFConfigurator_1: it is a symbolic link")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path("victim/created")));
}

class LockFolder : public test::TempDirTest {
protected:
    // Clears both variables so that the environment of whoever runs the tests cannot choose the
    // folder. The values are saved in the same order as the names in TearDown, which pairs them by
    // index.
    void SetUp() override {
        for (const char* v : {"TEVRF_LOCK_DIR", "XDG_RUNTIME_DIR"}) {
            saved.push_back(qgetenv(v));
            qunsetenv(v);
        }
    }
    void TearDown() override {
        const char* names[] = {"TEVRF_LOCK_DIR", "XDG_RUNTIME_DIR"};
        for (int i = 0; i < 2; ++i)
            if (!saved[size_t(i)].isEmpty())
                qputenv(names[i], saved[size_t(i)]);
    }
    std::vector<QByteArray> saved;
    // The name carries the effective user id and must match what prepareLockDir builds under the
    // base folder passed to it, here the temporary folder instead of /tmp.
    QString mine() const { return path("tevrf-" + QString::number(::geteuid())); }
};

// Where the locks go with and without a runtime folder, and what a folder that others could use
// (or that another user made first) gives: the folder named with what is wrong, no channel search.
TEST_F(LockFolder, OnlyAFolderOfThisUserThatNoOneElseMayWriteHoldsTheLocks) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // A function, not a value, so the path is worked out when the row is checked.
        std::function<QString()> expectedDir;  // empty: a problem
        const char* problem;
    };
    // Rows that need exact modes call chmod after mkdir, because the umask would otherwise trim
    // the mode. The last row sets both variables, with the runtime folder missing, to show that
    // TEVRF_LOCK_DIR is looked at first.
    const Case cases[] = {
        {"runtime folder", [&] { QDir().mkdir(path("run")); QFile::setPermissions(path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); qputenv("XDG_RUNTIME_DIR", path("run").toUtf8()); },
         [&] { return path("run"); }, ""},
        {"no runtime folder: a new per-user folder in /tmp", [] {}, [&] { return mine(); }, ""},
        {"the per-user folder already there", [&] { QDir().mkdir(mine()); QFile::setPermissions(mine(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); },
         [&] { return mine(); }, ""},
        {"the per-user folder open to all", [&] { QDir().mkdir(mine()); ::chmod(QFile::encodeName(mine()).constData(), 0777); },
         [] { return QString(); }, "lets other users in"},
        {"the per-user folder is a link", [&] { QDir().mkdir(path("elsewhere")); QFile::link(path("elsewhere"), mine()); },
         [] { return QString(); }, "it is a symbolic link"},
        {"the per-user folder is a file", [&] { test::WriteFile(mine(), "x"); }, [] { return QString(); }, "it is not a folder"},
        {"the per-user folder made by another user",
         [&] { QDir().mkdir(mine()); ::chmod(QFile::encodeName(mine()).constData(), 0700); (void)!::chown(QFile::encodeName(mine()).constData(), ::geteuid() + 4242, ::getegid()); },
         [] { return QString(); }, "belongs to user"},
        {"a runtime folder that is missing", [&] { qputenv("XDG_RUNTIME_DIR", path("none").toUtf8()); },
         [] { return QString(); }, "No such file or directory"},
        {"a runtime folder others may write", [&] { QDir().mkdir(path("open")); ::chmod(QFile::encodeName(path("open")).constData(), 0777); qputenv("XDG_RUNTIME_DIR", path("open").toUtf8()); },
         [] { return QString(); }, "lets other users in"},
        {"the tests' own folder first", [&] { QDir().mkdir(path("t")); ::chmod(QFile::encodeName(path("t")).constData(), 0700); qputenv("TEVRF_LOCK_DIR", path("t").toUtf8()); qputenv("XDG_RUNTIME_DIR", path("none").toUtf8()); },
         [&] { return path("t"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Another user's folder can only be made by root.
        if (QByteArray(c.name).contains("another user") && ::geteuid() != 0)
            continue;
        // The row before may have left a folder, a link or a plain file under this name. The first
        // call clears a folder, the second a link or a file; without both, the next row's mkdir or
        // link would fail.
        QDir(mine()).removeRecursively();
        QFile::remove(mine());
        qunsetenv("TEVRF_LOCK_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        c.prepare();
        QString error;
        const QString dir = ChannelLock::prepareLockDir(&error, tmp.path());
        EXPECT_EQ(dir, c.expectedDir());
        if (dir.isEmpty()) {
            EXPECT_TRUE(error.contains(c.problem)) << error.toStdString();
            continue;
        }
        EXPECT_TRUE(error.isEmpty());
        struct stat st {};
        // lstat looks at the name itself, so a link would show its own mode and not that of its
        // target. The mask 0077 covers all rights of group and others.
        ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0077, 0u);
        auto lock = ChannelLock::tryTake(dir, 1);
        EXPECT_NE(lock, nullptr);
    }
}

// Numbers outside 1 to 8, words and a missing value are refused, while "--channels=2" is accepted
// as some other option and sets no channel.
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
        // Starts at 5, which no row expects, so a row without a channel passes only if the parser
        // clears the value itself. After a refusal the value is not looked at.
        std::optional<int> channel = 5;
        EXPECT_EQ(ParseChannelOption(int(c.args.size()), c.args.data(), &channel), c.ok) << c.args[1];
        if (c.ok) {
            EXPECT_EQ(channel, c.channel) << c.args[1];
        }
    }
}

} // namespace
} // namespace tev
