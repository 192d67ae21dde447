// The Windows platform layer under Wine: the channel mutexes, the Documents folder, the version
// resource, the machine-wide autostart entry and DPAPI.
#include "base/autostart.h"
#include "base/base64.h"
#include "base/channel_lock.h"
#include "base/documents_folder.h"
#include "base/secret_box.h"
#include "base/version_info.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <windows.h>
#include <aclapi.h>

#include <vector>

namespace tev {
namespace {

class ChannelMutex : public ::testing::Test {
protected:
    int pauses = 0;
    std::function<void(int)> pause = [this](int ms) {
        EXPECT_EQ(ms, 1000);
        ++pauses;
    };
};

TEST_F(ChannelMutex, FirstFreeChannelWithOnePausePerTakenOne) {
    auto one = ChannelLock::tryTake(QString(), 1);
    auto three = ChannelLock::tryTake(QString(), 3);
    ASSERT_TRUE(one && three);
    EXPECT_EQ(ChannelLock::tryTake(QString(), 1), nullptr);  // "already exists"
    auto mine = SelectChannel(QStringLiteral("unused"), pause);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->channel(), 2);
    EXPECT_EQ(pauses, 1);
    auto next = SelectChannel(QStringLiteral("unused"), pause);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->channel(), 4);
}

TEST_F(ChannelMutex, AllEightTakenGivesNoChannelAfterEightPausesAndAFreedOneIsFoundAgain) {
    std::vector<std::unique_ptr<ChannelLock>> held;
    for (int n = 1; n <= 8; ++n)
        held.push_back(ChannelLock::tryTake(QString(), n));
    for (const auto& h : held)
        ASSERT_TRUE(h);
    QString error;
    EXPECT_EQ(SelectChannel(QStringLiteral("unused"), pause, &error), nullptr);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(pauses, 8);
    held[4].reset();
    auto mine = SelectChannel(QStringLiteral("unused"), pause);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->channel(), 5);
}

// Another object under a channel's name is a problem to report, not a taken channel.
TEST_F(ChannelMutex, AnObjectOfAnotherKindUnderTheNameIsAProblem) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"TEV-RFConfigurator_6");
    ASSERT_TRUE(event);
    QString error;
    EXPECT_EQ(ChannelLock::tryTake(QString(), 6, &error), nullptr);
    EXPECT_TRUE(error.contains("TEV-RFConfigurator_6")) << error.toStdString();
    CloseHandle(event);
    EXPECT_NE(ChannelLock::tryTake(QString(), 6), nullptr);
}

// The child: this program again, holding channel 7 until it is killed.
TEST(ChannelMutexChild, DISABLED_HoldChannelSeven) {
    auto lock = ChannelLock::tryTake(QString(), 7);
    std::fputs(lock ? "held\n" : "taken\n", stdout);
    std::fflush(stdout);
    Sleep(INFINITE);
}

TEST_F(ChannelMutex, AKilledCopysChannelIsFreeAgain) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=ChannelMutexChild.DISABLED_HoldChannelSeven"});
    ASSERT_TRUE(child.waitForStarted(30000));
    QByteArray out;
    while (!out.contains("held") && !out.contains("taken") && child.waitForReadyRead(30000))
        out += child.readAllStandardOutput();
    ASSERT_TRUE(out.contains("held")) << out.toStdString();
    EXPECT_EQ(ChannelLock::tryTake(QString(), 7), nullptr);
    child.kill();  // TerminateProcess: no destructor, no ReleaseMutex
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_NE(ChannelLock::tryTake(QString(), 7), nullptr);
}

