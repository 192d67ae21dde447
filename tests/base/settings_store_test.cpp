#include "base/base64.h"
#include "base/ini_file.h"
#include "base/secret_box.h"
#include "base/settings_store.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>

namespace tev {
namespace {

#ifdef Q_OS_WIN
// DPAPI keeps the key: there is no key file to spoil, lose, swap or leave readable.
#define SKIP_WITHOUT_KEY_FILE() GTEST_SKIP() << "no key file on Windows (DPAPI keeps the key)"
#else
#define SKIP_WITHOUT_KEY_FILE() (void)0
#endif

// Points the key file and the installation's mail defaults into the test's own temporary folder,
// so the tests neither use nor change those of the user running them.
class SettingsStore : public test::TempDirTest {
protected:
    void SetUp() override {
        SetSecretKeyPath(path("config/tevrf/secret.key"));
        // On a first start ReadMailHost takes its mail defaults from the file this variable names,
        // which is where the s3cret in later checks comes from.
        qputenv("TEVRF_INSTALL_INI", path("install.ini").toUtf8());
        writeAll(path("install.ini"),
                 "[MailHost]\nMailHost=smtp.example.test\nMailUser=kiln@example.test\nMailPass=s3cret\n");
    }
    // Both settings outlive the fixture object, so they are reset here; otherwise a later test
    // would still point at this test's folder.
    void TearDown() override {
        SetSecretKeyPath(QString());
        qunsetenv("TEVRF_INSTALL_INI");
    }
    QString cli() const { return path("REDIVUdovovudaded_2.cli"); }
    QString shared() const { return path("Settings.ini"); }
};

TEST_F(SettingsStore, FirstStartOfChannelTwoCreatesEverySection) {
    TCommSetup comm;
    TCommSetupB commB;
    TView view;
    TOptions opt;
    EXPECT_FALSE(ReadCommSetup(cli(), comm, 2));
    EXPECT_FALSE(ReadCommSetupB(cli(), commB));
    EXPECT_FALSE(ReadView(cli(), view));
    EXPECT_FALSE(ReadOptions(cli(), opt, 2));
    EXPECT_EQ(comm.Address, 2);
    // Paths are stored with the system's own separators (a backslash on Windows).
    const QString excel = QDir::toNativeSeparators(path("Vals/TEV_RF_"));
    EXPECT_EQ(opt.Excel, excel);
    EXPECT_EQ(opt.LastOpenFolder, QDir::toNativeSeparators(tmp.path()));
    EXPECT_EQ(opt.LastSaveFolder, QDir::toNativeSeparators(tmp.path()));

    IniFile ini(cli());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.sections(), (QStringList{"Comm", "CommView", "View", "Options"}));
    EXPECT_EQ(ini.readString("Comm", "Address", ""), "2");
    EXPECT_EQ(ini.keys("Comm"),
              (QStringList{"Connected", "Type", "COMPort", "TCPHost", "TCPPort", "Address", "MAddress", "Baud",
                           "Parity", "DataBits", "StopBits", "TimeOut", "Retrying", "WaitBeforeSend",
                           "WaitBeforeReceive", "RepeatWait", "ScanPeriod", "EnableRedirect", "RedirectAddress",
                           "MRedirectAddress", "SimplCom"}));
    EXPECT_EQ(ini.keys("View").size(), 8 + 3 * 18);
    EXPECT_EQ(ini.readString("View", "LineColor1", ""), QString::number(0xFF8000));
    EXPECT_EQ(ini.readString("View", "LineColor2", ""), QString::number(0x8080FF));
    EXPECT_EQ(ini.readString("View", "LineColor9", ""), "0");
    EXPECT_EQ(ini.readString("Options", "Excel", ""), excel);
    EXPECT_TRUE(readAll(cli()).contains(("LastOpenFolder=" + QDir::toNativeSeparators(tmp.path()) + "\r\n").toUtf8()));

    // The second start reads what the first wrote.
    TCommSetup again;
    EXPECT_TRUE(ReadCommSetup(cli(), again, 2));
    EXPECT_EQ(again.Address, 2);

