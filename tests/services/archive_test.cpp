#include "base/clock.h"
#include "session/session.h"
#include "services/archive_files.h"
#include "model/archive_table_model.h"
#include "services/archive_period.h"
#include "services/archive_timer.h"
#include "services/text_export.h"
#include "services/workbook_path.h"
#include "base/settings_store.h"
#include "support/archive_reference.h"
#include "support/local_zone.h"
#include "support/temp_dir.h"
#include "model/text_table_model.h"
#include "protocol/slot_reading.h"

#include <QDir>
#include <functional>
#include <set>
#include <QUrl>

#ifndef _WIN32
#include "support/file_size_limit.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <QLocale>

namespace tev {
namespace {

class TimerTest : public ::testing::Test {
protected:
    ManualClock clock{QDateTime(QDate(2024, 3, 5), QTime(9, 58, 0))};
    std::atomic<int> ticks{0};
    bool condition = true;
    int period = 60;
    QList<QTime> exports, dailies, points, years, logs;
    std::unique_ptr<ArchiveTimer> timer;

    void SetUp() override {
        Clock::setInstance(&clock);
        auto at = [](QList<QTime>& list) { return [&list](const QDateTime& t) { list << t.time(); }; };
        timer = std::make_unique<ArchiveTimer>(
            ArchiveTimer::Work{[this] { return condition; }, [this] { return period; }, [] { return true; },
                               at(exports), at(dailies), at(points), at(years), at(logs), nullptr},
            ticks);
    }
    void TearDown() override { Clock::setInstance(nullptr); }
    void runUntil(const QDateTime& until, const std::function<void()>& each = {}) {
        while (clock.now() < until) {
            clock.advanceMs(1000);
            if (each)
                each();
            timer->TimerArhivTimer();
        }
    }
    QDateTime at(int day, int h, int m) { return QDateTime(QDate(2024, 3, day), QTime(h, m)); }
};

TEST_F(TimerTest, HourlyExportYearlyLineAndMidnight) {
    runUntil(at(6, 0, 30));
    // The export of "1 h" at the first check of every hour, also at 00:00.
    ASSERT_GE(exports.size(), 15);
    EXPECT_EQ(exports[0].hour(), 10);
    EXPECT_EQ(exports[0].minute(), 0);
    EXPECT_EQ(exports.last().hour(), 0);
    EXPECT_EQ(years.size(), exports.size());
    EXPECT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0].hour(), 0);
    // One chart point and one daily line per minute.
    EXPECT_EQ(points.size(), 14 * 60 + 33);  // 09:58 through 00:30
    EXPECT_EQ(dailies.size(), points.size());
    EXPECT_EQ(ticks.load(), int(at(5, 9, 58).secsTo(at(6, 0, 30))));
}

// Summer time and clock steps, in the zone of a kiln PC in Serbia: the autumn change repeated the
// hour from 02:00 (two yearly "02:00" lines, daily lines twice), a step back at New Year gave two
// "01.01.2027 00:00" lines and two midnight log files. Each slot of the local calendar is done once;
// one that the clock never shows (the spring change) has nothing.
TEST_F(TimerTest, EachLocalSlotIsDoneOnceThroughSummerTimeAndClockSteps) {
    const test::LocalZone belgrade("Europe/Belgrade");
    period = 60;
    struct Case {
        const char* name;
        QDateTime from, until;
        std::function<void()> step;  // done once, half-way
        int minutes;                 // local calendar minutes with their line
        QList<QTime> years;
        int midnights;
    };
    const auto local = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); };
    const std::vector<Case> cases{
        {"autumn change, 03:00 +0200 becomes 02:00 +0100", local(2026, 10, 25, 1, 50),
         local(2026, 10, 25, 1, 50).addSecs(3 * 3600 + 10 * 60 + 30), {}, 10 + 60 + 60 + 1,
         {QTime(2, 0), QTime(3, 0), QTime(4, 0)}, 0},
        {"spring change, 02:00 +0100 becomes 03:00 +0200", local(2027, 3, 28, 1, 50),
         local(2027, 3, 28, 3, 10).addSecs(30), {}, 10 + 11, {QTime(3, 0)}, 0},
        {"a step back of three minutes after New Year", local(2026, 12, 31, 23, 58),
         local(2027, 1, 1, 0, 5).addSecs(30), [&] { clock.set(clock.now().addSecs(-180)); }, 8, {QTime(0, 0)}, 1},
    };
    // The hour and minute of each call (the check falls some seconds into its minute).
    const auto minutesOf = [](const QList<QTime>& times) {
        QList<QTime> out;
        for (const QTime& t : times)
            out << QTime(t.hour(), t.minute());
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exports.clear(), dailies.clear(), points.clear(), years.clear(), logs.clear();
        std::vector<QDateTime> stamps;
        timer = std::make_unique<ArchiveTimer>(
            ArchiveTimer::Work{[] { return true; }, [this] { return period; }, [] { return true; },
                               [this](const QDateTime& t) { exports << t.time(); },
                               [&](const QDateTime& t) { stamps.push_back(t); },
                               [this](const QDateTime& t) { points << t.time(); },
                               [this](const QDateTime& t) { years << t.time(); },
                               [this](const QDateTime& t) { logs << t.time(); }, nullptr},
            ticks);
        clock.set(c.from);
        const QDateTime half = c.from.addSecs(c.from.secsTo(c.until) / 2);
        bool stepped = !c.step;
        while (clock.now() < c.until) {
            clock.advanceMs(1000);
            if (!stepped && clock.now() >= half) {
                c.step();
                stepped = true;
            }
            timer->TimerArhivTimer();
        }
        std::set<QString> seen;
        for (const QDateTime& t : stamps)
            EXPECT_TRUE(seen.insert(t.toString("dd.MM.yyyy hh:mm")).second) << "twice: " << t.toString().toStdString();
        EXPECT_EQ(int(stamps.size()), c.minutes);
        EXPECT_EQ(points.size(), qsizetype(stamps.size()));
        EXPECT_EQ(minutesOf(years), c.years);
        EXPECT_EQ(minutesOf(exports), c.years);
        EXPECT_EQ(logs.size(), c.midnights);
    }
}