TEST(WindowsLockDir, APerUserFolderForTheFilesOfTheRunningCopies) {
    qunsetenv("TEVRF_LOCK_DIR");
    QString error;
    const QString dir = ChannelLock::prepareLockDir(&error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
    EXPECT_TRUE(dir.endsWith("/tevrf")) << dir.toStdString();
}

// The profile's own folder, as the system names it; also after the user moved it elsewhere.
TEST(WindowsDocuments, TheKnownFolderOfTheUserEvenWhenMoved) {
    const QString profile = QDir::fromNativeSeparators(qEnvironmentVariable("USERPROFILE"));
    ASSERT_FALSE(profile.isEmpty());
    EXPECT_EQ(DocumentsFolder(), profile + "/Documents");

    const wchar_t* shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    wchar_t old[1024] = L"";
    DWORD bytes = sizeof old;
    const bool hadOld = RegGetValueW(HKEY_CURRENT_USER, shellFolders, L"Personal", RRF_RT_ANY | RRF_NOEXPAND, nullptr,
                                     old, &bytes) == ERROR_SUCCESS;
    QTemporaryDir moved;
    const std::wstring target = QDir::toNativeSeparators(moved.path()).toStdWString();
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, shellFolders, L"Personal", REG_SZ, target.c_str(),
                              DWORD((target.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const QString seen = DocumentsFolder();
    if (hadOld)
        RegSetKeyValueW(HKEY_CURRENT_USER, shellFolders, L"Personal", REG_EXPAND_SZ, old, bytes);
    EXPECT_EQ(seen.toLower(), QDir::cleanPath(moved.path()).toLower());
}

TEST(WindowsVersionResource, TheStringsComeFromTheResourceAndTheRestFallsBack) {
    // This test program carries the program's own version resource.
    EXPECT_EQ(CarriedVersionString("CompanyName"), "PELUX Revizevera");
    EXPECT_EQ(CarriedVersionString("FileDescription"), "TEV-RF Configurator");
    EXPECT_EQ(CarriedVersionString("InternalName"), "REDIVUdovovudaded");
    EXPECT_EQ(CarriedVersionString("FileVersion"), TEVRF_FILE_VERSION);
    EXPECT_EQ(CarriedVersionString("Comments"), "Konfiguracija bežičnog mernog i komunikacionog modula TEV");
    EXPECT_EQ(VersionString("ProductName"), "");
    qputenv("TEVRF_INSTALL_INI", "Z:/nonexistent/install.ini");
    EXPECT_EQ(VersionString("LegalCopyright"), "");
    qunsetenv("TEVRF_INSTALL_INI");
    // The numbers Explorer shows match the text.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    DWORD ignored = 0;
    std::vector<char> block(GetFileVersionInfoSizeW(self, &ignored));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(self, 0, DWORD(block.size()), block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(QStringLiteral("%1.%2.%3.%4")
                  .arg(HIWORD(fixed->dwFileVersionMS))
                  .arg(LOWORD(fixed->dwFileVersionMS))
                  .arg(HIWORD(fixed->dwFileVersionLS))
                  .arg(LOWORD(fixed->dwFileVersionLS)),
              TEVRF_FILE_VERSION);
}

class WindowsAutostart : public ::testing::Test {
protected:
    const QString key = QStringLiteral("Software\\tevrf-test\\Run");
    void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\tevrf-test"); }
    static QString raw(const QString& k, const QString& name) {
        wchar_t buf[1024];
        DWORD bytes = sizeof buf;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, k.toStdWString().c_str(), name.toStdWString().c_str(), RRF_RT_REG_SZ,
                         nullptr, buf, &bytes) != ERROR_SUCCESS)
            return QStringLiteral("<none>");
        return QString::fromWCharArray(buf);
    }
};

TEST_F(WindowsAutostart, OneValuePerChannelInTheMachineWideKey) {
    const QString program = "C:/Program Files/TEV-RF/REDIVUdovovudaded.exe";
    const Autostart one(program, 1, key), two(program, 2, key);
    ASSERT_TRUE(one.set(true));
    ASSERT_TRUE(two.set(true));
    // Quoted: with the blank unquoted, the system would first try to start "C:\Program.exe".
    EXPECT_EQ(raw(key, "REDIVUdovovudaded1"), "\"C:\\Program Files\\TEV-RF\\REDIVUdovovudaded.exe\"");
    EXPECT_EQ(raw(key, "REDIVUdovovudaded2"), "\"C:\\Program Files\\TEV-RF\\REDIVUdovovudaded.exe\"");
    EXPECT_TRUE(one.isOn());
    EXPECT_TRUE(two.isOn());
    EXPECT_EQ(one.entryPath(), "HKEY_LOCAL_MACHINE\\Software\\tevrf-test\\Run\\REDIVUdovovudaded1");
    ASSERT_TRUE(two.set(false));
    EXPECT_TRUE(one.isOn());
    EXPECT_FALSE(two.isOn());
    EXPECT_EQ(raw(key, "REDIVUdovovudaded2"), "<none>");
    EXPECT_TRUE(two.set(false));  // nothing left to remove
    // An entry of another copy of the program, or one written unquoted by hand.
    EXPECT_FALSE(Autostart("D:/tevrf/REDIVUdovovudaded.exe", 1, key).isOn());
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.toStdWString().c_str(), L"tevrf3", REG_SZ, L"c:\\tevrf\\TEVRF.EXE",
                    sizeof L"c:\\tevrf\\TEVRF.EXE");
    EXPECT_TRUE(Autostart("C:/tevrf/tevrf.exe", 3, key).isOn());
}

TEST_F(WindowsAutostart, TheRealRunKey) {
    const Autostart entry("C:/tevrf/tevrf.exe", 4);
    EXPECT_EQ(entry.entryPath(), "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\tevrf4");
    ASSERT_TRUE(entry.set(true));
    EXPECT_EQ(raw("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "tevrf4"), "C:\\tevrf\\tevrf.exe");
    EXPECT_TRUE(entry.isOn());
    ASSERT_TRUE(entry.set(false));
    EXPECT_FALSE(entry.isOn());
}

// A user who may not write the machine-wide key hears why.
TEST_F(WindowsAutostart, ARefusedWriteSaysWhy) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\tevrf-test\\Run", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
              ERROR_SUCCESS);
    // Everyone may read the key, nobody may write it.
    EXPLICIT_ACCESSW read{};
    BuildExplicitAccessWithNameW(&read, const_cast<wchar_t*>(L"EVERYONE"), KEY_READ, SET_ACCESS, NO_INHERITANCE);
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &read, nullptr, &acl), ERROR_SUCCESS);
    const DWORD rc = SetSecurityInfo(k, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    RegCloseKey(k);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\tevrf-test\\Run", 0, KEY_SET_VALUE, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        GTEST_SKIP() << "this system lets the user write a key whose access list forbids it";
    }
    QString error;
    EXPECT_FALSE(Autostart("C:/tevrf/tevrf.exe", 1, key).set(true, &error));
    EXPECT_TRUE(error.contains("administratorska prava")) << error.toStdString();
    EXPECT_TRUE(error.contains("HKEY_LOCAL_MACHINE\\Software\\tevrf-test\\Run\\tevrf1")) << error.toStdString();
}