    TRegData reg;
    TMailHost host;
    TMailUsers users;
    EXPECT_TRUE(ReadRegData(shared(), 2, reg));
    EXPECT_TRUE(ReadMailHost(shared(), host));
    EXPECT_TRUE(ReadMailUsers(shared(), users));
    IniFile s(shared());
    ASSERT_TRUE(s.load());
    QStringList expected{"Registration", "Korisnik_2", "MailHost"};
    for (int n = 1; n <= 10; ++n)
        expected << QStringLiteral("User_%1").arg(n);
    EXPECT_EQ(s.sections(), expected);
    EXPECT_EQ(host.MailHost, "smtp.example.test");
    EXPECT_EQ(host.MailUser, "kiln@example.test");
    EXPECT_EQ(host.MailPass, "s3cret");
    EXPECT_EQ(host.MailPort, "587");
    // The default password is never stored in the clear.
    EXPECT_FALSE(readAll(shared()).contains("s3cret"));
    EXPECT_EQ(s.keys("User_10"),
              (QStringList{"Name", "Mail", "Enable", "EPeriodic", "EShort", "EAlarm", "EReport", "EPTime"}));
}

// A path stored with "/" (by an earlier version, or typed so) is read as it stands: both work.
TEST_F(SettingsStore, AStoredPathWithForwardSlashesIsReadAsItStands) {
    writeAll(cli(), ("[Options]\r\nExcel=" + path("Vals/TEV_RF_2.xls") + "\r\nLastOpenFolder=" + tmp.path() + "\r\n").toUtf8());
    TOptions opt;
    ReadOptions(cli(), opt, 2);
    EXPECT_EQ(opt.Excel, path("Vals/TEV_RF_2.xls"));
    EXPECT_EQ(opt.LastOpenFolder, tmp.path());
}

TEST_F(SettingsStore, MissingKeyIsAppendedWithItsDefaultAndTheReaderStillSucceeds) {
    TCommSetup comm;
    TOptions opt;
    ReadCommSetup(cli(), comm, 2);
    ReadOptions(cli(), opt, 2);
    QByteArray text = readAll(cli());
    text.replace("ScanPeriod=2000\r\n", "");
    text.replace(QByteArray("Excel=") + QDir::toNativeSeparators(path("Vals/TEV_RF_")).toUtf8() + "\r\n", "");
    text.replace("TimeOut=10", "TimeOut=25");
    writeAll(cli(), text);

    TCommSetup c2;
    c2.ScanPeriod = 1;
    EXPECT_TRUE(ReadCommSetup(cli(), c2, 2));
    EXPECT_EQ(c2.ScanPeriod, 2000);
    EXPECT_EQ(c2.TimeOut, 25);
    EXPECT_EQ(c2.RetryLeft, 1);
    TOptions o2;
    EXPECT_TRUE(ReadOptions(cli(), o2, 2));
    EXPECT_EQ(o2.Excel, "TEV_RF_2.xls");
    IniFile ini(cli());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.keys("Comm").last(), "ScanPeriod");
    EXPECT_EQ(ini.readString("Options", "Excel", ""), "TEV_RF_2.xls");
}

TEST_F(SettingsStore, MalformedValuesReadAsDefaultsAndAreNotRewritten) {
    // Covers text that is no number, numbers too large for their field, and an empty value. An
    // address of 300 cut to eight bits would become 44, a plausible but wrong module.
    writeAll(cli(), "[Comm]\r\nTimeOut=abc\r\nAddress=300\r\nRetrying=99999999999\r\n[View]\r\nViewLog=yes\r\n"
                    "ViewAssign=0abc\r\nViewCol3=\r\n");
    TCommSetup comm;
    ASSERT_TRUE(ReadCommSetup(cli(), comm, 2));
    EXPECT_EQ(comm.TimeOut, 10);
    EXPECT_EQ(comm.Address, 2);          // beyond the field's width: the default, never cut to it
    EXPECT_EQ(comm.Retrying, 3);         // beyond 32 bits: the default
    TView view;
    ASSERT_TRUE(ReadView(cli(), view));
    EXPECT_TRUE(view.ViewLog);
    EXPECT_FALSE(view.ViewAssign);
    // Keys count from 1 and the array from 0, so ViewCol3 is element 2; its empty value gives the
    // default, true.
    EXPECT_TRUE(view.ViewCol[2]);
    IniFile ini(cli());
    ASSERT_TRUE(ini.load());
    // Readers add only keys that are absent. A malformed value stays as the user typed it, so it
    // can still be found and corrected.
    EXPECT_EQ(ini.readString("Comm", "TimeOut", ""), "abc");
}

TEST_F(SettingsStore, WritersKeepTheOtherSectionsAndUnknownKeys) {
    writeAll(cli(), "[Mine]\r\nx=1\r\n[Comm]\r\nType=0\r\nExtra=keep\r\n");
    TCommSetup comm;
    ReadCommSetup(cli(), comm, 2);
    comm.Type = 1;
    comm.COMPort = "/dev/ttyUSB0";
    ASSERT_TRUE(WriteCommSetup(cli(), comm));
    IniFile ini(cli());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.readString("Mine", "x", ""), "1");
    EXPECT_EQ(ini.readString("Comm", "Extra", ""), "keep");
    EXPECT_EQ(ini.readString("Comm", "COMPort", ""), "/dev/ttyUSB0");
}

