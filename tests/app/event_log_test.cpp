/*
 * Checks how log lines gather in memory and move to a file named by channel and second. Log adds
 * to the memo while the bound flag is on; WriteLogFile puts the memo into the Log subfolder and
 * empties it only when the write succeeds.
 */
#include "app/event_log.h"
#include "support/temp_dir.h"


namespace tev {
namespace {

class EventLogTest : public test::TempDirTest {
protected:
    // Declared before log, so it is destroyed after it: the log works through this flag's address,
    // and a test switches logging by assigning here.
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
    // The letter č is the two bytes c4 8d in UTF-8; the escape ends there because the i after it
    // is no hex digit.
    EXPECT_EQ(readAll(path("Log/TEV_RF_2_20240305_000007.log")),
              "Start session: 05.03.2024 00:00:01\r\n\xc4\x8ditanje - opcija\r\n");
    EXPECT_TRUE(log.lines().isEmpty());
    // An empty memo still gives a file, an empty one.
    ASSERT_TRUE(log.WriteLogFile(tmp.path(), 2, t.addSecs(1)));
    EXPECT_TRUE(QFile::exists(path("Log/TEV_RF_2_20240305_000008.log")));
    EXPECT_EQ(readAll(path("Log/TEV_RF_2_20240305_000008.log")), "");
    // A second log in the same second is added to the first, never written over it.
    log.Log("End session: 05.03.2024 00:00:08");
    // The memo holds only the End line by now, so the two earlier lines in the result can come
    // only from the file already there.
    ASSERT_TRUE(log.WriteLogFile(tmp.path(), 2, t));
    EXPECT_EQ(readAll(path("Log/TEV_RF_2_20240305_000007.log")),
              "Start session: 05.03.2024 00:00:01\r\n\xc4\x8ditanje - opcija\r\nEnd session: 05.03.2024 00:00:08\r\n");
}

TEST_F(EventLogTest, FailedWriteKeepsTheLines) {
    log.Log("keep me");
    QString error;
    // The folder that should hold Log is missing itself, so no file can be made.
    EXPECT_FALSE(log.WriteLogFile(path("missing/folder"), 1, QDateTime::currentDateTime(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(log.lines(), QStringList{"keep me"});
}

} // namespace
} // namespace tev