TEST_F(TimerTest, ADayPeriodExportsOnceAfterMidnight) {
    period = 1440;
    runUntil(at(7, 1, 0));
    ASSERT_EQ(exports.size(), 2);
    EXPECT_EQ(exports[0], QTime(0, 0, exports[0].second()));
    period = PeriodMinutesOf("ne");
    exports.clear();
    runUntil(at(8, 1, 0));
    EXPECT_TRUE(exports.isEmpty());
    EXPECT_EQ(PeriodMinutesOf("7 min"), 0);
}

TEST_F(TimerTest, ALinkFailureFromNineFiftyNineToTenOTwo) {
    runUntil(at(5, 11, 1), [this] {
        const QTime t = clock.now().time();
        condition = !(t >= QTime(9, 59) && t < QTime(10, 2));
    });
    ASSERT_EQ(years.size(), 1);
    EXPECT_EQ(years[0].hour(), 11);
    for (const QTime& p : points)
        EXPECT_FALSE(p >= QTime(9, 59) && p < QTime(10, 2)) << p.toString().toStdString();
}

class ArchiveFiles : public test::TempDirTest {
protected:
    // 5.0, 6.0 … in value 1, 60.5 in the air probes' value 2; slot 13 waits, slot 14 is out.
    SlotReadings grid{};
    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        for (int slot = 1; slot <= kProbeSlots; ++slot) {
            TSlotReading& r = grid[size_t(slot)];
            r.Status = ReadingStatus::Ok;
            r.Value1 = int16_t(40 + 10 * slot);
            r.Value1Ready = true;
            r.Value2 = 605;
            r.Value2Ready = slot <= 4;
        }
        grid[14].Status = ReadingStatus::Out;
        grid[13].Value1Ready = false;
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(ArchiveFiles, FirstLineOfADayCreatesTheFileWithItsHeader) {
    const QString file = DailyArchivePath(tmp.path(), 1, QDate(2024, 3, 5));
    EXPECT_EQ(file, tmp.path() + "/Baza/Data_1_20240305.txt");
    EXPECT_EQ(YearArchivePath(tmp.path(), 2, 2024), tmp.path() + "/Baza/Baza_2_2024.txt");
    QDir().mkpath(path("Baza"));
    const QDateTime t(QDate(2024, 3, 5), QTime(10, 0, 7));
    ASSERT_TRUE(AppendArchiveLine(file, grid, DelimiterChar(1), t));
    ASSERT_TRUE(AppendArchiveLine(file, grid, DelimiterChar(1), t.addSecs(60)));
    const QList<QByteArray> lines = readAll(file).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "Datum   \tVreme   \tE1\tT1\tE2\tT2\tE3\tT3\tE4\tT4\tD1\tD2\tD3\tD4\tD5\tD6\tD7\tD8\tD9\tD10\r");
    EXPECT_EQ(lines[1], "05.03.2024\t10:00:07\t 5.0\t60.5\t 6.0\t60.5\t 7.0\t60.5\t 8.0\t60.5\t 9.0\t10.0\t11.0\t12.0\t"
                        "13.0\t14.0\t15.0\t16.0\twait\tout\t\r");
    EXPECT_TRUE(lines[2].startsWith("05.03.2024\t10:01:07\t"));
}

