// The fault soak: the headless program through a whole day on a fast clock, against the simulator
// dropping a fifth and corrupting a twentieth of the answers, with the link cut twice and the module
// silent for a minute. Afterwards every minute in which the archiving condition held has its daily
// line and chart point, every such full hour its yearly line, midnight its log file; the scan runs
// again, no two requests overlapped and the heap grew by no more than the chart's points.
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tev {
namespace {

constexpr double kScale = 360; // six clock minutes a real second: the day in four minutes
const QDateTime kStart(QDate(2026, 12, 15), QTime(18, 0, 0));

struct Stats {
    std::map<qint64, std::pair<int, bool>> minutes; // samples, condition held at every sample
    std::vector<qint64> chart;
    std::vector<qulonglong> seriesSizes;
    struct Heap {
        qint64 minute;
        qulonglong bytes;
        qulonglong points;
    };
    std::vector<Heap> heap;
    int linkOverlaps = -1;
};

Stats readStats(const QByteArray& text) {
    Stats s;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> w = line.split(' ');
        if (w[0] == "minute" && w.size() == 4)
            s.minutes[w[1].toLongLong()] = {w[2].toInt(), w[3] == "1"};
        else if (w[0] == "chart" && w.size() == 2)
            s.chart.push_back(w[1].toLongLong());
        else if (w[0] == "series" && w.size() == 3)
            s.seriesSizes.push_back(w[2].toULongLong());
        else if (w[0] == "heap" && w.size() == 4)
            s.heap.push_back({w[1].toLongLong(), w[2].toULongLong(), w[3].toULongLong()});
        else if (w[0] == "link-overlaps" && w.size() == 2)
            s.linkOverlaps = w[1].toInt();
    }
    return s;
}

qint64 minuteOf(const QDateTime& t) {
    return t.toSecsSinceEpoch() / 60;
}

QString minuteText(qint64 minute) {
    return QDateTime::fromSecsSinceEpoch(minute * 60).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
}

bool running(pid_t pid, int* status) {
    return ::waitpid(pid, status, WNOHANG) == 0;
}

class SoakRun {
public:
    explicit SoakRun(bool overPty) : overPty_(overPty) {}

    void run();

private:
    bool overPty_;
    QTemporaryDir tmp;
    QString path(const QString& name) const { return tmp.path() + QLatin1Char('/') + name; }

    // The minutes of the data lines of every file matching `pattern` in Baza; each file ends with a
    // whole line and no minute appears twice.
    std::vector<qint64> archiveMinutes(const QString& pattern) {
        std::vector<qint64> minutes;
        for (const QString& name : QDir(path("Baza")).entryList({pattern})) {
            const QByteArray text = test::ReadFile(path("Baza/" + name));
            EXPECT_TRUE(text.endsWith("\r\n")) << name.toStdString();
            const QList<QByteArray> lines = text.split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QList<QByteArray> w = lines[i].split('\t');
                if (w.size() < 2)
                    continue;
                const QDateTime t = QDateTime::fromString(QString::fromLatin1(w[0] + ' ' + w[1]),
                                                          QStringLiteral("dd.MM.yyyy hh:mm:ss"));
                EXPECT_TRUE(t.isValid()) << lines[i].toStdString();
                minutes.push_back(minuteOf(t));
            }
        }
        std::sort(minutes.begin(), minutes.end());
        EXPECT_EQ(std::adjacent_find(minutes.begin(), minutes.end()), minutes.end())
            << "a minute written twice";
        return minutes;
    }
};

