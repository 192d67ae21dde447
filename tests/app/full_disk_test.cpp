// A full working folder while the program scans with its log on: a small tmpfs (mounting one takes
// root; without it the test is skipped) filled up under the headless program on a fast clock.
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tev {
namespace {

// A clock hour a real minute: the spell below lasts a clock hour and a half.
constexpr double kScale = 60;

struct Usage {
    double cpuSeconds = 0;  // user + system
    qint64 rssKb = 0;
};

Usage usageOf(pid_t pid) {
    Usage u;
    const QByteArray stat = test::ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> f = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (f.size() > 12)
        u.cpuSeconds = double(f[11].toLongLong() + f[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    for (const QByteArray& line : test::ReadFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmRSS:"))
            u.rssKb = line.mid(6).trimmed().split(' ').front().toLongLong();
    return u;
}

class SmallDisk : public test::TempDirTest {
protected:
    QString disk;
    void SetUp() override {
        disk = path("disk");
        QDir().mkdir(disk);
        if (::geteuid() != 0 || ::mount("tevrf-test", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
    }
    // Fills the disk to its last block; the file is removed to make room again.
    void fill(const QString& name) {
        QFile f(disk + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
        const QByteArray byte(1, 'x');
        while (f.write(byte) == 1 && f.flush()) {
        }
    }

private:
    bool mounted_ = false;
};

// With logging on, every line tried the whole backlog again and the backlog had no end: CPU rose
// for as long as the disk stayed full (0.47 % to 7.3 % of a core in 25 minutes) and so did memory.
TEST_F(SmallDisk, AFullSpellWithTheLogOnCostsNoMoreAsItGoesOn) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    test::WriteFile(disk + "/k.cli", "[Comm]\r\nType=1\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                                         "\r\nScanPeriod=0\r\n[Options]\r\nEnableLogFile=1\r\n");
    // Under the address sanitizer freed blocks wait in a quarantine of up to 256 MB, which the
    // resident size would count as growth: without it the resident size is the heap's.
    const QByteArray asan = qgetenv("ASAN_OPTIONS") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    const test::Child child = test::StartChild(
        {TEVRF_SOAK_BINARY, "-c" + disk + "/k.cli"},
        {{{"TEVRF_SOAK_SCALE", QByteArray::number(kScale)},
          {"TEVRF_LOCK_DIR", QFile::encodeName(tmp.path())},
          {"ASAN_OPTIONS", asan}},
         path("out.txt"),
         path("err.txt")});
    ASSERT_GT(child.pid, 0);
    const QString running = disk + "/Log/.TEV_RF_1_open.log";
    QElapsedTimer t;
    t.start();
    while (test::ReadFile(running).count("Mereno: ") < 20 && t.elapsed() < 60000)
        QThread::msleep(50);
    ASSERT_GT(test::ReadFile(running).count("Mereno: "), 0) << test::ReadFile(path("err.txt")).toStdString();

    fill("filler");
    const auto printed = [&] { return test::ReadFile(path("out.txt")).count('\n'); };
    // The spell has settled once the lines waiting for the disk are at their bound (2,000): from
    // then on nothing may grow. Four windows of 20 s (20 clock minutes each) follow.
    const qint64 filledAt = printed();
    t.restart();
    while (printed() < filledAt + 2500 && t.elapsed() < 150000)
        QThread::msleep(200);
    constexpr int kWindows = 4, kWindowMs = 20000;
    const qint64 printedBefore = printed();
    std::vector<Usage> at{usageOf(child.pid)};
    for (int w = 0; w < kWindows; ++w) {
        QThread::msleep(kWindowMs);
        at.push_back(usageOf(child.pid));
    }
    const qint64 printedLines = printed() - printedBefore;
    std::vector<double> cpu;
    for (int w = 0; w < kWindows; ++w)
        cpu.push_back(at[size_t(w) + 1].cpuSeconds - at[size_t(w)].cpuSeconds);
    const qint64 rssGrowthKb = at.back().rssKb - at.front().rssKb;
    std::printf("full spell: %lld lines printed; CPU per %d s window:", qlonglong(printedLines), kWindowMs / 1000);
    for (double c : cpu)
        std::printf(" %.2f s (%.1f %%)", c, 100 * c * 1000 / kWindowMs);
    std::printf("; RSS %lld kB -> %lld kB\n", qlonglong(at.front().rssKb), qlonglong(at.back().rssKb));
    EXPECT_GT(printedLines, 500) << "the scan did not go on through the spell";
    // Flat: the last window costs no more than the first, beyond the noise of a loaded machine.
    EXPECT_LE(cpu.back(), 1.5 * cpu.front() + 0.2);
    EXPECT_LE(rssGrowthKb, 2048);

    // Room again: the log goes on, saying how many of the oldest lines it had to give up.
    ASSERT_TRUE(QFile::remove(disk + "/filler"));
    t.restart();
    while (!test::ReadFile(running).contains("najstarijih redova izostavljeno") && t.elapsed() < 30000)
        QThread::msleep(100);
    EXPECT_TRUE(test::ReadFile(running).contains("najstarijih redova izostavljeno"));
    ::kill(child.pid, SIGTERM);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.toChild);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::ReadFile(path("err.txt")).toStdString();
}

// Power cuts: an ext4 file system on a loop device whose backing file is copied at random moments
// (what the disk held at that instant) while the headless program logs at the shortest period and
// is killed and started again, so that running files are named at each start and at midnight.
// Every image, mounted as the next boot would (its journal replayed), has dated log files that hold
// whole lines and no NUL byte; 9 of 13 were empty and 2 ended in NUL bytes when a leftover running
// file was renamed before its data was on the disk.
class PowerCut : public test::TempDirTest {
protected:
    QString image, mountPoint, device;
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "loop devices need root";
        image = path("disk.img");
        mountPoint = path("mnt");
        QDir().mkdir(mountPoint);
        if (!run({"truncate", "-s", "64M", image}) || !run({"mkfs.ext4", "-q", "-F", image}))
            GTEST_SKIP() << "no mkfs.ext4";
        device = attach(image);
        if (device.isEmpty() || !run({"mount", device, mountPoint}))
            GTEST_SKIP() << "no loop device";
    }
    void TearDown() override {
        if (!device.isEmpty()) {
            run({"umount", "-l", mountPoint});
            run({"losetup", "-d", device});
        }
    }
    static bool run(const QStringList& argv, QByteArray* out = nullptr) {
        QStringList full = argv;
        full[0] = QStandardPaths::findExecutable(argv[0], {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
        if (full[0].isEmpty())
            return false;
        const test::Child c = test::StartChild(full);
        if (c.pid <= 0)
            return false;
        ::close(c.toChild);
        QByteArray text;
        char buf[4096];
        for (ssize_t n; (n = ::read(c.fromChild, buf, sizeof buf)) > 0;)
            text.append(buf, n);
        ::close(c.fromChild);
        int status = 0;
        ::waitpid(c.pid, &status, 0);
        if (out)
            *out = text;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static QString attach(const QString& file) {
        QByteArray out;
        return run({"losetup", "-f", "--show", file}, &out) ? QString::fromLatin1(out.trimmed()) : QString();
    }
};

TEST_F(PowerCut, DatedLogFilesHoldWholeLinesInEveryImage) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    const QString work = mountPoint + "/work";
    QDir().mkdir(work);
    test::WriteFile(work + "/k.cli", "[Comm]\r\nType=1\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                                         "\r\nScanPeriod=0\r\n[Options]\r\nEnableLogFile=1\r\n");
    std::vector<QString> images;
    QElapsedTimer t;
    t.start();
    constexpr int kRuns = 6, kImages = 12;
    for (int run = 0; run < kRuns; ++run) {
        // Each run starts a few seconds before a midnight of the fast clock, so it names its file
        // once at the start (the last run's leftover), once at midnight.
        const QDateTime start(QDate(2026, 12, 15 + run), QTime(23, 59, 30));
        const test::Child child = test::StartChild(
            {TEVRF_SOAK_BINARY, "-c" + work + "/k.cli"},
            {{{"TEVRF_SOAK_SCALE", "20"}, {"TEVRF_SOAK_START", start.toString(Qt::ISODate).toLatin1()},
              {"TEVRF_LOCK_DIR", QFile::encodeName(tmp.path())}},
             path("out.txt"),
             path("err.txt")});
        ASSERT_GT(child.pid, 0);
        const qint64 runMs = 4000 + QRandomGenerator::global()->bounded(3000);
        QElapsedTimer r;
        r.start();
        while (r.elapsed() < runMs) {
            QThread::msleep(QRandomGenerator::global()->bounded(200, 700));
            if (int(images.size()) < kImages * (run + 1) / kRuns) {
                const QString copy = path(QStringLiteral("cut%1.img").arg(images.size()));
                ASSERT_TRUE(PowerCut::run({"cp", "--sparse=always", image, copy}));
                images.push_back(copy);
            }
        }
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.toChild);
    }
    // Each image as the next boot mounts it.
    int dated = 0;
    for (const QString& copy : images) {
        SCOPED_TRACE(copy.toStdString());
        const QString dev = attach(copy);
        ASSERT_FALSE(dev.isEmpty());
        const QString at = path("check");
        QDir().mkdir(at);
        ASSERT_TRUE(run({"mount", dev, at}));
        for (const QFileInfo& f : QDir(at + "/work/Log").entryInfoList({"TEV_RF_1_*.log"}, QDir::Files)) {
            ++dated;
            const QByteArray text = test::ReadFile(f.filePath());
            EXPECT_FALSE(text.isEmpty()) << f.fileName().toStdString() << " is empty";
            EXPECT_FALSE(text.contains('\0')) << f.fileName().toStdString() << " holds NUL bytes";
            EXPECT_TRUE(text.endsWith("\r\n")) << f.fileName().toStdString() << " ends in a torn line";
        }
        run({"umount", at});
        run({"losetup", "-d", dev});
        QFile::remove(copy);
    }
    std::printf("power cuts: %d images, %d dated log files in them\n", int(images.size()), dated);
    EXPECT_GT(dated, 0);
}

} // namespace
} // namespace tev