TEST_F(ArchiveFiles, DelimitersCommaTabAndBlank) {
    const QDateTime t(QDate(2024, 3, 5), QTime(10, 0));
    for (int d : {0, 1, 5}) {
        const QString file = path(QStringLiteral("d%1.txt").arg(d));
        ASSERT_TRUE(AppendArchiveLine(file, grid, DelimiterChar(d), t));
        const QByteArray line = readAll(file).split('\n')[1];
        const char sep = d == 0 ? ',' : d == 1 ? '\t' : ' ';
        EXPECT_TRUE(line.startsWith(QByteArray("05.03.2024") + sep + "10:00:00" + sep)) << d;
        EXPECT_TRUE(line.endsWith(QByteArray(1, sep) + "\r")) << d;
    }
    // Comma and tab keep the grid's text as it is, padding included.
    EXPECT_EQ(readAll(path("d0.txt")).split('\n')[1], "05.03.2024,10:00:00, 5.0,60.5, 6.0,60.5, 7.0,60.5, 8.0,60.5, 9.0,"
                                                       "10.0,11.0,12.0,13.0,14.0,15.0,16.0,wait,out,\r");
    // A blank separator: a value below 10 loses its padding blank (it would be taken for a
    // separator), empty fields stay empty, and the viewer reads every value back.
    EXPECT_EQ(readAll(path("d5.txt")).split('\n')[1], "05.03.2024 10:00:00 5.0 60.5 6.0 60.5 7.0 60.5 8.0 60.5 9.0 "
                                                       "10.0 11.0 12.0 13.0 14.0 15.0 16.0 wait out \r");
    grid[2].Status = ReadingStatus::None;
    const QString blank = path("Baza_1_2024.txt");
    ASSERT_TRUE(AppendArchiveLine(blank, grid, DelimiterChar(5), t));
    const ArchiveLoad load = LoadYear(blank, DelimiterChar(5));
    ASSERT_EQ(load.records.size(), 1u);
    EXPECT_EQ(load.skipped, 0);
    EXPECT_EQ(load.records[0].Value[0], "5.0");
    EXPECT_EQ(load.records[0].Value[2], "");
    EXPECT_EQ(load.records[0].Value[16], "wait");
    EXPECT_EQ(ArchiveValue(load.records[0].Value[0]), 5.0);
    EXPECT_EQ(ArchiveValue(" 60.5 "), 60.5);  // a padded grid text
    EXPECT_TRUE(std::isnan(ArchiveValue(load.records[0].Value[16])));  // "wait": a gap in the line
    // Files written before lost the padding to a '?': the viewer still reads the number.
    const ArchiveLoad old = ParseYear(ArchiveHeader(' ') + "05.03.2024 11:00:00 ?8.2 60.5" +
                                          QByteArray(" ?1.0").repeated(16) + " \r\n",
                                      ' ');
    ASSERT_EQ(old.records.size(), 1u);
    EXPECT_EQ(old.records[0].Value[0], "8.2");
    EXPECT_EQ(old.records[0].Value[1], "60.5");
}

TEST(ArchiveValue, ReadsWhatTheCLocaleReads) {
    // The archive's own texts, and everything near them that the quick way must leave to the locale.
    const char* texts[] = {"12.3",  " 5.0",  "60.5 ", "-0.5",   "0",   "007",  "-0.0",  "123456789012345",
                           "1234567890123456", "0.000000000000001", "99.99999999999999", "1.", ".5",
                           "-",     "1e3",   "+5",   "1,5",    "5 0", "\t5", "out",   "err",  "wait",   "",
                           "1.2.3", "--1",   "1-"};
    for (const char* text : texts) {
        const QString t = QString::fromLatin1(text);
        bool ok = false;
        const double want = QLocale::c().toDouble(QStringView(t).trimmed(), &ok);
        const double got = ArchiveValue(t);
        if (ok && std::isfinite(want)) {
            EXPECT_EQ(got, want) << text;
            EXPECT_EQ(std::signbit(got), std::signbit(want)) << text;
        } else {
            EXPECT_TRUE(std::isnan(got)) << text;
        }
    }
}