void SoakRun::run() {
    const bool overPty = overPty_;
    const char* const kind = overPty ? "pseudo-terminal" : "gateway";
    SCOPED_TRACE(kind);
    test::SimProcess sim(overPty
                             ? QStringList{"--drop", "0.2", "--corrupt", "0.05", "--pty-link", path("ttyTEV")}
                             : QStringList{"--drop", "0.2", "--corrupt", "0.05"},
                         overPty);
    ASSERT_TRUE(sim.ok());
    QByteArray cli = "[Comm]\r\nScanPeriod=100\r\n";
    // Over the pseudo-terminal the simulator answers at the line's speed and, on a loaded machine,
    // late: a generous read window, as in the other tests over pseudo-terminals.
    cli += overPty ? "Type=0\r\nTimeOut=50\r\nCOMPort=" + path("ttyTEV").toUtf8() + "\r\n"
                   : "Type=1\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) + "\r\n";
    cli += "[Options]\r\nEnableLogFile=1\r\nDnevnaArhiva=1\r\nPeriodArhiv=1 h\r\nTipFile=1\r\n";
    test::WriteFile(path("k.cli"), cli);

    QElapsedTimer real;
    real.start();
    const test::Child child =
        test::StartChild({TEVRF_SOAK_BINARY, "-c" + path("k.cli")},
                         {{{"TEVRF_SOAK_START", kStart.toString(Qt::ISODate).toLatin1()},
                           {"TEVRF_SOAK_SCALE", QByteArray::number(kScale)},
                           {"TEVRF_SOAK_STATS", QFile::encodeName(path("stats.txt"))}},
                          path("out.txt"),
                          path("err.txt")});
    const pid_t p = child.pid;
    ASSERT_GT(p, 0);
    int status = 0;

    // Real seconds from the start, with the clock time they fall on.
    const QByteArray cut = overPty ? "reopen" : "cut";
    const std::vector<std::pair<int, QByteArray>> plan{
        {20, cut},         // 20:00
        {100, "silent 1"}, // 04:00, for one real minute
        {160, "silent 0"}, // 10:00
        {200, cut},        // 14:00
    };
    for (const auto& [at, command] : plan) {
        while (real.elapsed() < at * 1000 && running(p, &status))
            QThread::msleep(50);
        sim.control(command);
    }
    while (real.elapsed() < 250 * 1000 && running(p, &status)) // 19:00 the next day
        QThread::msleep(50);
    ASSERT_TRUE(running(p, &status)) << test::ReadFile(path("err.txt")).toStdString();
    ::kill(p, SIGTERM);
    QElapsedTimer exit;
    exit.start();
    while (running(p, &status) && exit.elapsed() < 60000)
        QThread::msleep(50);
    ::close(child.toChild);
    ASSERT_TRUE(WIFEXITED(status)) << "the program did not end after SIGTERM";
    EXPECT_EQ(WEXITSTATUS(status), 0) << test::ReadFile(path("err.txt")).toStdString();
    EXPECT_TRUE(test::ReadFile(path("out.txt")).contains("\nEnd session: "));

    const Stats stats = readStats(test::ReadFile(path("stats.txt")));
    ASSERT_FALSE(stats.minutes.empty());
    // A minute of at least 16 timer ticks held a check; those with the condition at every tick
    // must have their minute's work done.
    std::set<qint64> expected;
    for (const auto& [minute, m] : stats.minutes)
        if (m.first >= 16 && m.second)
            expected.insert(minute);
    const qint64 first = stats.minutes.begin()->first, last = stats.minutes.rbegin()->first;
    EXPECT_GE(last - first, 24 * 60) << "the run ended at " << minuteText(last).toStdString();
    EXPECT_GT(expected.size(), size_t(24 * 60 / 3)) << "the condition held too rarely to prove anything";

    const std::vector<qint64> daily = archiveMinutes("Data_1_*.txt");
    const std::set<qint64> dailySet(daily.begin(), daily.end());
    int missing = 0;
    for (qint64 m : expected)
        if (!dailySet.count(m) && ++missing <= 5)
            ADD_FAILURE() << "no daily line for " << minuteText(m).toStdString();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(stats.chart, daily) << "chart points and daily lines differ";
    ASSERT_EQ(stats.seriesSizes.size(), size_t(19));
    for (int s = 0; s < 18; ++s)
        EXPECT_EQ(stats.seriesSizes[size_t(s)], stats.chart.size()) << "series " << s;

    const std::vector<qint64> hourly = archiveMinutes("Baza_1_*.txt");
    const std::set<qint64> hourlySet(hourly.begin(), hourly.end());
    for (qint64 m : expected) {
        if (QDateTime::fromSecsSinceEpoch(m * 60).time().minute() == 0) {
            EXPECT_TRUE(hourlySet.count(m)) << "no yearly line for " << minuteText(m).toStdString();
        }
    }
    for (qint64 m : hourly)
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(m * 60).time().minute(), 0);

    // A minute whose timer ticks saw the condition fail; on a loaded machine the fast clock can pass
    // a minute with few ticks or none, which shows nothing either way.
    auto unhealthy = [&](qint64 minute) {
        const auto it = stats.minutes.find(minute);
        return it != stats.minutes.end() && !it->second.second;
    };
    auto ticksIn = [&](qint64 minute) {
        const auto it = stats.minutes.find(minute);
        return it == stats.minutes.end() ? 0 : it->second.first;
    };
    const qint64 midnight = minuteOf(QDateTime(kStart.date().addDays(1), QTime(0, 0)));
    EXPECT_FALSE(unhealthy(midnight)) << "the link was not healthy at midnight (" << ticksIn(midnight) << " ticks)";
    // The midnight work itself: the log file.
    EXPECT_EQ(QDir(path("Log")).entryList({"TEV_RF_1_20261216_0000*.log"}).size(), 1);

    // The scan runs again: the last quarter of an hour before the stop is all good.
    int goodMinutes = 0;
    for (qint64 m = last - 16; m < last - 1; ++m) {
        EXPECT_FALSE(unhealthy(m)) << "the scan was not running at " << minuteText(m).toStdString() << " ("
                                   << ticksIn(m) << " ticks)";
        goodMinutes += expected.count(m) ? 1 : 0;
    }
    EXPECT_GE(goodMinutes, 5) << "too few minutes of the last quarter of an hour held a check";

    const QStringList journal = sim.journal();
    EXPECT_GT(journal.size(), 1000);
    EXPECT_GT(journal.filter(" dropped ").size(), 100);
    EXPECT_GT(journal.filter(" corrupted ").size(), 20);
    EXPECT_GT(journal.filter(" silent ").size(), 10);
    // Two requests overlapped on the line only if the program used its link from two threads at
    // once; its link counts that. The simulator sees a request while an earlier answer to the same
    // client is still due: over the gateway the client sends one line and waits for its answer (it
    // drops the connection when it gives up), so that is an overlap too; over the pseudo-terminal
    // it is a late answer: the simulator answered after the program's read window had closed and the
    // program, having given up, had sent its next request.
    const qlonglong stillDue = journal.filter(QRegularExpression(" pending=[1-9]")).size();
    EXPECT_EQ(stats.linkOverlaps, 0) << "requests overlapped on the line: the program's link was used by two "
                                        "threads at once";
    if (overPty)
        std::printf("soak over the %s: %lld late answers from the simulator (the program had given up on them; "
                    "not an overlap)\n", kind, stillDue);
    else
        EXPECT_EQ(stillDue, 0) << "requests overlapped on a gateway connection: a line came before the answer "
                                  "to the one before";

    // Live heap from the first hour on grows by the chart's points and little else.
    ASSERT_GE(stats.heap.size(), size_t(20));
    const Stats::Heap& a = stats.heap.front();
    const Stats::Heap& b = stats.heap.back();
    const qint64 grown = qint64(b.bytes) - qint64(a.bytes);
    const qint64 allowed = qint64(b.points - a.points) * 64 + 8 * 1024 * 1024;
    std::vector<int> ticks;
    for (const auto& [minute, m] : stats.minutes)
        ticks.push_back(m.first);
    std::sort(ticks.begin(), ticks.end());
    std::printf("soak over the %s: timer ticks a minute: fewest %d, median %d\n", kind, ticks[1],
                ticks[ticks.size() / 2]);
    std::printf("soak over the %s: %zu of %zu minutes held the condition, %zu daily lines, %zu yearly lines, "
                "%lld requests (%lld dropped, %lld corrupted), live heap %llu -> %llu bytes with %llu chart "
                "points more\n",
                kind, expected.size(), stats.minutes.size(), daily.size(), hourly.size(),
                qlonglong(journal.size()), qlonglong(journal.filter(" dropped ").size()),
                qlonglong(journal.filter(" corrupted ").size()), a.bytes, b.bytes, b.points - a.points);
    EXPECT_LE(grown, allowed) << "heap " << a.bytes << " -> " << b.bytes << " bytes with "
                              << b.points - a.points << " chart points more";
}

// Both runs side by side: together they take one slot of the test run for about four minutes.
TEST(Soak, ADayOfFaultsOverTheGatewayAndOverAPseudoTerminalThatHangsUp) {
    SoakRun gateway(false), pty(true);
    std::thread a([&] { gateway.run(); });
    std::thread b([&] { pty.run(); });
    a.join();
    b.join();
}

} // namespace
} // namespace tev
