#include "base/clock.h"
#include "base/documents_folder.h"
#include "session/session.h"
#include "base/settings_store.h"
#include "support/temp_dir.h"

#include "base/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tev {
namespace {

class SessionTest : public test::TempDirTest {
protected:
    // Time moves only through advanceMs, so the log texts and the log file name can be compared to
    // the second.
    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(7, 30, 5))};
    // These must be in place before a test constructs its Session, so that the run finds the
    // manual clock and paths inside the temporary folder.
    void SetUp() override {
        Clock::setInstance(&clock);
        SetSecretKeyPath(path("key/secret.key"));
        qputenv("TEVRF_INSTALL_INI", path("none.ini").toUtf8());
    }
    // The clock is a member of the fixture, so the global pointer has to be cleared before the
    // fixture is destroyed.
    void TearDown() override {
        Clock::setInstance(nullptr);
        SetSecretKeyPath(QString());
        qunsetenv("TEVRF_INSTALL_INI");
    }
    QString docs() { return path("docs"); }
    // The start-up's first steps on the channel file "k.cli" of channel 1.
    void loadChannelFile(Session& s) {
        // The option and its path form one argument. Naming a file this way also makes that file's
        // folder the working folder, instead of the default one below docs().
        s.BeginStartup(1, {"-c" + path("k.cli")}, "/opt/prog", docs());
        s.LoadChannelSettings();
    }
    QString work() { return docs() + "/PELUX Revizevera/TEV-RF Configurator"; }
};

TEST_F(SessionTest, FirstStartMakesTheDefaultFolderFilesAndSubfolders) {
    Session s;
    // Without arguments the default names apply. Channel 2 shows up in the file name (_2), the
    // gateway user (TEV-cn2) and the communication address (2).
    s.BeginStartup(2, {}, "/opt/prog", docs());
    EXPECT_EQ(s.workingDir(), work());
    EXPECT_EQ(s.configFile(), work() + "/REDIVUdovovudaded_2.cli");
    EXPECT_EQ(s.link().state().GatewayUser, "TEV-cn2");
    s.LoadChannelSettings();
    s.LoadSharedSettings();
    s.PrepareFolders();
    EXPECT_TRUE(QFile::exists(s.configFile()));
    EXPECT_TRUE(QFile::exists(work() + "/Settings.ini"));
    EXPECT_TRUE(QDir(work() + "/Vals").exists());
    EXPECT_TRUE(QDir(work() + "/Baza").exists());
    EXPECT_EQ(s.commSetup().Address, 2);
}

TEST_F(SessionTest, NoDocumentsFolderStopsTheStartWithItsMessage) {
    const QByteArray home = qgetenv("HOME");
    // The variable belongs to the whole process, so it is set again right after the catch, before
    // DocumentsFolder() is asked once more.
    qunsetenv("HOME");
    Session s;
    try {
        // No documents folder is passed here, unlike in the other tests, so the start has to look
        // it up itself.
        s.BeginStartup(1, {}, "/opt/prog");
        ADD_FAILURE() << "no error";
    } catch (const DocumentsFolderError& e) {
        EXPECT_STREQ(e.what(), "Ne mogu da nađem lokaciju foldera Documents !");
    }
    qputenv("HOME", home);
    EXPECT_TRUE(DocumentsFolder().startsWith(QDir::homePath()));
}