TEST(ArchiveParse, TheArchivesOwnLinesReadAsEveryOtherLineReads) {
    // Lines of the usual form and lines near it; each read once as it is and once with a non-ASCII
    // tail after its last separator (never a token), which sends it the general way.
    const QByteArray values = QByteArray(",12.3, 5.0,out,,err,wait,-1.5,7,8,9,10,11,12,13,14,15,16,17,");
    const QList<QByteArray> lines{
        "05.03.2024,10:00:00" + values,  "5.3.2024,11:0:0" + values,     "05.03.2024,14:00:00" + values,
        " 5.03.2024,15:00:00" + values,  "05.03.2024,16:00:00 " + values, "05.03.02024,17:00:00" + values,
        "05.03.2024,18:00:000" + values, "31.02.2024,19:00:00" + values,  "05.03.2024,25:00:00" + values,
        "05.03.2024,20:00" + values,     "05-03-2024,21:00:00" + values,  "05.03.2024,22:00:00,1,2,",
        "05.03.2024,23:00:00" + values + "x,",  "+5.03.2024,23:30:00" + values, "06.03.2024,01:00:00" + values,
        "06.03.2024,03:00:00" + values.left(values.size() - 1)};
    for (const char d : {',', ' ', '\t'}) {
        SCOPED_TRACE(d);
        QByteArray plain = ArchiveHeader(QLatin1Char(d)), tailed = plain;
        for (QByteArray line : lines) {
            if (d == ' ')  // as such files were written before values lost their padding
                line.replace(" 5.0", "?5.0");
            line.replace(',', d);
            plain += line + "\r\n";
            tailed += line + "\xc5\xbe\r\n";
        }
        const ArchiveLoad a = ParseYear(plain, QLatin1Char(d)), b = ParseYear(tailed, QLatin1Char(d));
        EXPECT_EQ(a.ok, b.ok);
        EXPECT_EQ(a.skipped, b.skipped);
        EXPECT_EQ(a.truncated, b.truncated);
        ASSERT_EQ(a.records.size(), b.records.size());
        EXPECT_GE(a.records.size(), 8u);
        for (size_t i = 0; i < a.records.size(); ++i) {
            EXPECT_EQ(a.records[i].Vreme, b.records[i].Vreme) << i;
            EXPECT_EQ(a.records[i].Value, b.records[i].Value) << i;
        }
    }
}

// The viewer keeps a year as the file's bytes and makes a value's text only when it is shown. On
// files of every odd kind it must read back what the reader that made every text at once read:
// the same records, times, texts and chart numbers, the same lines skipped.
TEST(ArchiveParse, TheCompactStoreReadsWhatEveryTextAtOnceRead) {
    const QByteArray values = ",12.3, 5.0,out,,err,wait,-1.5,7,8,9,10,11,12,13,14,15,16,17,";
    auto line = [&](const char* stamp, const QByteArray& rest) { return QByteArray(stamp) + rest + "\r\n"; };
    struct Case {
        const char* what;
        QByteArray body;  // after the header, with ',' for the separator
    };
    const std::vector<Case> cases{
        {"hours missing, an hour 65 minutes on, a line earlier than the last",
         line("05.03.2024,10:00:00", values) + line("05.03.2024,13:00:00", values) +
             line("05.03.2024,14:05:00", values) + line("05.03.2024,12:00:00", values) +
             line("05.03.2024,16:00:00", values)},
        {"odd values", line("05.03.2024,10:00:00", ",1e3,+5,1;5, 60.5 ,.5,1.,-0.0,007,123456789012345,"
                                                   "1234567890123456,?8.2,?,?x,--1,1-,nan,inf,12.5 ,")},
        {"torn, glued, short and long lines, another separator",
         line("05.03.2024,10:00:00", values) + "05.03.20" + line("05.03.2024,11:00:00", values) +
             line("05.03.2024,12:00:00", ",1,2,") + line("05.03.2024,13:00:00", values + "x,y,") +
             line("05.03.2024;14:00:00", values) + line("05.03.2024,15:00:00", values.chopped(1))},
        {"non-ASCII among the values and after the last separator",
         line("05.03.2024,10:00:00", values + "\xc5\xbe") + line("05.03.2024,11:00:00", ",12.5\xc2\xb0" + values.mid(5)) +
             line("05.03.2024,12:00:00", ",\xff\xfe" + values.mid(5))},
        {"dates and times near the quick form",
         line("05.03.99999,04:00:00", values) + line("5.3.2024,1:0:0", values) + line("05.03.02024,02:00:00", values) +
             line("31.02.2024,03:00:00", values) + line("05.03.2024,25:00:00", values) +
             line("05.03.2024,05:00:00", values)},
        {"bare line ends, blank lines, a last line without its end",
         "05.03.2024,10:00:00" + values + "\n\r\n\n" + "05.03.2024,11:00:00" + values + "\r\r\n" +
             "05.03.2024,12:00:00" + values},
        {"more hours than the store holds", line("01.01.2024,00:00:00", values) + line("01.01.2030,00:00:00", values) +
                                                line("02.01.2030,00:00:00", values)},
    };
    for (const char d : {',', '\t', ' '}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / separator " + std::to_string(int(d)));
            QByteArray text = c.body;
            text.replace(',', d);
            text = ArchiveHeader(QLatin1Char(d)) + text;
            const ArchiveYear year = ReadYear(text, QLatin1Char(d));
            const ArchiveLoad was = reference::ParseYear(text, QLatin1Char(d));
            EXPECT_EQ(year.ok, was.ok);
            EXPECT_EQ(year.skipped, was.skipped);
            EXPECT_EQ(year.truncated, was.truncated);
            ASSERT_EQ(year.size(), was.records.size());
            for (size_t i = 0; i < year.size(); ++i) {
                EXPECT_EQ(year.time(i), was.records[i].Vreme) << i;
                EXPECT_EQ(year.texts(i), was.records[i].Value) << i;
                for (int j = 0; j < kMeasuredSeries; ++j) {
                    const double want = ArchiveValue(was.records[i].Value[j]);
                    if (std::isnan(want))
                        EXPECT_TRUE(std::isnan(year.value(i, j))) << i << " " << j;
                    else
                        EXPECT_EQ(year.value(i, j), want) << i << " " << j;
                }
            }
        }
    }
}

