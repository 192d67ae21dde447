#include "base/clock.h"
#include "base/event_log.h"
#include "support/scaled_clock.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/file_size_limit.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>


namespace tev {
namespace {

class EventLogTest : public test::TempDirTest {
protected:
    bool enabled = true;
    EventLog log;
    void SetUp() override { log.bindEnabled(&enabled); }
};

TEST(EventLogName, IsChannelDateAndSecondOfWriting) {
    EXPECT_EQ(EventLog::LogFileName("/w/Log", 2, QDateTime(QDate(2024, 3, 5), QTime(0, 0, 7))),
              "/w/Log/TEV_RF_2_20240305_000007.log");
    EXPECT_EQ(EventLog::LogFileName("/w/Log", 8, QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))),
              "/w/Log/TEV_RF_8_20261231_235959.log");
}

TEST_F(EventLogTest, DropsEmptyLinesAndEverythingWhileOff) {
    log.Log("one");
    log.Log("");
    enabled = false;
    log.Log("dropped");
    enabled = true;
    log.Log("two");
    EXPECT_EQ(log.lines(), (QStringList{"one", "two"}));
}

TEST_F(EventLogTest, WritesCrLfUtf8IntoLogFolderAndEmptiesTheMemo) {
    log.Log("Start session: 05.03.2024 00:00:01");
    log.Log("čitanje - opcija");
    const QDateTime t(QDate(2024, 3, 5), QTime(0, 0, 7));
    ASSERT_TRUE(log.WriteLogFile(tmp.path(), 2, t));
    EXPECT_EQ(readAll(path("Log/TEV_RF_2_20240305_000007.log")),
              "Start session: 05.03.2024 00:00:01\r\n\xc4\x8ditanje - opcija\r\n");
    EXPECT_TRUE(log.lines().isEmpty());
    // An empty memo still gives a file, an empty one.
    ASSERT_TRUE(log.WriteLogFile(tmp.path(), 2, t.addSecs(1)));
    EXPECT_TRUE(QFile::exists(path("Log/TEV_RF_2_20240305_000008.log")));
    EXPECT_EQ(readAll(path("Log/TEV_RF_2_20240305_000008.log")), "");
    // A second log in the same second is added to the first, never written over it.
    log.Log("End session: 05.03.2024 00:00:08");
    ASSERT_TRUE(log.WriteLogFile(tmp.path(), 2, t));
    EXPECT_EQ(readAll(path("Log/TEV_RF_2_20240305_000007.log")),
              "Start session: 05.03.2024 00:00:01\r\n\xc4\x8ditanje - opcija\r\nEnd session: 05.03.2024 00:00:08\r\n");
}

