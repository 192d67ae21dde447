/*
 * Takes a session through start, loading, saving and end, and compares the files and log lines it
 * leaves. BeginStartup settles the working folder and settings file that the later calls use; the
 * loads and PrepareFolders follow, then SaveChannelSettings, LogEndSession and WriteLogFile. The
 * tests pick log lines by position, so a line added to the start sequence shifts the expected
 * indexes. Time comes from a manual clock, which makes the logged moments and file names exact.
 */
#include "app/clock.h"
#include "app/documents_folder.h"
#include "app/session.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

#include <QDir>

namespace tev {
namespace {

class SessionTest : public test::TempDirTest {
protected:
    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(7, 30, 5))};
    void SetUp() override {
        // The clock, the key path and the environment variable belong to the whole process, not to
        // one session, so they are set before a test makes its Session and undone in TearDown.
        Clock::setInstance(&clock);
        SetSecretKeyPath(path("key/secret.key"));
        qputenv("TEVRF_INSTALL_INI", path("none.ini").toUtf8());
    }
    void TearDown() override {
        // The instance points at this fixture's member, which is destroyed after TearDown; left
        // set, it would dangle into the next test.
        Clock::setInstance(nullptr);
        SetSecretKeyPath(QString());
        qunsetenv("TEVRF_INSTALL_INI");
    }
    QString docs() { return path("docs"); }
    QString work() { return docs() + "/PELUX Revizevera/TEV-RF Configurator"; }
};

TEST_F(SessionTest, FirstStartMakesTheDefaultFolderFilesAndSubfolders) {
    Session s;
    // Without a -c argument the working folder comes from the documents folder. The tests that
    // pass -c get the folder of that file instead. Channel 2 then shows in the file name, the
    // gateway user and the address.
    s.BeginStartup(2, {}, "/opt/prog", docs());
    EXPECT_EQ(s.WorkingDir, work());
    EXPECT_EQ(s.ConfigFile, work() + "/REDIVUdovovudaded_2.cli");
    EXPECT_EQ(s.link.state().GatewayUser, "TEV-cn2");
    s.LoadChannelSettings();
    s.LoadSharedSettings();
    s.PrepareFolders();
    EXPECT_TRUE(QFile::exists(s.ConfigFile));
    EXPECT_TRUE(QFile::exists(work() + "/Settings.ini"));
    EXPECT_TRUE(QDir(work() + "/Vals").exists());
    EXPECT_TRUE(QDir(work() + "/Baza").exists());
    EXPECT_EQ(s.CommSetup.Address, 2);
}

TEST_F(SessionTest, NoDocumentsFolderStopsTheStartWithItsMessage) {
    const QByteArray home = qgetenv("HOME");
    qunsetenv("HOME");
    Session s;
    try {
        // No documents folder is passed here, so it has to be looked up, which fails without HOME.
        s.BeginStartup(1, {}, "/opt/prog");
        // Records the failure but doesn't leave the test, so HOME is still put back below.
        ADD_FAILURE() << "no error";
    } catch (const DocumentsFolderError& e) {
        EXPECT_STREQ(e.what(), "Ne mogu da nađem lokaciju foldera Documents !");
    }
    qputenv("HOME", home);
    EXPECT_TRUE(DocumentsFolder().startsWith(QDir::homePath()));
}

TEST_F(SessionTest, WithLoggingOffOnlyTheSixStartLinesAreKept) {
    Session s;
    s.BeginStartup(1, {"-c" + path("k.cli")}, "/opt/prog", docs());
    s.LoadChannelSettings();
    const QStringList first = s.log.lines();
    // The new options say logging is off, so their own line is already dropped.
    ASSERT_EQ(first.size(), 6);
    // The first run finds no k.cli and logs an initialisation here; the second run, on the file
    // the first one made, logs a reading in the same place.
    EXPECT_EQ(first[5], "inicijalizacija - kofiguracije");

    Session again;
    again.BeginStartup(1, {"-c" + path("k.cli")}, "/opt/prog", docs());
    again.LoadChannelSettings();
    again.LoadSharedSettings();
    again.PrepareFolders();
    again.SaveChannelSettings(1, 2, 3, 4);
    again.LogEndSession();
    EXPECT_EQ(again.log.lines(),
              (QStringList{"Start session: 15.12.2026 07:30:05", "WorkingDir : " + tmp.path(),
                           "ConfigFile : " + path("k.cli"), "čitanje - komunikacionih podešavanja",
                           "čitanje - dozvole komunikacionih podešavanja", "čitanje - konfiguracije"}));
    clock.advanceMs(2000);
    // The six lines kept are written although logging is off. The file name has second 07: the
    // start at 07:30:05 plus 2000 ms.
    ASSERT_TRUE(again.WriteLogFile());
    EXPECT_EQ(readAll(path("Log/TEV_RF_1_20261215_073007.log")).count("\r\n"), 6);
}