// Organisation is common to the channels, while Name belongs to the Korisnik_ section of one
// channel. Reading channel 3 therefore shows Pilana with an empty name, and must leave channel 2's
// section as it was.
TEST_F(SettingsStore, SecondChannelAddsOnlyItsOwnUserSection) {
    TRegData reg;
    ReadRegData(shared(), 2, reg);
    reg.Organisation = "Pilana";
    reg.Name = "Sušara 2";
    ASSERT_TRUE(WriteRegData(shared(), 2, reg));
    TRegData other;
    ReadRegData(shared(), 3, other);
    EXPECT_EQ(other.Organisation, "Pilana");
    EXPECT_EQ(other.Name, "");
    IniFile s(shared());
    ASSERT_TRUE(s.load());
    EXPECT_TRUE(s.sectionExists("Korisnik_2"));
    EXPECT_TRUE(s.sectionExists("Korisnik_3"));
    TRegData back;
    ReadRegData(shared(), 2, back);
    EXPECT_EQ(back.Name, "Sušara 2");
}

TEST_F(SettingsStore, PasswordsSurviveAWriteAndARead) {
    for (const QString pass : {"abc", "abcd", "abcde", "čćžšđ €", ""}) {
        TMailHost host;
        host.MailHost = "mail.test";
        host.MailPass = pass;
        ASSERT_TRUE(WriteMailHost(shared(), host));
        IniFile s(shared());
        ASSERT_TRUE(s.load());
        const QString stored = s.readString("MailHost", "MailPass", "");
        // The search for the password in the stored text makes sense only for a password with
        // characters, as a search for nothing succeeds in any text.
        if (!pass.isEmpty()) {
            // The exclamation mark is not in the base64 alphabet, so a protected value cannot be
            // mistaken for an old base64 one.
            EXPECT_TRUE(stored.startsWith('!')) << stored.toStdString();
            EXPECT_FALSE(stored.contains(pass));
        }
        TMailHost back;
        ReadMailHost(shared(), back);
        EXPECT_EQ(back.MailPass, pass);
    }
}

TEST_F(SettingsStore, LegacyBase64PasswordsAreRead) {
    // The lengths cover all three remainders modulo 3, on which the form of the last base64 group
    // depends.
    for (const QString pass : {"a", "ab", "abc", "abcd", "abcde", "lozinka123"}) {
        writeAll(shared(), "[MailHost]\r\nMailHost=h\r\nMailPort=587\r\nMailUser=u\r\nMailPass=" +
                               EncodeBase64(pass.toUtf8()).toLatin1() + "\r\n");
        TMailHost host;
        ReadMailHost(shared(), host);
        EXPECT_EQ(host.MailPass, pass);
    }
}

TEST_F(SettingsStore, AProtectedPasswordFromAnotherKeyReadsAsEmpty) {
    SKIP_WITHOUT_KEY_FILE();
    TMailHost host;
    host.MailPass = "secret";
    WriteMailHost(shared(), host);
    SetSecretKeyPath(path("other/secret.key"));
    TMailHost back;
    ReadMailHost(shared(), back);
    EXPECT_EQ(back.MailPass, "");
}

TEST_F(SettingsStore, KeyFileIsPrivate) {
    SKIP_WITHOUT_KEY_FILE();
    SecretBox box(path("config/tevrf/secret.key"));
    ASSERT_FALSE(box.protect("x").isEmpty());
    EXPECT_EQ(QFile::permissions(path("config/tevrf/secret.key")) & 0x0077, 0);  // no group/other bits
}