// The documents folder as xdg-user-dir names it: the user-dirs file, then the environment.
TEST_F(SessionTest, TheDocumentsFolderFollowsTheUserDirsFileThenTheEnvironment) {
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; restore() below depends on that difference.
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME"), docsVar = qgetenv("XDG_DOCUMENTS_DIR");
    qputenv("HOME", path("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", path("cfg").toUtf8());
    QDir().mkpath(path("cfg"));
    struct Case {
        QByteArray userDirs;  // empty: no file
        QByteArray environment;
        QString expected;
    };
    // An entry in the file wins over the environment, and a file without a documents entry falls
    // through to it. $HOME is expanded in both places. A relative or empty variable leads to
    // Documents under the home folder.
    const std::vector<Case> cases = {
        {"", path("papers").toUtf8(), path("papers")},
        {"", "$HOME/Spisi", path("home/Spisi")},
        {"", "relative/dir", path("home/Documents")},
        {"", "", path("home/Documents")},
        {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", path("papers").toUtf8(), path("papers")},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumenti\"\n", path("papers").toUtf8(), path("home/Dokumenti")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.userDirs + " | " + c.environment).toStdString());
        // The file of the previous case would otherwise decide this one.
        QFile::remove(path("cfg/user-dirs.dirs"));
        if (!c.userDirs.isEmpty())
            writeAll(path("cfg/user-dirs.dirs"), c.userDirs);
        qputenv("XDG_DOCUMENTS_DIR", c.environment);
        EXPECT_EQ(DocumentsFolder(), c.expected);
    }
    const auto restore = [](const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("HOME", home);
    restore("XDG_CONFIG_HOME", config);
    restore("XDG_DOCUMENTS_DIR", docsVar);
}

TEST_F(SessionTest, WithLoggingOffOnlyTheSixStartLinesAreKept) {
    {
        Session s;
        loadChannelFile(s);
        const QStringList first = s.log().lines();
        // The new options say logging is off, so their own line is already dropped.
        ASSERT_EQ(first.size(), 6);
        EXPECT_EQ(first[5], "inicijalizacija - kofiguracije");
    }  // the run ends before the next start on its channel

    Session again;
    loadChannelFile(again);
    again.LoadSharedSettings();
    again.PrepareFolders();
    again.SaveChannelSettings(1, 2, 3, 4);
    again.LogEndSession();
    EXPECT_EQ(again.log().lines(),
              (QStringList{"Start session: 15.12.2026 07:30:05", "WorkingDir : " + QDir::toNativeSeparators(tmp.path()),
                           "ConfigFile : " + QDir::toNativeSeparators(path("k.cli")), "čitanje - komunikacionih podešavanja",
                           "čitanje - dozvole komunikacionih podešavanja", "čitanje - konfiguracije"}));
    clock.advanceMs(2000);
    ASSERT_TRUE(again.WriteLogFile());
    EXPECT_EQ(readAll(path("Log/TEV_RF_1_20261215_073007.log")).count("\r\n"), 6);
}

TEST_F(SessionTest, WithLoggingOnTheRunEndsWithTheEndLine) {
    writeAll(path("k.cli"), "[Options]\r\nEnableLogFile=1\r\n");
    Session s;
    loadChannelFile(s);
    s.PrepareFolders();
    s.options().PeriodArhiv = "1 h";
    // The first and fourth arguments come back from the file as Left and Width, checked at the
    // end.
    s.SaveChannelSettings(10, 20, 500, 800);
    clock.advanceMs(60'000);
    s.LogEndSession();
    const QStringList lines = s.log().lines();
    EXPECT_EQ(lines[6], "čitanje - opcija");
    // Entries 0 to 6 belong to loading. The exact list after them also shows that PrepareFolders
    // adds no line in this run, and that the sections are saved in the order communication, view,
    // options.
    EXPECT_EQ(lines.mid(7), (QStringList{"upis - komunikacionih podešavanja", "upis - izgleda", "upis - opcija",
                                         "End session: 15.12.2026 07:31:05"}));
    TView view;
    ASSERT_TRUE(ReadView(path("k.cli"), view));
    EXPECT_EQ(view.Left, 10);
    EXPECT_EQ(view.Width, 800);
}

// Line parameters from a file that are none of the known spellings take the meaning the port gives
// them (a baud that is no number, the default), and one line is logged for each, the peer's
// control characters shown escaped.
TEST_F(SessionTest, LineParametersFromAFileThatAreNoItemsAreRefused) {
    writeAll(path("k.cli"), "[Comm]\r\nBaud=user\r\nParity=EVEN RET=9 X\r\nDataBits=9\r\nStopBits=1\x1b[2J\r\n"
                            "[Options]\r\nEnableLogFile=1\r\n");
    Session s;
    loadChannelFile(s);
    EXPECT_EQ(s.commSetup().Baud, "57600");
    EXPECT_EQ(s.commSetup().Parity, "NONE");
    EXPECT_EQ(s.commSetup().DataBits, "8");
    EXPECT_EQ(s.commSetup().StopBits, "1.5");
    EXPECT_EQ(s.log().lines().mid(4, 4),
              (QStringList{"Neispravno podešavanje Baud=\"user\" - uzeto 57600",
                           "Neispravno podešavanje Parity=\"EVEN RET=9 X\" - uzeto NONE",
                           "Neispravno podešavanje DataBits=\"9\" - uzeto 8",
                           "Neispravno podešavanje StopBits=\"1\\x1b[2J\" - uzeto 1.5"}));

    s.SaveChannelSettings(0, 0, 0, 0);
    Session again;  // what was saved passes without a word
    loadChannelFile(again);
    EXPECT_FALSE(again.log().lines().join('\n').contains("Neispravno"));
}

TEST_F(SessionTest, SaveIntoAMissingFolderLogsTheErrors) {
    writeAll(path("k.cli"), "[Options]\r\nEnableLogFile=1\r\n");
    Session s;
    loadChannelFile(s);
    // The settings are loaded from a good file first and only then pointed at a folder that does
    // not exist, so the errors come from saving alone.
    s.setLocation(s.channel(), s.workingDir(), path("gone/k.cli"));
    s.SaveChannelSettings(0, 0, 0, 0);
    // Each of the three sections reports its own failure; the first one does not stop the others.
    EXPECT_EQ(s.log().lines().mid(7), (QStringList{"greška - upis komunikacionih podešavanja",
                                                 "greška - upis izgleda", "greška - opcija"}));
}


// A hand-edited "Key = 0" used to read as true and be saved back as 1; strings kept their blanks.
TEST_F(SessionTest, BlanksAroundHandEditedValuesAreNotPartOfThem) {
    // Blanks stand before and after the equals sign and at line ends, one of them a tab, to cover
    // names as well as values.
    writeAll(path("k.cli"), "[Comm]\r\nEnableRedirect = 0\r\nTCPHost =  127.0.0.1 \r\nCOMPort = /dev/ttyUSB0\t\r\n"
                            "SimplCom= 1\r\nTimeOut = 25 \r\n[Options]\r\nEnableLogFile = 0 \r\nDnevnaArhiva = 1\r\n");
    Session s;
    loadChannelFile(s);
    EXPECT_FALSE(s.commSetup().EnableRedirect);
    EXPECT_TRUE(s.commSetup().SimplCom);
    EXPECT_EQ(s.commSetup().TCPHost, "127.0.0.1");
    EXPECT_EQ(s.commSetup().COMPort, "/dev/ttyUSB0");
    EXPECT_EQ(s.commSetup().TimeOut, 25);
    EXPECT_FALSE(s.options().EnableLogFile);
    EXPECT_TRUE(s.options().DnevnaArhiva);
    s.SaveChannelSettings(1, 2, 3, 4);
    IniFile back(path("k.cli"));
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.readString("Comm", "EnableRedirect", ""), "0");
    EXPECT_EQ(back.readString("Options", "EnableLogFile", ""), "0");
    EXPECT_EQ(back.readString("Comm", "TCPHost", ""), "127.0.0.1");
    EXPECT_EQ(back.readString("Comm", "SimplCom", ""), "1");
}

// Numbers the field cannot hold used to be cut to its width without a word (300 retries became 44).
TEST_F(SessionTest, NumbersOutOfTheirFieldsRangeTakeTheDefaultWithALogLine) {
    // Several values lie just outside their range: -1 and 256 for 0..255, and 65536 for 0..65535,
    // which would become 0 if cut to 16 bits. FontSize=9 fits and has to survive beside the
    // refused ones.
    writeAll(path("k.cli"), "[Comm]\r\nRetrying=300\r\nScanPeriod=70000\r\nAddress=-1\r\nMAddress=256\r\n"
                            "TimeOut=65536\r\n[View]\r\nFontSize=9\r\n[Options]\r\nLimitWood=40000\r\n");
    Session s;
    s.BeginStartup(3, {"-c" + path("k.cli")}, "/opt/prog", docs());
    s.LoadChannelSettings();
    EXPECT_EQ(s.commSetup().Retrying, 3);
    EXPECT_EQ(s.commSetup().ScanPeriod, 2000);
    // The default address is the channel number, hence the start on channel 3 here.
    EXPECT_EQ(s.commSetup().Address, 3);
    EXPECT_EQ(s.commSetup().MAddress, 160);
    EXPECT_EQ(s.commSetup().TimeOut, 10);
    EXPECT_EQ(s.view().FontSize, 9);
    EXPECT_EQ(s.options().LimitWood, 300);
    // One line each, even with logging off.
    for (const char* line : {"greška - [Comm] Retrying=300 van opsega 0..255, uzeto 3",
                             "greška - [Comm] ScanPeriod=70000 van opsega 0..65535, uzeto 2000",
                             "greška - [Comm] Address=-1 van opsega 0..255, uzeto 3",
                             "greška - [Comm] MAddress=256 van opsega 0..255, uzeto 160",
                             "greška - [Comm] TimeOut=65536 van opsega 0..65535, uzeto 10",
                             "greška - [Options] LimitWood=40000 van opsega -32768..32767, uzeto 300"})
        EXPECT_EQ(s.log().lines().count(QString::fromUtf8(line)), 1) << line;
    // The defaults taken in memory replace the refused numbers in the file.
    s.SaveChannelSettings(1, 2, 3, 4);
    IniFile back(path("k.cli"));
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.readString("Comm", "Retrying", ""), "3");
    EXPECT_EQ(back.readString("Comm", "ScanPeriod", ""), "2000");
}