TEST_F(SessionTest, WithLoggingOnTheRunEndsWithTheEndLine) {
    writeAll(path("k.cli"), "[Options]\r\nEnableLogFile=1\r\n");
    Session s;
    s.BeginStartup(1, {"-c" + path("k.cli")}, "/opt/prog", docs());
    s.LoadChannelSettings();
    s.PrepareFolders();
    s.Options.PeriodArhiv = "1 h";
    s.SaveChannelSettings(10, 20, 500, 800);
    clock.advanceMs(60'000);
    s.LogEndSession();
    const QStringList lines = s.log.lines();
    EXPECT_EQ(lines[6], "čitanje - opcija");
    EXPECT_EQ(lines.mid(7), (QStringList{"upis - komunikacionih podešavanja", "upis - izgleda", "upis - opcija",
                                         "End session: 15.12.2026 07:31:05"}));
    TView view;
    ASSERT_TRUE(ReadView(path("k.cli"), view));
    // The first argument of SaveChannelSettings comes back as Left and the fourth as Width.
    EXPECT_EQ(view.Left, 10);
    EXPECT_EQ(view.Width, 800);
}

// Line parameters from a file that the dialog would not offer are refused: the default is taken
// and one line logged for each, the peer's control characters shown escaped.
TEST_F(SessionTest, LineParametersFromAFileThatAreNoItemsAreRefused) {
    writeAll(path("k.cli"), "[Comm]\r\nBaud=user\r\nParity=EVEN RET=9 X\r\nDataBits=9\r\nStopBits=1\x1b[2J\r\n"
                            "[Options]\r\nEnableLogFile=1\r\n");
    Session s;
    s.BeginStartup(1, {"-c" + path("k.cli")}, "/opt/prog", docs());
    s.LoadChannelSettings();
    EXPECT_EQ(s.CommSetup.Baud, "57600");
    // EVEN and, below, 1 are also how the refused texts begin, so these values alone don't tell a
    // default from a cut-off text; the logged lines do.
    EXPECT_EQ(s.CommSetup.Parity, "EVEN");
    EXPECT_EQ(s.CommSetup.DataBits, "8");
    EXPECT_EQ(s.CommSetup.StopBits, "1");
    // Four lines come first: the session start, the two paths and the reading of the communication
    // settings. In the last text the escape byte is written out as the four characters \x1b, so
    // showing the log can't send a control sequence to a terminal.
    EXPECT_EQ(s.log.lines().mid(4, 4),
              (QStringList{"Neispravno podešavanje Baud=\"user\" - uzeto 57600",
                           "Neispravno podešavanje Parity=\"EVEN RET=9 X\" - uzeto EVEN",
                           "Neispravno podešavanje DataBits=\"9\" - uzeto 8",
                           "Neispravno podešavanje StopBits=\"1\\x1b[2J\" - uzeto 1"}));

    s.SaveChannelSettings(0, 0, 0, 0);
    Session again;  // what was saved passes without a word
    again.BeginStartup(1, {"-c" + path("k.cli")}, "/opt/prog", docs());
    again.LoadChannelSettings();
    EXPECT_FALSE(again.log.lines().join('\n').contains("Neispravno"));
}

TEST_F(SessionTest, SaveIntoAMissingFolderLogsTheErrors) {
    writeAll(path("k.cli"), "[Options]\r\nEnableLogFile=1\r\n");
    Session s;
    s.BeginStartup(1, {"-c" + path("k.cli")}, "/opt/prog", docs());
    s.LoadChannelSettings();
    // Changed only after loading, so the seven lines of a normal start stand before the errors.
    // Each of the three parts is still tried after the one before it failed, and logs its own
    // line.
    s.ConfigFile = path("gone/k.cli");
    s.SaveChannelSettings(0, 0, 0, 0);
    EXPECT_EQ(s.log.lines().mid(7), (QStringList{"greška - upis komunikacionih podešavanja",
                                                 "greška - upis izgleda", "greška - opcija"}));
}

} // namespace
} // namespace tev
