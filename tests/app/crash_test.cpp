// Crash safety: the program's writers are killed with SIGKILL (on Windows TerminateProcess) at
// random moments. Settings and
// parameter files are then the old version or the new one, archives, exports and log files end
// with a whole line, and the next start reads them all.
#include "session/session.h"
#include "services/archive_files.h"
#include "engine/sensor_params.h"
#include "base/ini_file.h"
#include "base/event_log.h"
#include "support/killable_child.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace tev {
namespace {

// The lines of a file that must end with a whole line.
QList<QByteArray> wholeLines(const QString& file) {
    const QByteArray text = test::ReadFile(file);
    EXPECT_TRUE(text.isEmpty() || text.endsWith("\r\n")) << file.toStdString() << " ends in a torn line";
    QList<QByteArray> lines = text.split('\n');
    lines.removeLast();
    return lines;
}

class CrashSafety : public test::TempDirTest {
protected:
    // Starts the writer, waits until it has written once, lets it write a random while and kills it.
    void killWriterAt(const char* mode, int rounds) {
        for (int round = 0; round < rounds; ++round) {
            test::KillableChild child({TEVRF_CRASH_WRITER, mode, tmp.path()});
            ASSERT_TRUE(child.started());
            ASSERT_TRUE(child.waitForOutput(30000)) << mode << ": the writer did not start";
            std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(1000, 60000)));
            child.kill();
            const bool killed = child.waitKilled();
            childOutput = child.output();
            ASSERT_TRUE(killed) << mode << ": the writer ended by itself";
            check(round);
        }
    }
    virtual void check(int round) = 0;
    // What the killed writer said on standard output.
    QByteArray childOutput;
};

// Tests that kill the program itself.
class ProgramCrash : public test::TempDirTest {};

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
        EXPECT_TRUE(next.log().lines().contains(QString::fromUtf8(line))) << line;
    EXPECT_TRUE(next.commSetup().TCPHost == "host-a" || next.commSetup().TCPHost == "host-b");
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
    std::map<QByteArray, std::vector<int>> runs;  // writer process: the numbers of its lines in the files
    void check(int round) override {
        // The next start names what the killed run left.
        EventLog next;
        ASSERT_TRUE(next.open(tmp.path(), 1));
        runs.clear();
        for (const QString& name : QDir(path("Log")).entryList({"*.log"}, QDir::Files | QDir::Hidden)) {
            if (name.startsWith('.')) {
                // The new start's own file holds only what it said of the one it found (a last
                // line a kill tore, cut off; an empty file removed).
                for (const QByteArray& line : wholeLines(path("Log/" + name)))
                    ASSERT_TRUE(line.startsWith("greška - Log: ")) << "round " << round << ": " << name.toStdString()
                                                                 << " left unnamed";
                continue;
            }
            for (const QByteArray& line : wholeLines(path("Log/" + name))) {
                if (line.startsWith("greška - Log: "))
                    continue;  // what a checking start said, named by a later one
                const QList<QByteArray> w = line.trimmed().split(' ');
                ASSERT_EQ(w.size(), 5) << line.toStdString();
                runs[w[4]].push_back(w[1].toInt());
            }
        }
        // The killed writer's lines: every one it had logged, none twice, in order. (It also says
        // "writing" once; only the numbers count: read as a number, that word was line 0.)
        const QList<QByteArray> said = childOutput.split('\n');
        int lastSaid = -1;
        for (const QByteArray& n : said) {
            bool number = false;
            const int line = n.toInt(&number);
            if (number)
                lastSaid = line;
        }
        for (auto& [run, numbers] : runs) {
            std::sort(numbers.begin(), numbers.end());
            EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "a line twice";
            EXPECT_EQ(numbers.front(), 0);
            EXPECT_EQ(numbers.back() - numbers.front() + 1, int(numbers.size())) << "a line lost";
        }
        ASSERT_GE(lastSaid, 0);
        bool found = false;
        for (const auto& [run, numbers] : runs)
            found = found || (numbers.back() >= lastSaid && numbers.back() <= lastSaid + 1);
        EXPECT_TRUE(found) << "round " << round << ": the writer had logged up to line " << lastSaid;
    }
};

// Killed at random moments, also while a write names the running file and while a second write in
// the same second merges into the first: every line logged is in a named file exactly once.
TEST_F(LogCrash, NoLineLoggedIsLostOrDoubledByAKill) {
    killWriterAt("log", 15);
    EXPECT_EQ(runs.size(), 15u);
}

// The program itself, scanning the simulator at the shortest period with logging on, killed with
// SIGKILL three times and then started and stopped once more: every line it had printed (each is
// printed after it went to the log file) is in the log files, none twice.
TEST_F(ProgramCrash, AKilledScanLosesNoLoggedLine) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(path("k.cli"), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                                "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n");
    const test::KillableSetup setup{{{"TEVRF_LOCK_DIR", QFile::encodeName(tmp.path())}}, {}, path("err.txt")};
    std::map<QByteArray, int> printed;
    qint64 printedLines = 0;
    enum End { Kill, AskToEnd };
    const auto run = [&](int round, End end) {
        test::KillableSetup s = setup;
        s.outFile = path(QStringLiteral("out%1.txt").arg(round));
        test::KillableChild child({TEVRF_BINARY, "--headless", "-c" + path("k.cli")}, s);
        ASSERT_TRUE(child.started());
        QElapsedTimer t;
        t.start();
        const int want = round < 3 ? int(QRandomGenerator::global()->bounded(5, 60)) : 1;
        while (readAll(s.outFile).count("Mereno: ") < want && t.elapsed() < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (end == Kill)
            child.kill();
        else
            child.askToEnd();
        int exitCode = -1;
        const bool killed = child.waitKilled(&exitCode);
        if (end == Kill)
            EXPECT_TRUE(killed);
        else
            EXPECT_TRUE(!killed && exitCode == 0) << readAll(path("err.txt")).toStdString();
        QList<QByteArray> lines = readAll(s.outFile).split('\n');
        lines.removeLast();  // the last is empty, or torn by the kill
        for (QByteArray& l : lines) {
            if (l.endsWith('\r'))
                l.chop(1);  // standard output's line end on Windows
            ++printed[l];
        }
        printedLines += lines.size();
    };
    for (int round = 0; round < 3; ++round)
        run(round, Kill);
    run(3, AskToEnd);

    std::map<QByteArray, int> logged;
    qint64 loggedLines = 0;
    for (const QString& name : QDir(path("Log")).entryList(QDir::Files | QDir::Hidden)) {
        EXPECT_TRUE(name.startsWith("TEV_RF_1_")) << name.toStdString();
        for (QByteArray line : wholeLines(path("Log/" + name))) {
            line.chop(1);  // CR
            ++logged[line];
            ++loggedLines;
        }
    }
    for (const auto& [line, count] : printed)
        EXPECT_GE(logged[line], count) << "lost: " << line.toStdString();
    // A kill may fall between a line's write and its print: at most one such line per kill.
    EXPECT_GE(loggedLines, printedLines);
    EXPECT_LE(loggedLines, printedLines + 3);
    EXPECT_GT(printed["Mereno: 1 - učitan"], 3);
}

} // namespace
} // namespace tev