// A channel file the program cannot use is named with the reason, the run goes on with the
// defaults, and the file (or whatever stands in its place) is left exactly as it was, also at exit.
TEST_F(SessionTest, AnUnusableChannelFileIsReportedAndNeverWritten) {
    struct Case {
        const char* name;
        std::function<void(const QString& file)> make;
        const char* why;
    };
    std::vector<Case> cases = {
        {"a folder", [](const QString& f) { QDir().mkdir(f); }, "a folder, not a file"},
        {"UTF-16 LE", [](const QString& f) { test::WriteFile(f, QByteArray("\xFF\xFE[\0C\0o\0m\0m\0]\0\r\0\n\0", 18)); },
         "UTF-16 text"},
        {"UTF-16 BE", [](const QString& f) { test::WriteFile(f, QByteArray("\xFE\xFF\0[\0C\0o\0m\0m\0]\0\r\0\n", 18)); },
         "UTF-16 text"},
        {"100 MB", [](const QString& f) { test::WriteFile(f, "[Comm]\r\nType=0\r\n"); QFile(f).resize(100 << 20); },
         "more than a settings file can hold"},
    };
#ifndef _WIN32
    // What only a POSIX file system has in a folder: symbolic links, FIFOs, the owner's read bit.
    cases.push_back({"a link to nothing", [&](const QString& f) { QFile::link(path("gone.cli"), f); },
                     "symbolic link to a file that does not exist"});
    cases.push_back({"a FIFO", [](const QString& f) { ::mkfifo(QFile::encodeName(f).constData(), 0600); },
                     "not a regular file"});
    if (::geteuid() != 0)  // root reads it all the same
        cases.push_back({"no permission",
                         [](const QString& f) {
                             test::WriteFile(f, "[Comm]\r\nType=0\r\n");
                             QFile::setPermissions(f, QFileDevice::Permissions());
                         },
                         "Permission denied"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("bad_%1.cli").arg(&c - cases.data()));
        c.make(file);
        QFileInfo before(file);
        before.setCaching(false);
        const QByteArray content = QFileInfo(file).isFile() && QFileInfo(file).size() < 1000 ? readAll(file) : QByteArray();
        const qint64 size = before.size();
        const QDateTime changed = before.lastModified();

        Session s;
        s.BeginStartup(1, {"-c" + file}, "/opt/prog", docs());
        s.LoadChannelSettings();
        const QStringList said = s.log().lines().filter("greška - čitanje " + file + ": ");
        ASSERT_EQ(said.size(), 1) << s.log().lines().join('\n').toStdString();
        EXPECT_TRUE(said[0].contains(c.why)) << said[0].toStdString();
        EXPECT_EQ(s.commSetup().TCPHost, "localhost");
        s.options().EnableLogFile = true;
        s.SaveChannelSettings(5, 5, 5, 5);
        EXPECT_TRUE(s.log().lines().contains("greška - upis komunikacionih podešavanja"));

        QFileInfo after(file);
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
        EXPECT_EQ(after.size(), size);
        EXPECT_EQ(after.lastModified(), changed);
        if (!content.isEmpty()) {
            EXPECT_EQ(readAll(file), content);
        }
        EXPECT_FALSE(QFile::exists(path("gone.cli")));
    }
}