TEST_F(EventLogTest, FailedWriteKeepsTheLines) {
    log.Log("keep me");
    QString error;
    EXPECT_FALSE(log.WriteLogFile(path("missing/folder"), 1, QDateTime::currentDateTime(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(log.lines(), QStringList{"keep me"});
}


// The log used to live in memory until midnight or exit: a kill lost the whole day.
TEST_F(EventLogTest, LinesAreInTheRunningFileAsTheyComeAndGetTheirNameAtTheWrite) {
    log.Log("Start session: 05.03.2024 00:00:01");  // before the folder is known
    ASSERT_TRUE(log.open(tmp.path(), 2));
    log.Log("čitanje - opcija");
    const QString running = EventLog::RunningFileName(path("Log"), 2);
    EXPECT_EQ(readAll(running), "Start session: 05.03.2024 00:00:01\r\n\xc4\x8ditanje - opcija\r\n");
    const QDateTime midnight(QDate(2024, 3, 6), QTime(0, 0, 7));
    ASSERT_TRUE(log.WriteLogFile(tmp.path(), 2, midnight));
    EXPECT_FALSE(QFile::exists(running));
    EXPECT_EQ(readAll(path("Log/TEV_RF_2_20240306_000007.log")),
              "Start session: 05.03.2024 00:00:01\r\n\xc4\x8ditanje - opcija\r\n");
    EXPECT_TRUE(log.lines().isEmpty());
    // After midnight: the next lines, and an exit in the same second adds them after the first.
    log.Log("End session: 06.03.2024 00:00:07");
    ASSERT_TRUE(log.WriteLogFile(tmp.path(), 2, midnight));
    EXPECT_EQ(readAll(path("Log/TEV_RF_2_20240306_000007.log")),
              "Start session: 05.03.2024 00:00:01\r\n\xc4\x8ditanje - opcija\r\nEnd session: 06.03.2024 00:00:07\r\n");
    EXPECT_EQ(QDir(path("Log")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(EventLogTest, ARunThatDidNotEndGivesItsLinesANameAtTheNextStart) {
    {
        EventLog crashed;
        crashed.bindEnabled(&enabled);
        ASSERT_TRUE(crashed.open(tmp.path(), 3));
        crashed.Log("line of the run that was killed");
    }  // no write: as after SIGKILL
    const QString running = EventLog::RunningFileName(path("Log"), 3);
    ASSERT_TRUE(QFile::exists(running));
    const QDateTime changed = QFileInfo(running).lastModified();
    ASSERT_TRUE(log.open(tmp.path(), 3));
    const QString named = EventLog::LogFileName(path("Log"), 3, QDateTime::fromSecsSinceEpoch(changed.toSecsSinceEpoch()));
    EXPECT_EQ(readAll(named), "line of the run that was killed\r\n");
    log.Log("line of this run");
    EXPECT_EQ(readAll(running), "line of this run\r\n");
}

// A merge into a file of the same second that a crash cut short: the lines are there once.
TEST_F(EventLogTest, LinesAlreadyMergedIntoALaterFileAreNotNamedTwice) {
    QDir().mkdir(path("Log"));
    const QString running = EventLog::RunningFileName(path("Log"), 1);
    writeAll(running, "b\r\n");
    writeAll(path("Log/TEV_RF_1_20240306_000007.log"), "a\r\nb\r\n");
    ASSERT_TRUE(log.open(tmp.path(), 1));
    EXPECT_FALSE(QFile::exists(running));
    EXPECT_EQ(QDir(path("Log")).entryList(QDir::Files).size(), 1);
}

// After a power cut the running file held NUL bytes where its last lines were, or nothing at all;
// the next start gave that a dated name as it was. Now it is cut after its last whole line (or
// removed when none is left) and the log says so.
TEST_F(EventLogTest, ARunningFileDamagedByAPowerCutIsCutAtItsLastWholeLineAndSaid) {
    struct Case {
        QByteArray left;
        QByteArray named;  // the dated file's content; empty: none is made
        QString said;
    };
    const std::vector<Case> cases{
        {QByteArray("a\r\nb\r\n") + QByteArray(4096, '\0'), "a\r\nb\r\n", "oštećen na kraju (4096 bajtova, NUL bajtovi)"},
        {QByteArray("a\r\nb\r\nMere") + QByteArray(7, '\0') + "x\r\n", "a\r\nb\r\n", "NUL bajtovi"},
        {"a\r\nb\r\nMere", "a\r\nb\r\n", "(4 bajtova, nedovršen red)"},
        {"", "", "je prazan"},
        {QByteArray(512, '\0'), "", "nema nijedan ceo red (512 bajtova)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        QTemporaryDir dir;
        QDir().mkdir(dir.path() + "/Log");
        const QString running = EventLog::RunningFileName(dir.path() + "/Log", 1);
        writeAll(running, c.left);
        EventLog next;
        next.bindEnabled(&enabled);
        ASSERT_TRUE(next.open(dir.path(), 1));
        EXPECT_FALSE(QFile::exists(running) && readAll(running).contains('\0'));
        const QStringList dated = QDir(dir.path() + "/Log").entryList({"TEV_RF_1_*.log"}, QDir::Files);
        if (c.named.isEmpty()) {
            EXPECT_TRUE(dated.isEmpty());
        } else {
            ASSERT_EQ(dated.size(), 1);
            EXPECT_EQ(readAll(dir.path() + "/Log/" + dated[0]), c.named);
        }
        ASSERT_EQ(next.lines().size(), 1);
        EXPECT_TRUE(next.lines()[0].startsWith("greška - Log: " + running)) << next.lines()[0].toStdString();
        EXPECT_TRUE(next.lines()[0].contains(c.said)) << next.lines()[0].toStdString();
        // What is said is in this run's own file.
        EXPECT_EQ(readAll(running), next.lines()[0].toUtf8() + "\r\n");
    }
}

// At the shortest scan period the window's view grew by 20 KB a second.
TEST_F(EventLogTest, MemoryHoldsABoundedTailAndTheFileEveryLine) {
    ASSERT_TRUE(log.open(tmp.path(), 1));
    const int count = EventLog::kTailLines + 500;
    for (int i = 0; i < count; ++i)
        log.Log(QStringLiteral("Mereno: %1 - učitan").arg(i));
    EXPECT_EQ(log.lines().size(), EventLog::kTailLines);
    EXPECT_EQ(log.lines().last(), QStringLiteral("Mereno: %1 - učitan").arg(count - 1));
    EXPECT_EQ(log.lineCount(), count);
    EXPECT_EQ(readAll(EventLog::RunningFileName(path("Log"), 1)).count("\r\n"), count);
}

#ifndef _WIN32
// A full disk with the log on: every new line tried the whole backlog again and the backlog had no
// end, so CPU and memory grew for as long as the disk stayed full. Now the backlog is bounded (the
// oldest give way, counted in one line) and tried again on a back-off, not at every line.
TEST_F(EventLogTest, AFullDiskKeepsABoundedBacklogAndTriesItOnABackOff) {
    test::ScaledClock fast(QDateTime::currentDateTime(), 1000);  // a clock second is a real millisecond
    Clock::setInstance(&fast);
    ASSERT_TRUE(log.open(tmp.path(), 1));
    log.Log("before the disk filled");
    const QString running = EventLog::RunningFileName(path("Log"), 1);
    const QByteArray before = readAll(running);
    const int count = 3 * EventLog::kWaitingLines;
    const auto line = [](int i) { return QStringLiteral("Mereno: %1 - učitan").arg(i); };
    {
        const test::FileSizeLimit full(rlim_t(before.size()));
        QElapsedTimer spell;
        spell.start();
        for (int i = 0; i < count; ++i) {
            log.Log(line(i));
            QCoreApplication::processEvents();  // the back-off's timer gets its turns
        }
        const EventLog::Backlog b = log.backlog();
        EXPECT_EQ(b.waiting, EventLog::kWaitingLines);
        EXPECT_EQ(b.dropped, count - EventLog::kWaitingLines);
        // One try per back-off at most: the first ones, then one per longest pause.
        const qint64 longest = fast.realMs(EventLog::kRetryMaxMs);
        EXPECT_GE(b.failedWrites, 1);
        EXPECT_LE(b.failedWrites, 8 + spell.elapsed() / longest) << "over " << spell.elapsed() << " ms";
        EXPECT_EQ(readAll(running), before);
    }
    // Room again: the next try writes the count of the lines given up, then the newest ones.
    QElapsedTimer wait;
    wait.start();
    while (log.backlog().waiting > 0 && wait.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    Clock::setInstance(nullptr);
    QByteArray expected = before + "greška - Log: " + QByteArray::number(count - EventLog::kWaitingLines) +
                          " najstarijih redova izostavljeno, disk ih nije primao (File too large)\r\n";
    for (int i = count - EventLog::kWaitingLines; i < count; ++i)
        expected += line(i).toUtf8() + "\r\n";
    EXPECT_EQ(readAll(running), expected);
    EXPECT_EQ(log.backlog().dropped, 0);
    EXPECT_EQ(log.lineCount(), count + 1);
    log.Log("after");
    EXPECT_TRUE(readAll(running).endsWith(expected + "after\r\n"));
}
#endif

} // namespace
} // namespace tev