// Key files that cannot serve: the password is refused (the file keeps the old one), the reason is
// given, and neither the new password nor the installation's ever lands in a readable form.
TEST_F(SettingsStore, AnUnfitKeyFileNeverLetsAPasswordOutReadable) {
    SKIP_WITHOUT_KEY_FILE();
    struct Case {
        const char* name;
        std::function<void(const QString& key)> make;
        const char* says;
    };
    const Case cases[] = {
        {"no key can be made", [](const QString& key) {
             QDir(QFileInfo(key).path()).removeRecursively();
             test::WriteFile(QFileInfo(key).path(), "a file, not a folder");
         },
         "ne može da se napravi"},
        {"empty", [](const QString& key) { test::WriteFile(key, ""); }, "oštećen"},
        {"damaged", [](const QString& key) { test::WriteFile(key, "short"); }, "oštećen"},
        {"dangling link", [](const QString& key) { QFile::link(QFileInfo(key).path() + "/gone", key); }, "link"},
#ifndef _WIN32
        // Held the program at the key's open until something wrote into it.
        {"a FIFO", [](const QString& key) { ::mkfifo(QFile::encodeName(key).constData(), 0600); }, "nije običan fajl"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(shared());
        SetSecretKeyPath(path("config/tevrf/secret.key"));
        TMailHost host{"mail.test", "587", "kiln@example.test", "old-pass"};
        ASSERT_TRUE(WriteMailHost(shared(), host));
        const QByteArray before = readAll(shared());

        const QString key = path(QStringLiteral("bad-%1/secret.key").arg(&c - cases));
        QDir().mkpath(QFileInfo(key).path());
        c.make(key);
        SetSecretKeyPath(key);
        EXPECT_FALSE(MailPassStoreProblem().isEmpty());
        host.MailPass = "new-pass";
        QString problem;
        ASSERT_TRUE(WriteMailHost(shared(), host, &problem));
        EXPECT_TRUE(problem.contains(c.says)) << problem.toStdString();
        EXPECT_TRUE(problem.contains("ostaje stara")) << problem.toStdString();
        const QByteArray after = readAll(shared());
        EXPECT_EQ(after, before);
        EXPECT_FALSE(after.contains(EncodeBase64("new-pass").toLatin1()));

        // A first start with that key: the installation's password stays out of the file.
        QFile::remove(shared());
        TMailHost first;
        ReadMailHost(shared(), first, &problem);
        EXPECT_EQ(first.MailPass, "s3cret");
        EXPECT_FALSE(readAll(shared()).contains(EncodeBase64("s3cret").toLatin1()));
        EXPECT_FALSE(readAll(shared()).contains("s3cret"));
    }
}

TEST_F(SettingsStore, AKeyFileOthersCanReadIsMadePrivateAndSaidSo) {
    SKIP_WITHOUT_KEY_FILE();
    const QString key = path("config/tevrf/secret.key");
    ASSERT_FALSE(SecretBox(key).protect("x").isEmpty());
    QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    TMailHost host{"mail.test", "587", "kiln@example.test", "pass"};
    QString problem;
    ASSERT_TRUE(WriteMailHost(shared(), host, &problem));
    EXPECT_TRUE(problem.contains("drugi")) << problem.toStdString();
    EXPECT_EQ(QFile::permissions(key) & 0x0077, 0);
    TMailHost back;
    ReadMailHost(shared(), back, &problem);
    EXPECT_EQ(back.MailPass, "pass");
    EXPECT_TRUE(problem.isEmpty());  // said once
}

TEST_F(SettingsStore, ALostKeyAsksForThePasswordAgain) {
    SKIP_WITHOUT_KEY_FILE();
    TMailHost host{"mail.test", "587", "kiln@example.test", "pass"};
    ASSERT_TRUE(WriteMailHost(shared(), host));
    QFile::remove(path("config/tevrf/secret.key"));
    TMailHost back;
    QString problem;
    ReadMailHost(shared(), back, &problem);
    EXPECT_EQ(back.MailPass, "");
    // Whole and in its letters (it was read as Latin-1: "SaÄuvana lozinka…").
    EXPECT_TRUE(problem.startsWith("Sačuvana lozinka za meil ne može da se pročita (")) << problem.toStdString();
    EXPECT_TRUE(problem.endsWith("); unesite lozinku ponovo")) << problem.toStdString();
    // Entered again: stored under a new key and read back.
    ASSERT_TRUE(WriteMailHost(shared(), host, &problem));
    EXPECT_TRUE(problem.isEmpty());
    ReadMailHost(shared(), back, &problem);
    EXPECT_EQ(back.MailPass, "pass");
}

TEST_F(SettingsStore, MailUsersRoundTrip) {
    TMailUsers users;
    ReadMailUsers(shared(), users);
    // The fields are set by position, in the order of the keys in a User_ section, so a field
    // inserted in the struct would shift these values. Elements 0 and 9 are the two ends of the
    // list.
    users[0] = TMailUser{"Pera", "pera@example.test", true, true, false, false, false, 8};
    users[9].EPTime = 23;
    ASSERT_TRUE(WriteMailUsers(shared(), users));
    TMailUsers back;
    ReadMailUsers(shared(), back);
    EXPECT_EQ(back[0].Name, "Pera");
    EXPECT_TRUE(back[0].Enable);
    EXPECT_TRUE(back[0].EPeriodic);
    EXPECT_EQ(back[0].EPTime, 8);
    EXPECT_EQ(back[9].EPTime, 23);
}

TEST_F(SettingsStore, UnreadableFileIsNeverOverwritten) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows has no owner-only read permission to take away";
#else
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
#endif
    writeAll(cli(), "[Mine]\r\nx=1\r\n");
    QFile::setPermissions(cli(), QFile::WriteOwner);
    TCommSetup comm;
    EXPECT_FALSE(WriteCommSetup(cli(), comm));
    QFile::setPermissions(cli(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(readAll(cli()), "[Mine]\r\nx=1\r\n");
}

} // namespace
} // namespace tev