TEST_F(ArchiveFiles, ADecimalCommaNeverSplitsAValue) {
    QLocale::setDefault(QLocale(QStringLiteral("sr_Latn_RS")));
    grid[1].Value1 = 125;  // "12,5" in the grid
    const QString file = path("Baza_1_2024.txt");
    ASSERT_TRUE(AppendArchiveLine(file, grid, DelimiterChar(0), QDateTime(QDate(2024, 3, 5), QTime(10, 0))));
    const ArchiveLoad load = LoadYear(file, DelimiterChar(0));
    ASSERT_TRUE(load.ok);
    ASSERT_EQ(load.records.size(), 1u);
    EXPECT_EQ(load.records[0].Value[0], "12.5");
}

TEST_F(ArchiveFiles, AYearRoundTripsWithItsGaps) {
    const QString file = path("Baza_1_2024.txt");
    const QChar d = DelimiterChar(1);
    QDateTime t(QDate(2024, 1, 1), QTime(0, 0));
    int written = 0;
    while (t.date().year() == 2024) {
        // Two hours missing every day.
        if (t.time().hour() != 11 && t.time().hour() != 12) {
            ASSERT_TRUE(AppendArchiveLine(file, grid, d, t));
            ++written;
        }
        t = t.addSecs(3600);
    }
    const ArchiveLoad load = LoadYear(file, d);
    ASSERT_TRUE(load.ok);
    EXPECT_FALSE(load.truncated);
    EXPECT_EQ(load.records.size(), 366u * 24);
    EXPECT_EQ(written, 366 * 22);
    const TMereno& ten = load.records[10];
    EXPECT_EQ(ten.Vreme, QDateTime(QDate(2024, 1, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(ten.Value.size(), 18);
    EXPECT_EQ(ten.Value[0], " 5.0");
    EXPECT_EQ(ten.Value[17], "out");
    EXPECT_EQ(load.records[11].Vreme, QDateTime(QDate(2024, 1, 1), QTime(11, 0), Qt::UTC));
    EXPECT_EQ(load.records[11].Value, QStringList(18, QString()));
    EXPECT_EQ(load.records[13].Vreme, QDateTime(QDate(2024, 1, 1), QTime(13, 0), Qt::UTC));
    // The same file read with another delimiter: every line is skipped.
    const ArchiveLoad other = LoadYear(file, DelimiterChar(0));
    EXPECT_TRUE(other.ok);
    EXPECT_TRUE(other.records.empty());
}

TEST_F(ArchiveFiles, TokenRulesAndFillers) {
    const QString file = path("Baza_1_2024.txt");
    const QByteArray header = ArchiveHeader(',');
    QByteArray values;
    for (int i = 0; i < 18; ++i)
        values += QByteArray::number(i) + ",";
    writeAll(file, header + "05.03.2024,10:00:00," + values + "\r\n" +
                       "05.03.2024,11:05:00," + values + "\r\n" +                       // 65 minutes: no filler
                       "05.03.2024,12:00:00," + values.left(values.size() - 1) + "\r\n" +  // no final separator
                       "5.3.2024,14:00:00," + values + "\r\n");
    const ArchiveLoad load = LoadYear(file, ',');
    ASSERT_TRUE(load.ok);
    ASSERT_EQ(load.records.size(), 5u);  // 10:00, 11:05, fillers 12:05 and 13:05, 14:00
    EXPECT_EQ(load.records[1].Vreme.time(), QTime(11, 5));
    EXPECT_EQ(load.records[2].Vreme.time(), QTime(12, 5));
    EXPECT_EQ(load.records[3].Vreme.time(), QTime(13, 5));
    EXPECT_TRUE(load.records[2].Value[0].isEmpty());
    EXPECT_EQ(load.records[4].Value[17], "17");
    // A date that cannot be read: that line is skipped and counted, the year is still shown.
    writeAll(file, header + "yesterday,10:00:00," + values + "\r\n");
    EXPECT_TRUE(LoadYear(file, ',').ok);
    EXPECT_EQ(LoadYear(file, ',').skipped, 1);
    EXPECT_FALSE(LoadYear(path("missing.txt"), ',').ok);
}

#ifndef _WIN32  // A full disk is made with the file size limit, and a FIFO: Windows has neither.
using test::FileSizeLimit;

// A FIFO in the place of an archive held the writer (and the window) in its open until something
// read it; the reader too. Neither waits now, and neither takes it for a file.
TEST_F(ArchiveFiles, AFifoInAnArchivesPlaceIsNeitherWrittenNorRead) {
    const QString file = path("Baza_1_2024.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    EXPECT_FALSE(AppendArchiveLine(file, grid, DelimiterChar(0), QDateTime(QDate(2024, 3, 5), QTime(10, 0))));
    const ArchiveYear year = ReadYearFile(file, DelimiterChar(0));
    EXPECT_FALSE(year.ok);
    EXPECT_EQ(year.why, "not a regular file");
    EXPECT_FALSE(LoadYear(file, DelimiterChar(0)).ok);
}

TEST_F(ArchiveFiles, AShortWriteLeavesOnlyWholeLines) {
    const QString file = path("Baza_1_2024.txt");
    const QChar d = DelimiterChar(0);
    const QDateTime t(QDate(2024, 3, 5), QTime(10, 0));
    ASSERT_TRUE(AppendArchiveLine(file, grid, d, t));
    const QByteArray before = readAll(file);
    {
        const FileSizeLimit full(rlim_t(before.size() + 8));  // room for "05.03.20" only
        EXPECT_FALSE(AppendArchiveLine(file, grid, d, t.addSecs(3600)));
    }
    EXPECT_EQ(readAll(file), before);
    // A new file that cannot take its header and first line is not left behind.
    const QString next = path("Baza_1_2025.txt");
    {
        const FileSizeLimit full(30);
        EXPECT_FALSE(AppendArchiveLine(next, grid, d, t));
    }
    EXPECT_FALSE(QFile::exists(next));
    // Room again: the next line starts a line of its own.
    ASSERT_TRUE(AppendArchiveLine(file, grid, d, t.addSecs(7200)));
    const ArchiveLoad load = LoadYear(file, d);
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(load.skipped, 0);
    ASSERT_EQ(load.records.size(), 3u);  // 10:00, the empty 11:00, 12:00
    EXPECT_EQ(load.records[2].Value[0], " 5.0");
}
#endif

// What a full disk left in files written before: a line torn inside its date with the next line
// glued onto it, a line torn among its values, a last line cut short. Each is skipped and counted;
// the rest of the year is shown.
TEST_F(ArchiveFiles, TornLinesAreSkippedAndCounted) {
    QByteArray values;
    for (int i = 0; i < 18; ++i)
        values += QByteArray::number(i) + ",";
    auto line = [&](const char* hhmm) { return QByteArray("05.03.2024,") + hhmm + ":00," + values + "\r\n"; };
    const QByteArray text = ArchiveHeader(',') + line("10:00") + "05.03.20" + line("11:00") + line("12:00") +
                            "05.03.2024,13:00:00,1,2," + line("14:00") + line("15:00") + "05.03.2024,16:00:00,1,";
    const ArchiveLoad load = ParseYear(text, ',');
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(load.skipped, 3);
    ASSERT_EQ(load.records.size(), 6u);  // 10:00 to 15:00
    EXPECT_EQ(load.records[0].Value[17], "17");
    EXPECT_TRUE(load.records[1].Value[0].isEmpty());  // 11:00 went with the torn line
    EXPECT_EQ(load.records[2].Value[0], "0");          // 12:00
    EXPECT_TRUE(load.records[3].Value[0].isEmpty());  // 13:00 torn, 14:00 glued onto it
    EXPECT_TRUE(load.records[4].Value[0].isEmpty());
    EXPECT_EQ(load.records[5].Vreme.time(), QTime(15, 0));
    EXPECT_EQ(load.records[5].Value[0], "0");
}

TEST_F(ArchiveFiles, AFileOfMoreRecordsThanTheStoreStopsAtTheLimit) {
    const QString file = path("Baza_1_2024.txt");
    QByteArray text = ArchiveHeader(',');
    QByteArray values;
    for (int i = 0; i < 18; ++i)
        values += "1,";
    QDateTime t(QDate(2024, 1, 1), QTime(0, 0));
    for (int i = 0; i < kArchiveCapacity + 100; ++i) {
        text += t.toString("dd.MM.yyyy,hh:mm:ss,").toLatin1() + values + "\r\n";
        t = t.addSecs(1800);
    }
    writeAll(file, text);
    const ArchiveLoad load = LoadYear(file, ',');
    EXPECT_TRUE(load.ok);
    EXPECT_TRUE(load.truncated);
    EXPECT_EQ(load.records.size(), size_t(kArchiveCapacity));
}

class ExportTest : public test::TempDirTest {
protected:
    ManualClock clock{QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0))};
    void SetUp() override {
        Clock::setInstance(&clock);
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override { Clock::setInstance(nullptr); }
};

TEST_F(ExportTest, TextTargetWithAHiddenColumnAndNoRowSelected) {
    Session s;
    s.setLocation(2, tmp.path());
    s.options().EnableLogFile = true;
    s.options().TipFile = 1;
    s.options().Delimiter = 1;
    QDir().mkpath(path("Vals"));
    s.tables().SelectAll(false);
    s.MSaveToExcelClick();
    EXPECT_EQ(s.log().lines().last(), "05.03.2024 10:00:00 - upis u log");
    EXPECT_FALSE(QFile::exists(path("Vals/Value_2_20240305.txt")));

    TextTableModel& t = s.tables().sensorModel();
    for (int c = 1; c <= 18; ++c) {
        t.setCell(2, c, QStringLiteral("r3c%1").arg(c));
        t.setCell(6, c, QStringLiteral("r7c%1").arg(c));
    }
    t.setChecked(2, true);
    t.setChecked(6, true);
    s.view().ViewCol[1] = false;  // "ver" hidden
    s.MSaveToExcelClick();
    const QList<QByteArray> lines = readAll(path("Vals/Value_2_20240305.txt")).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("Datum   \tVreme   \ttype\tsn      \tmode    \t"));
    EXPECT_TRUE(lines[0].endsWith("\tVal 2\r"));
    EXPECT_TRUE(lines[1].startsWith("05.03.2024\t10:00:00\tr3c1\tr3c3\t"));
    EXPECT_TRUE(lines[1].endsWith("\tr3c18\r"));
    EXPECT_TRUE(lines[2].startsWith("05.03.2024\t10:00:00\tr7c1\t"));
    EXPECT_EQ(s.log().lines().last(), "05.03.2024 10:00:00 - upis u log");
    // No workbook configured: only the line saying so.
    s.options().TipFile = 0;
    s.options().Excel.clear();
    s.MSaveToExcelClick();
    EXPECT_EQ(s.log().lines().last(), "05.03.2024 10:00:00 - nije definisan Excel file");
}

#ifndef _WIN32  // the file size limit again
// An export goes into the day's file whole or not at all: with room for only part of it (a full
// disk), neither a new file nor an existing one keeps any of its rows.
TEST_F(ExportTest, ATextExportIsInTheFileWholeOrNotAtAll) {
    Session s;
    s.setLocation(2, tmp.path());
    s.options().EnableLogFile = true;
    s.options().TipFile = 1;
    s.options().Delimiter = 0;
    QDir().mkpath(path("Vals"));
    s.tables().SelectAll(false);
    for (size_t c = 2; c < s.view().ViewCol.size(); ++c)
        s.view().ViewCol[c] = false;  // "type" and "ver" only
    TextTableModel& t = s.tables().sensorModel();
    for (int row : {0, 4, 9}) {
        t.setCell(row, 1, "Drvo");
        t.setCell(row, 2, QString::number(600 + row));
        t.setChecked(row, true);
    }
    const QString file = path("Vals/Value_2_20240305.txt");
    {
        const FileSizeLimit full(60);  // the header and one row
        s.MSaveToExcelClick();
    }
    EXPECT_EQ(s.log().lines().last(), "05.03.2024 10:00:00 - error log to Txt");
    EXPECT_FALSE(QFile::exists(file));

    const QByteArray rows = "05.03.2024,10:00:00,Drvo,600\r\n05.03.2024,10:00:00,Drvo,604\r\n"
                            "05.03.2024,10:00:00,Drvo,609\r\n";
    s.MSaveToExcelClick();
    EXPECT_EQ(s.log().lines().last(), "05.03.2024 10:00:00 - upis u log");
    const QByteArray once = "Datum   ,Vreme   ,type,ver\r\n" + rows;
    ASSERT_EQ(readAll(file), once);
    {
        const FileSizeLimit full(rlim_t(once.size() + 40));  // one more row
        s.MSaveToExcelClick();
    }
    EXPECT_EQ(s.log().lines().last(), "05.03.2024 10:00:00 - error log to Txt");
    EXPECT_EQ(readAll(file), once);
    s.MSaveToExcelClick();
    EXPECT_EQ(readAll(file), once + rows);
}
#endif

// Started from another folder: the default bare name is the working folder's file.
TEST_F(ExportTest, ABareWorkbookNameIsAFileOfTheWorkingFolder) {
    Session s;
    s.setLocation(2, path("work"));
    s.options().TipFile = 0;
    ASSERT_NE(QDir::currentPath(), s.workingDir());
    QStringList asked;
    s.setWorkbookExport([&](const QString& workbook, const QStringList&, const QList<QStringList>&,
                            Session::WorkbookDone done) {
        asked << workbook;
        done(true, QString());
    });
    TextTableModel& t = s.tables().sensorModel();
    t.setChecked(0, true);
    t.setCell(0, 1, "Drvo");
    for (const QString& name : {QStringLiteral("TEV_RF_2.xls"), QStringLiteral("sub/../b.ods"), path("abs.xlsx")}) {
        s.options().Excel = name;
        s.MSaveToExcelClick();
    }
    EXPECT_EQ(asked, (QStringList{path("work/TEV_RF_2.xls"), path("work/b.ods"), path("abs.xlsx")}));
}

// The operator is told why a workbook was not written in his words, whatever the exporter said.
TEST_F(ExportTest, AFailedWorkbookIsToldInTheOperatorsWords) {
    // The program that writes the workbook, as the operator knows it.
#ifdef _WIN32
    const QString office = QStringLiteral("Excel");
#else
    const QString office = QStringLiteral("LibreOffice");
#endif
    writeAll(path("book.xlsx"), "x");
    writeAll(path("table.csv"), "x");
    const struct {
        QString workbook, error, told;
    } cases[] = {
        {path("nema.xlsx"), QString(), "fajl ne postoji"},
        {path("nema.xlsx"), kWorkbookMissing, "fajl ne postoji"},
        {path("table.csv"), WorkbookFormatRefusal(path("table.csv")), "upisuju se samo fajlovi .xls, .xlsx i .ods"},
        {path("book.xlsx"), kOfficeMissing, office + " nije instaliran"},
        {path("book.xlsx"), kWorkbookInUse, "fajl je otvoren u drugom programu"},
        {path("book.xlsx"), kNotAWorkbook, "fajl nije tabela (.xls, .xlsx, .ods), ostavljen je nepromenjen"},
        {path("book.xlsx"), "com.sun.star.io.IOException", office + " nije upisao fajl (detalji u logu)"},
        {QStringLiteral("a\u0001.xlsx"), QString(), "ime fajla nije ispravno"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkbookFailureText(c.workbook, c.error), c.told) << c.workbook.toStdString() << " " << c.error.toStdString();
    // The log says the same, and where the operator is sent to the log, what the office program said.
    for (const auto& c : cases) {
        if (!c.told.endsWith("(detalji u logu)")) {
            EXPECT_EQ(WorkbookLogText(c.workbook, c.error), c.told) << c.workbook.toStdString();
        }
    }
    EXPECT_EQ(WorkbookLogText(path("book.xlsx"), "com.sun.star.io.IOException"),
              office + " nije upisao fajl: com.sun.star.io.IOException");
}

TEST(WorkbookPath, OnlyTheWorkbookFormatsAreWritten) {
    for (const char* ok : {"a.xls", "b.XLSX", "/x/c.ods"})
        EXPECT_EQ(WorkbookFormatRefusal(ok), "") << ok;
    for (const char* no : {"a.csv", "b.txt", "c", "d.xls.csv", "e.fods"})
        EXPECT_FALSE(WorkbookFormatRefusal(no).isEmpty()) << no;
}

// Workbook names as the office gets them; the odd ones were found by fuzzing.
TEST(WorkbookPath, NamesBecomeTheURLOfTheVeryFile) {
    const QString cwd = QDir::currentPath();
    struct Case {
        QString name;
        QString url;  // empty: refused
    } cases[] = {
        {"/home/kiln/Sušara #1/a b%?.xlsx", "file:///home/kiln/Su%C5%A1ara%20%231/a%20b%25%3F.xlsx"},
        {"/a/b/../c.xls", "file:///a/c.xls"},
        {":book.ods", QUrl::fromLocalFile(cwd + "/:book.ods").toString(QUrl::FullyEncoded)},
        {"", ""},
        {QStringLiteral("a\u0000b.xls"), ""},
        {QStringLiteral("a\tb.xls"), ""},
        {QString(QChar(0xFFFF)) + "[", ""},
        {QString(QChar(0xD800)) + ".xls", ""},
    };
    for (const Case& c : cases) {
        QString reason;
        EXPECT_EQ(WorkbookUrl(c.name, &reason), c.url) << c.name.toStdString();
        EXPECT_EQ(reason.isEmpty(), !c.url.isEmpty()) << c.name.toStdString();
    }
    // Two folders up from a folder two deep is the root, never an empty host.
    const QString before = QDir::currentPath();
    QDir::setCurrent("/usr/lib");
    EXPECT_EQ(WorkbookUrl("../../"), "file:///");
    QDir::setCurrent(before);
}

} // namespace
} // namespace tev