TEST(WindowsSecretBox, DpapiProtectsAndTheTextFormStays) {
    const SecretBox box;
    EXPECT_TRUE(box.keyUsable());
    for (const QByteArray& plain : {QByteArray("abc"), QByteArray("abcde"), QString("čćžšđ €").toUtf8(), QByteArray()}) {
        const QString stored = box.protect(plain);
        ASSERT_TRUE(stored.startsWith('!')) << stored.toStdString();
        const QByteArray blob = DecodeBase64(stored.mid(1));
        EXPECT_EQ(stored.mid(1), EncodeBase64(blob));  // plain Base64 text after the marker
        EXPECT_EQ(blob[0], 2);
        if (!plain.isEmpty()) {
            EXPECT_FALSE(blob.contains(plain));
            EXPECT_FALSE(stored.contains(EncodeBase64(plain)));
        }
        EXPECT_EQ(box.unprotect(stored), std::optional<QByteArray>(plain));
        // Two protections of one password differ (DPAPI salts each).
        EXPECT_NE(box.protect(plain), stored);
    }
}

TEST(WindowsSecretBox, AnAlteredOrForeignValueDoesNotOpen) {
    const SecretBox box;
    const QString stored = box.protect("lozinka");
    QByteArray blob = DecodeBase64(stored.mid(1));
    blob[blob.size() - 5] = char(blob[blob.size() - 5] ^ 0x20);
    EXPECT_EQ(box.unprotect("!" + EncodeBase64(blob)), std::nullopt);
    EXPECT_TRUE(box.problem().contains("drugi korisnik")) << box.problem().toStdString();
    // The Linux build's form (version 1: key file and AES-GCM) is told apart.
    EXPECT_EQ(box.unprotect("!" + EncodeBase64(QByteArray(1, 1) + QByteArray(40, 'x'))), std::nullopt);
    EXPECT_TRUE(box.problem().contains("drugom sistemu")) << box.problem().toStdString();
    EXPECT_EQ(box.unprotect(EncodeBase64("lozinka")), std::nullopt);
}

} // namespace
} // namespace tev
