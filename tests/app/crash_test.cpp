// Crash safety: the program's writers are killed with SIGKILL at random moments. Settings and
// parameter files are then the old version or the new one, archives, exports and log files end
// with a whole line, and the next start reads them all.
#include "app/session.h"
#include "archive/archive_files.h"
#include "params/sensor_params.h"
#include "settings/ini_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#include <QRandomGenerator>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tev {
namespace {

class CrashSafety : public test::TempDirTest {
protected:
    // Starts the writer, waits until it has written once, lets it write a random while and kills it.
    void killWriterAt(const char* mode, int rounds) {
        for (int round = 0; round < rounds; ++round) {
            const test::Child child = test::StartChild({TEVRF_CRASH_WRITER, mode, tmp.path()});
            ASSERT_GT(child.pid, 0);
            pollfd pfd{child.fromChild, POLLIN, 0};
            ASSERT_EQ(::poll(&pfd, 1, 30000), 1) << mode << ": the writer did not start";
            ::usleep(useconds_t(QRandomGenerator::global()->bounded(1000, 60000)));
            ::kill(child.pid, SIGKILL);
            int status = 0;
            ::waitpid(child.pid, &status, 0);
            ::close(child.fromChild);
            ::close(child.toChild);
            ASSERT_TRUE(WIFSIGNALED(status)) << mode << ": the writer ended by itself";
            check(round);
        }
    }
    virtual void check(int round) = 0;

    // The lines of a file that must end with a whole line.
    QList<QByteArray> wholeLines(const QString& file) {
        const QByteArray text = readAll(file);
        EXPECT_TRUE(text.isEmpty() || text.endsWith("\r\n")) << file.toStdString() << " ends in a torn line";
        QList<QByteArray> lines = text.split('\n');
        lines.removeLast();
        return lines;
    }
};

class SettingsCrash : public CrashSafety {
protected:
    void check(int round) override {
        // Each record is written whole: every one of its fields is from the same version.
        IniFile ini(path("k.cli"));
        ASSERT_TRUE(ini.load());
        const QString host = ini.readString("Comm", "TCPHost", "?");
        const QString timeOut = ini.readString("Comm", "TimeOut", "?");
        EXPECT_TRUE((host == "host-a" && timeOut == "111") || (host == "host-b" && timeOut == "222"))
            << "round " << round << ": Comm " << host.toStdString() << " " << timeOut.toStdString();
        const QString left = ini.readString("View", "Left", "?");
        EXPECT_TRUE(left == "111" || left == "222") << "round " << round;
        EXPECT_EQ(ini.readString("View", "Top", "?"), left);
        EXPECT_EQ(ini.readString("View", "Width", "?"), left);
        const QString excel = ini.readString("Options", "Excel", "?");
        const QString delimiter = ini.readString("Options", "Delimiter", "?");
        EXPECT_TRUE((excel == "book-a.xls" && delimiter == "0") || (excel == "book-b.xls" && delimiter == "2"))
            << "round " << round << ": Options " << excel.toStdString() << " " << delimiter.toStdString();
    }
};

TEST_F(SettingsCrash, EachRecordIsOldOrNewAndTheNextStartReadsThem) {
    killWriterAt("settings", 20);
    Session next;
    next.BeginStartup(1, {"-c" + path("k.cli")}, tmp.path(), tmp.path());
    next.LoadChannelSettings();
    for (const char* line : {"čitanje - komunikacionih podešavanja", "čitanje - konfiguracije", "čitanje - opcija"})
        EXPECT_TRUE(next.log.lines().contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(next.CommSetup.TCPHost == "host-a" || next.CommSetup.TCPHost == "host-b");
}

class ParCrash : public CrashSafety {
protected:
    const QStringList labels = SensorParamLabels(0);
    bool isVersion(const QStringList& values) {
        for (int base : {1000, 2000}) {
            bool all = true;
            for (int r = 0; r < labels.size(); ++r)
                all = all && values[r] == QString::number(base + r);
            if (all)
                return true;
        }
        return false;
    }
    void check(int round) override {
        const QString file = path("RFS_010_002_003_004_20261231.par");
        ASSERT_TRUE(QFile::exists(file)) << "round " << round << ": the parameter file is gone";
        EXPECT_TRUE(isVersion(LoadParFile(file, labels).values)) << "round " << round;
        const QString backup = path("RFS_010_002_003_004_20261231.BAK");
        if (QFile::exists(backup)) {
            EXPECT_TRUE(isVersion(ParseParText(readAll(backup), QFileInfo(file).fileName(), labels).values)) << "round " << round;
        }
    }
};

TEST_F(ParCrash, TheFileIsOldOrNewAndNeverMissing) { killWriterAt("par", 20); }

class ArchiveCrash : public CrashSafety {
protected:
    void check(int) override {
        for (const QString& name : QDir(path("Baza")).entryList(QDir::Files)) {
            const QList<QByteArray> lines = wholeLines(path("Baza/" + name));
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines[0].startsWith("Datum   \t")) << name.toStdString();
            EXPECT_EQ(lines[0].count('\t'), 19);
            for (qsizetype i = 1; i < lines.size(); ++i)  // date, time and 18 values, each closed by the delimiter
                EXPECT_EQ(lines[i].count('\t'), 20) << name.toStdString() << ": " << lines[i].toStdString();
        }
    }
};

TEST_F(ArchiveCrash, DailyAndYearlyFilesEndWithAWholeLineAndTheViewerReadsThem) {
    killWriterAt("archive", 15);
    const QStringList years = QDir(path("Baza")).entryList({"Baza_1_*.txt"});
    ASSERT_FALSE(years.isEmpty());
    for (const QString& name : years) {
        const ArchiveLoad load = LoadYear(path("Baza/" + name), QLatin1Char('\t'));
        EXPECT_TRUE(load.ok) << name.toStdString();
        EXPECT_EQ(load.skipped, 0) << name.toStdString();
        EXPECT_FALSE(load.records.empty()) << name.toStdString();
    }
}

class ExportCrash : public CrashSafety {
protected:
    void check(int) override {
        for (const QString& name : QDir(path("Vals")).entryList(QDir::Files)) {
            const QList<QByteArray> lines = wholeLines(path("Vals/" + name));
            ASSERT_FALSE(lines.isEmpty());
            const qsizetype fields = lines[0].count('\t');
            for (const QByteArray& l : lines)
                EXPECT_EQ(l.count('\t'), fields) << name.toStdString() << ": " << l.toStdString();
        }
    }
};

TEST_F(ExportCrash, TextExportsEndWithAWholeLine) { killWriterAt("export", 15); }

class LogCrash : public CrashSafety {
protected:
    void check(int round) override {
        // Whole writes of 200 lines each, never a part of one.
        for (const QString& name : QDir(path("Log")).entryList({"*.log"})) {
            const QList<QByteArray> lines = wholeLines(path("Log/" + name));
            EXPECT_EQ(lines.size() % 200, 0) << "round " << round << ": " << name.toStdString();
            for (qsizetype i = 0; i < lines.size(); ++i)
                EXPECT_TRUE(lines[i].startsWith("line " + QByteArray::number(i % 200) + " of write ")) << name.toStdString();
        }
    }
};

TEST_F(LogCrash, LogFilesHoldWholeWritesOnly) { killWriterAt("log", 15); }

} // namespace
} // namespace tev
