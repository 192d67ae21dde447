// What the thread sanitizer sees of a thread that started a program with QProcess (a clone that
// shares the parent's memory until the exec): its locks and its races, as before the start.
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QProcess>

#include <mutex>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace tev {
namespace {

void StartAProgram() {
    QProcess p;
    p.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(p.waitForFinished(30000));
}

// This thread, alone, starts a program, then hands data to and from another thread under a
// mutex. The sanitizer once lost sight of the starting thread's locks here and reported a race.
TEST(ProcessStart, TheStartingThreadsLocksAreStillSeen) {
    StartAProgram();
    std::mutex m;
    std::vector<int> handed;
    constexpr int kItems = 200;
    std::thread other([&] {
        for (int i = 0; i < kItems; ++i) {
            std::lock_guard lock(m);
            handed.push_back(i);
        }
    });
    size_t seen = 0;
    for (int i = 0; i < kItems; ++i) {
        std::lock_guard lock(m);
        seen = std::vector<int>(handed).size();
    }
    other.join();
    EXPECT_LE(seen, size_t(kItems));
    EXPECT_EQ(handed.size(), size_t(kItems));
}

#if defined(__SANITIZE_THREAD__)
constexpr char kRaceOnPurpose[] = "TEVRF_RACE_ON_PURPOSE";

// A thread that starts a program while another runs, then races with it: the sanitizer must still
// report the race (it once ignored everything the starting thread did afterwards). The race runs
// in a child copy of this program, which the sanitizer ends with its report.
TEST(ProcessStart, ARaceOfTheStartingThreadIsStillFound) {
    if (qEnvironmentVariableIsSet(kRaceOnPurpose)) {
        int shared = 0;
        std::thread other([&] {
            for (int i = 0; i < 100; ++i) {
                ++shared;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        StartAProgram();
        for (int i = 0; i < 100; ++i) {
            ++shared;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        other.join();
        return;
    }
    QTemporaryDir dir;
    test::ChildSetup setup;
    setup.env = {{kRaceOnPurpose, "1"}};
    setup.outFile = dir.filePath(QStringLiteral("out"));
    setup.errFile = dir.filePath(QStringLiteral("err"));
    const test::Child c = test::StartChild(
        {QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=ProcessStart.ARaceOfTheStartingThreadIsStillFound")},
        setup);
    ASSERT_GT(c.pid, 0);
    ::close(c.toChild);
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, 0), c.pid);
    const QByteArray err = test::ReadFile(setup.errFile);
    EXPECT_TRUE(err.contains("WARNING: ThreadSanitizer: data race")) << err.toStdString();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
}
#endif

} // namespace
} // namespace tev