// Files the program misread without a word and then overwrote at exit with the user's values
// gone, one it pushed past its own limit (the next start then ran on the defaults), and values
// that took their defaults silently. Each file is now read faithfully or not used and never
// written, and what was not understood is said.
TEST_F(SessionTest, AMisreadOrOvergrownChannelFileIsNeverWrittenAndWhatWasNotUnderstoodIsSaid) {
    QByteArray nearLimit = "[Comm]\nConnected=1\nTCPHost=10.0.0.9\n";
    for (int i = 0; nearLimit.size() < 1048276 - 40; ++i)
        nearLimit += "; note " + QByteArray::number(i) + " kept by hand\n";
    nearLimit += QByteArray(1048276 - 1 - nearLimit.size(), ';') + "\n";
    ASSERT_EQ(nearLimit.size(), 1048276);
    struct Case {
        const char* name;
        QByteArray content;
        QString tcpHost;               // as the run reads it
        std::vector<QString> said;     // lines the start says, each once
        bool unchanged;                // the file after start and exit is exactly as it was
        QByteArray afterHas;           // else: a text the file holds after the exit
    };
    const QString bad = "greška - čitanje " + path("k.cli") + ": ";
    const std::vector<Case> cases{
        {"near 1 MiB with LF line ends", nearLimit, "10.0.0.9",
         {"greška - upis " + path("k.cli") + ": it would be "}, true, {}},
        {"CR line ends only", "[Comm]\rTCPHost=10.0.0.9\r[Options]\rEnableLogFile=1\r", "10.0.0.9", {}, false,
         "[Options]\r\nEnableLogFile=1\r\n"},
        {"a lone CR between lines", "[Comm]\r\nTCPHost=10.0.0.9\r[Options]\r\nEnableLogFile=1\r\n", "10.0.0.9", {},
         false, "[Options]\r\nEnableLogFile=1\r\n"},
        {"an unclosed section header", "[Comm]\r\nTCPHost=10.0.0.9\r\n[Options\r\nEnableLogFile=1\r\n", "localhost",
         {bad + "line 3: section header without \"]\" ([Options) (podrazumevana podešavanja; fajl se ne menja)"}, true,
         {}},
        {"UTF-16 without a byte-order mark", QByteArray("[\0C\0o\0m\0m\0]\0\r\0\n\0T\0y\0p\0e\0=\0\x30\0\r\0\n\0", 28),
         "localhost", {bad + "UTF-16 text without a byte-order mark"}, true, {}},
        {"values that are no number or beyond 32 bits",
         "[Comm]\r\nTCPHost=10.0.0.9\r\nRedirectAddress=0x10\r\nScanPeriod = \"200\"\r\n[View]\r\nLeft=99999999999\r\n",
         "10.0.0.9",
         {"greška - [Comm] RedirectAddress=0x10 nije broj, uzeto 1", "greška - [Comm] ScanPeriod=\"200\" nije broj, uzeto 2000",
          "greška - [View] Left=99999999999 van opsega -2147483648..2147483647, uzeto 100"},
         false, "TCPHost=10.0.0.9\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(path("k.cli"), c.content);
        {
            Session s;
            loadChannelFile(s);
            EXPECT_EQ(s.commSetup().TCPHost, c.tcpHost);
            for (const QString& line : c.said)
                EXPECT_EQ(s.log().lines().filter(line).size(), 1) << line.toStdString() << "\n"
                                                                  << s.log().lines().join('\n').toStdString();
            if (c.said.empty()) {
                EXPECT_TRUE(s.log().lines().filter("greška").isEmpty()) << s.log().lines().join('\n').toStdString();
            }
            s.options().EnableLogFile = true;
            s.SaveChannelSettings(5, 5, 5, 5);
        }
        const QByteArray after = readAll(path("k.cli"));
        if (c.unchanged) {
            EXPECT_TRUE(after == c.content) << "the file was written (" << after.size() << " bytes)";
        } else {
            EXPECT_TRUE(after.contains(c.afterHas)) << after.left(300).toStdString();
        }
        // The next start reads what this one left, with the user's values.
        Session next;
        loadChannelFile(next);
        EXPECT_EQ(next.commSetup().TCPHost, c.tcpHost);
        if (c.tcpHost != "localhost") {
            EXPECT_TRUE(next.log().lines().filter(bad).isEmpty());
        }
    }
}

#ifndef _WIN32
// A key file others could read is made private at start: that was said only with the log on.
TEST_F(SessionTest, AKeyFileMadePrivateAtStartIsSaidWithTheLogOff) {
    writeAll(path("k.cli"), "[Options]\r\nEnableLogFile=0\r\n");
    ASSERT_TRUE(WriteMailHost(path("Settings.ini"), TMailHost{"smtp.example.test", "587", "kiln@example.test", "pass"}));
    QFile::setPermissions(path("key/secret.key"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    Session s;
    loadChannelFile(s);
    ASSERT_FALSE(s.options().EnableLogFile);
    s.LoadSharedSettings();
    EXPECT_EQ(s.log().lines().filter("sada ga čita samo vlasnik").size(), 1) << s.log().lines().join('\n').toStdString();
    EXPECT_EQ(s.mailHost().MailPass, "pass");
    EXPECT_EQ(QFile::permissions(path("key/secret.key")) & 0x0077, 0);
}
#endif

// Every kill inside a settings save left its temporary file behind, never removed.
TEST_F(SessionTest, TemporaryFilesOfSavesKilledHalfWayAreRemovedAtStart) {
    writeAll(path("k.cli"), "[Options]\r\nEnableLogFile=1\r\n");
    const QDateTime old = QDateTime::currentDateTime().addSecs(-2 * Session::kStaleSharedSaveSeconds);
    const auto leave = [&](const QString& name, bool isOld) {
        writeAll(path(name), "[Comm]\r\n");
        if (isOld) {
            QFile f(path(name));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
        }
    };
    leave(".k.cli.Ab3xYz", false);        // the channel's own: gone however young
    leave(".k.cli.q1", false);            // the Windows build's form
    leave(".Settings.ini.Qw12Er", true);  // the shared file's, old: gone
    leave(".Settings.ini.Zx98Cv", false); // another copy's save may be under way: kept
    leave(".k.cli.toolong12", true);      // not of our pattern
    leave(".other.cli.Ab3xYz", true);     // another file's
    leave("k.cli.Ab3xYz", true);
    Session s;
    loadChannelFile(s);
    s.LoadSharedSettings();
    const QStringList left = QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden);
    for (const char* gone : {".k.cli.Ab3xYz", ".k.cli.q1", ".Settings.ini.Qw12Er"}) {
        EXPECT_FALSE(left.contains(gone)) << gone;
        EXPECT_EQ(s.log().lines().count(QStringLiteral("Uklonjen zaostali privremeni fajl prekinutog upisa: ") + gone), 1)
            << gone;
    }
    for (const char* kept : {".Settings.ini.Zx98Cv", ".k.cli.toolong12", ".other.cli.Ab3xYz", "k.cli.Ab3xYz"})
        EXPECT_TRUE(left.contains(kept)) << kept;
}

// The rename that replaces the file used to turn a linked channel file into a plain one, and
// replaced a file its owner had made read-only.
TEST_F(SessionTest, ALinkedChannelFileIsWrittenThroughTheLinkAndAReadOnlyOneNotAtAll) {
#ifndef _WIN32  // a symbolic link (QFile::link makes a shell shortcut on Windows)
    QDir().mkdir(path("real"));
    writeAll(path("real/kiln.cli"), "[Comm]\r\nTCPHost=10.0.0.7\r\n[Options]\r\nEnableLogFile=1\r\n");
    ASSERT_TRUE(QFile::link(path("real/kiln.cli"), path("k.cli")));
    {
        Session s;
        loadChannelFile(s);
        EXPECT_EQ(s.commSetup().TCPHost, "10.0.0.7");
        s.SaveChannelSettings(11, 12, 13, 14);
        EXPECT_TRUE(s.log().lines().contains("upis - izgleda"));
    }
    EXPECT_TRUE(QFileInfo(path("k.cli")).isSymLink());
    IniFile real(path("real/kiln.cli"));
    ASSERT_TRUE(real.load());
    EXPECT_EQ(real.readString("View", "Left", ""), "11");
    EXPECT_EQ(real.readString("Comm", "TCPHost", ""), "10.0.0.7");
#endif

    const QByteArray readOnly = "[Comm]\r\nTCPHost=10.0.0.8\r\n[Options]\r\nEnableLogFile=1\r\n";
    writeAll(path("ro.cli"), readOnly);
    QFile::setPermissions(path("ro.cli"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    Session s;
    s.BeginStartup(1, {"-c" + path("ro.cli")}, "/opt/prog", docs());
    s.LoadChannelSettings();
    EXPECT_EQ(s.commSetup().TCPHost, "10.0.0.8");
    s.SaveChannelSettings(11, 12, 13, 14);
    EXPECT_EQ(readAll(path("ro.cli")), readOnly);
    for (const char* line : {"greška - upis komunikacionih podešavanja", "greška - upis izgleda", "greška - opcija"})
        EXPECT_TRUE(s.log().lines().contains(QString::fromUtf8(line))) << line;
}

// A UTF-16 "Settings.ini" used to get bytes inserted and UTF-8 sections appended.
TEST_F(SessionTest, AUtf16SharedFileIsReportedAndNeverWritten) {
    writeAll(path("k.cli"), "[Options]\r\nEnableLogFile=1\r\n");
    // The length is passed because the text is full of zero bytes.
    const QByteArray utf16("\xFF\xFE[\0R\0e\0g\0i\0s\0t\0r\0a\0t\0i\0o\0n\0]\0\r\0\n\0", 32);
    writeAll(path("Settings.ini"), utf16);
    Session s;
    loadChannelFile(s);
    s.LoadSharedSettings();
    // Exactly one report is expected, and the channel file's own settings turn logging on
    // beforehand.
    EXPECT_EQ(s.log().lines().filter("greška - čitanje " + path("Settings.ini") + ": UTF-16 text").size(), 1);
    EXPECT_EQ(readAll(path("Settings.ini")), utf16);
}

// A large channel file used to be read and rewritten once per record (25 s, 622 MB for 100 MB).
// Now it is read once and written once; one that is large but under the limit keeps what the
// program does not know.
TEST_F(SessionTest, ALargeChannelFileUnderTheLimitIsReadAndKeepsItsForeignLines) {
    QByteArray text = "[Comm]\r\nTCPHost=10.0.0.9\r\n";
    // 20000 notes of 23 to 27 bytes make roughly half a megabyte.
    for (int i = 0; i < 20000; ++i)
        text += "; note " + QByteArray::number(i) + " kept by hand\r\n";
    // Should the limit ever drop below this size, the test stops here instead of failing later as
    // a refused file.
    ASSERT_LT(text.size(), IniFile::kMaxFileBytes);
    writeAll(path("k.cli"), text);
    Session s;
    loadChannelFile(s);
    EXPECT_EQ(s.commSetup().TCPHost, "10.0.0.9");
    EXPECT_TRUE(s.log().lines().filter("greška").isEmpty()) << s.log().lines().join('\n').toStdString();
    s.SaveChannelSettings(1, 2, 3, 4);
    const QByteArray after = readAll(path("k.cli"));
    // The last note stands for the end of the file, so a cut-off copy would be noticed. The input
    // has no [Options] section, so finding one shows that the program's own settings were added
    // beside the kept lines.
    EXPECT_TRUE(after.contains("; note 19999 kept by hand\r\n"));
    EXPECT_TRUE(after.contains("[Options]\r\n"));
}

} // namespace
} // namespace tev
