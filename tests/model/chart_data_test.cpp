#include "model/chart_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

namespace tev {
namespace {

std::vector<ChartPoint> minutes(int n, double start = 0) {
    std::vector<ChartPoint> v;
    for (int i = 0; i < n; ++i)
        v.push_back({start + 60.0 * i, 20 + 10 * std::sin(i / 50.0)});
    return v;
}

int gaps(const std::vector<ChartPoint>& v) {
    int n = 0;
    for (const ChartPoint& p : v)
        n += std::isnan(p.y) ? 1 : 0;
    return n;
}

TEST(ChartData, ReductionKeepsEveryGapAtEveryZoom) {
    std::vector<ChartPoint> v = minutes(43200);  // thirty days
    v[20000].y = ChartData::kGap;                // one missing minute
    v[30000].y = ChartData::kGap;
    v[30001].y = ChartData::kGap;
    for (int pixels : {50, 300, 1000, 4000}) {
        const auto r = ReduceForDisplay(v, v.front().x, v.back().x, pixels);
        EXPECT_EQ(gaps(r), 2) << pixels;
        EXPECT_LE(r.size(), size_t(4 * pixels + 8)) << pixels;
        for (size_t i = 1; i < r.size(); ++i)
            EXPECT_LE(r[i - 1].x, r[i].x);
    }
    // Zoomed in on the single gap, everything is kept.
    const auto near = ReduceForDisplay(v, v[19990].x, v[20010].x, 800);
    EXPECT_EQ(gaps(near), 1);
    EXPECT_EQ(near.size(), 23u);  // the range and one point either side
}

TEST(ChartData, ReductionKeepsTheExtremes) {
    std::vector<ChartPoint> v = minutes(10000);
    v[5000].y = 500;
    v[7000].y = -300;
    const auto r = ReduceForDisplay(v, v.front().x, v.back().x, 20);
    double lo = 1e9, hi = -1e9;
    for (const ChartPoint& p : r) {
        lo = std::min(lo, p.y);
        hi = std::max(hi, p.y);
    }
    EXPECT_EQ(hi, 500);
    EXPECT_EQ(lo, -300);
}

// A noisy line of minutes with gaps of every length, from one missing minute to a day, some of them
// across bucket edges, and the link-down kind where no point was recorded at all.
ChartData noisyYear(int days) {
    ChartData c;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 3);
    std::uniform_real_distribution<double> u(0, 1);
    const double start = 61440.0 * 28720;  // December 2025, a whole number of every bucket span
    int outUntil = 0;
    for (int m = 0; m < days * 1440; ++m) {
        if (m < outUntil)
            continue;  // nothing recorded
        if (u(rng) < 0.0003)
            outUntil = m + 1 + int(u(rng) * 600);
        const bool gap = u(rng) < 0.002 || (m / 1440) % 37 == 5;
        const double tenths = std::round(10 * (40 + 20 * std::sin(m / 900.0) + noise(rng)));
        c.append(0, start + 60.0 * m + 0.25, gap ? ChartData::kGap : tenths / 10);
    }
    return c;
}

TEST(ChartData, PointsComeBackExactlyAsAppended) {
    // Readings in tenths on whole minutes, and what fits no compact form: values of any precision
    // and size, times between milliseconds, before the epoch, going back, months apart.
    const std::vector<ChartPoint> points{
        {1764556800, 12.3},      {1764556860, ChartData::kGap}, {1764556920, -51},
        {1764556980.5, 45.6789}, {1764557040, 1e12},            {1764557100.0001, 0.1},
        {-86400, 7.25},          {1764557160, -0.001},          {1764557100, 3.0},
        {1764557160 + 200 * 86400, 1.0 / 3}, {1764557220 + 200 * 86400, -1e-9},
    };
    PointSeries s;
    for (int round = 0; round < 300; ++round)  // across several blocks
        for (const ChartPoint& p : points)
            s.push_back({p.x + round * 86400.0 * 7, p.y});
    ASSERT_EQ(s.size(), 300 * points.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const ChartPoint& want = points[i % points.size()];
        const double x = want.x + double(i / points.size()) * 86400.0 * 7;
        EXPECT_EQ(s[i].x, x) << i;
        if (std::isnan(want.y))
            EXPECT_TRUE(std::isnan(s[i].y)) << i;
        else
            EXPECT_EQ(s[i].y, want.y) << i;
    }
    EXPECT_EQ(s.back().y, points.back().y);
}

qint64 bucketOf(double x, double span) { return qint64(std::floor(x / span)); }

TEST(ChartData, CoarseCopiesKeepEveryBucketsExtremesAndEveryGap) {
    const ChartData c = noisyYear(120);
    const PointSeries& raw = c.series(0);
    for (double span : ChartData::kCoarseSpans) {
        SCOPED_TRACE(span);
        ASSERT_NE(c.coarseFor(0, 2 * span), nullptr);  // columns two buckets wide
        const std::vector<ChartPoint>& coarse = *c.coarseFor(0, 2 * span);
        ASSERT_LT(coarse.size(), raw.size() / 4);
        struct Range {
            double lo = INFINITY, hi = -INFINITY;
        };
        std::map<qint64, Range> want, got;
        int rawGaps = 0, coarseGaps = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (std::isnan(raw[i].y)) {
                rawGaps += (i == 0 || !std::isnan(raw[i - 1].y)) ? 1 : 0;
                continue;
            }
            Range& r = want[bucketOf(raw[i].x, span)];
            r.lo = std::min(r.lo, raw[i].y);
            r.hi = std::max(r.hi, raw[i].y);
        }
        size_t at = 0;  // every coarse point is one of the line's own, in order
        for (size_t i = 0; i < coarse.size(); ++i) {
            const ChartPoint& p = coarse[i];
            while (at < raw.size() && raw[at].x < p.x)
                ++at;
            ASSERT_LT(at, raw.size());
            EXPECT_EQ(raw[at].x, p.x);
            if (std::isnan(p.y)) {
                EXPECT_TRUE(std::isnan(raw[at].y));
                EXPECT_TRUE(at == 0 || !std::isnan(raw[at - 1].y)) << "a gap marked where it begins";
                ++coarseGaps;
                continue;
            }
            EXPECT_EQ(raw[at].y, p.y);
            Range& r = got[bucketOf(p.x, span)];
            r.lo = std::min(r.lo, p.y);
            r.hi = std::max(r.hi, p.y);
        }
        EXPECT_EQ(coarseGaps, rawGaps);
        EXPECT_GT(rawGaps, 50);
        ASSERT_EQ(got.size(), want.size());
        for (const auto& [bucket, r] : want) {
            EXPECT_EQ(got[bucket].lo, r.lo) << bucket;
            EXPECT_EQ(got[bucket].hi, r.hi) << bucket;
        }
    }
}

TEST(ChartData, AWideChartDrawsFromTheCoarseCopyWhatItDrawsFromEveryPoint) {
    const ChartData c = noisyYear(365);
    const PointSeries& raw = c.series(0);
    // Columns of whole buckets, and columns that cut through buckets (at most a column apart then).
    for (const double columnSeconds : {ChartData::kCoarseSpans.back(), 4.0 * ChartData::kCoarseSpans[1],
                                       ChartData::kCoarseSpans[0] * 2.74}) {
        SCOPED_TRACE(columnSeconds);
        ASSERT_NE(c.coarseFor(0, columnSeconds), nullptr);
        const std::vector<ChartPoint>& from = *c.coarseFor(0, columnSeconds);
        const double xmin = raw.front().x - 0.25;
        const int pixels = int((raw.back().x - xmin) / columnSeconds) + 1;
        const double xmax = xmin + pixels * columnSeconds;
        const auto a = ReduceForDisplay(raw, xmin, xmax, pixels);
        const auto b = ReduceForDisplay(from, xmin, xmax, pixels);
        EXPECT_EQ(c.forDisplay(0, xmin, xmax, pixels).size(), b.size());
        const bool aligned = std::fmod(columnSeconds, ChartData::kCoarseSpans[0]) == 0;
        auto columns = [&](const std::vector<ChartPoint>& v) {
            std::map<qint64, std::pair<double, double>> m;
            int gaps = 0;
            for (const ChartPoint& p : v) {
                if (std::isnan(p.y)) {
                    ++gaps;
                    continue;
                }
                auto [it, fresh] = m.try_emplace(qint64(std::floor((p.x - xmin) / columnSeconds)), p.y, p.y);
                it->second.first = std::min(it->second.first, p.y);
                it->second.second = std::max(it->second.second, p.y);
            }
            return std::pair(m, gaps);
        };
        const auto [ca, gapsA] = columns(a);
        const auto [cb, gapsB] = columns(b);
        EXPECT_EQ(gapsA, gapsB);
        // Every column the coarse line draws in has points of the line; where buckets straddle
        // columns, a column may lend its extremes to the one beside it, never more.
        for (const auto& [col, r] : cb)
            EXPECT_TRUE(ca.count(col)) << col;
        if (aligned)
            EXPECT_EQ(ca.size(), cb.size());
        else
            EXPECT_GE(cb.size(), ca.size() * 99 / 100);
        EXPECT_LE(b.size(), size_t(4 * pixels + 5 * gapsB + 8));  // each gap: its mark and one more run
        double loA = INFINITY, hiA = -INFINITY, loB = INFINITY, hiB = -INFINITY;
        for (const auto& [col, r] : ca) {
            loA = std::min(loA, r.first);
            hiA = std::max(hiA, r.second);
            if (aligned) {
                ASSERT_TRUE(cb.count(col)) << col;
                EXPECT_EQ(cb.at(col), r) << col;
            }
        }
        for (const auto& [col, r] : cb) {
            loB = std::min(loB, r.first);
            hiB = std::max(hiB, r.second);
        }
        EXPECT_EQ(loA, loB);
        EXPECT_EQ(hiA, hiB);
    }
    // Narrow columns draw from every point.
    EXPECT_EQ(c.coarseFor(0, ChartData::kCoarseSpans[0] * 1.9), nullptr);
}

TEST(ChartData, TheCompactLineReducesToWhatEveryPointReducesTo) {
    ChartData c = noisyYear(60);
    const PointSeries& raw = c.series(0);
    ASSERT_TRUE(raw.compact());
    std::vector<ChartPoint> plain;
    for (const ChartPoint p : raw)
        plain.push_back(p);
    // A line with a point that is not compact reads every point as it is.
    PointSeries mixed;
    for (size_t i = 0; i < plain.size(); ++i)
        mixed.push_back(i == plain.size() / 2 ? ChartPoint{plain[i].x, 1.0 / 3} : plain[i]);
    std::vector<ChartPoint> mixedPlain;
    for (const ChartPoint p : mixed)
        mixedPlain.push_back(p);
    const double x0 = plain.front().x, x1 = plain.back().x;
    struct Zoom {
        double from, to;
        int pixels;
    };
    for (const Zoom z : {Zoom{x0, x1, 1850}, Zoom{x0 - 86400, x1 + 86400, 300}, Zoom{x0 + 86400 * 7.3, x0 + 86400 * 8, 1850},
                         Zoom{x0 + 86400 * 5, x0 + 86400 * 6.5, 97}, Zoom{x0 + 3000, x0 + 9000, 1850},
                         // Columns as long as a block of kept points, their edges inside the blocks.
                         Zoom{x0 + 61440 * 3 + 30, x0 + 61440 * 40 + 30, 37}}) {
        SCOPED_TRACE(testing::Message() << z.from - x0 << ".." << z.to - x0 << " in " << z.pixels);
        auto same = [](const std::vector<ChartPoint>& a, const std::vector<ChartPoint>& b) {
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].x, b[i].x) << i;
                EXPECT_TRUE(a[i].y == b[i].y || (std::isnan(a[i].y) && std::isnan(b[i].y))) << i;
            }
        };
        same(ReduceForDisplay(raw, z.from, z.to, z.pixels), ReduceForDisplay(plain, z.from, z.to, z.pixels));
        same(ReduceForDisplay(mixed, z.from, z.to, z.pixels), ReduceForDisplay(mixedPlain, z.from, z.to, z.pixels));
        auto sameColumns = [](const std::vector<ColumnRun>& a, const std::vector<ColumnRun>& b) {
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].column, b[i].column) << i;
                EXPECT_EQ(a[i].first, b[i].first) << i;
                EXPECT_EQ(a[i].lo, b[i].lo) << i;
                EXPECT_EQ(a[i].hi, b[i].hi) << i;
                EXPECT_EQ(a[i].last, b[i].last) << i;
                EXPECT_EQ(a[i].joined, b[i].joined) << i;
            }
        };
        sameColumns(ColumnsForDisplay(raw, z.from, z.to, z.pixels), ColumnsForDisplay(plain, z.from, z.to, z.pixels));
        sameColumns(ColumnsForDisplay(mixed, z.from, z.to, z.pixels),
                    ColumnsForDisplay(mixedPlain, z.from, z.to, z.pixels));
    }
}

// A dense line drawn column by column: each column spans every value in it (a one-minute spike
// included), a gap breaks the line wherever it falls, also when it is shorter than a column, and
// the points beyond either edge are there for the line to run on to the edges.
TEST(ChartData, ColumnsKeepEverySpikeAndEveryGap) {
    std::vector<ChartPoint> v = minutes(43200, 1'800'000'000);
    v[20000].y = 500;
    v[25000].y = -300;
    v[30000].y = ChartData::kGap;
    v[30001].y = ChartData::kGap;
    for (int i = 35000; i < 36000; ++i)
        v[size_t(i)].y = ChartData::kGap;
    struct Case {
        int from, to;  // minutes shown
        int pixels;
        int breaks;  // runs not joined to the one before
    };
    for (const Case c : {Case{0, 43199, 1850, 2}, Case{0, 43199, 300, 2}, Case{1, 43198, 1850, 2},
                         Case{19000, 31000, 1000, 1}, Case{29990, 30010, 10, 1}, Case{36000, 43000, 700, 0}}) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " in " << c.pixels);
        const double xmin = v[size_t(c.from)].x, xmax = v[size_t(c.to)].x;
        const std::vector<ColumnRun> runs = ColumnsForDisplay(v, xmin, xmax, c.pixels);
        ASSERT_FALSE(runs.empty());
        double lo = 1e9, hi = -1e9;
        int breaks = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            lo = std::min(lo, runs[i].lo);
            hi = std::max(hi, runs[i].hi);
            EXPECT_LE(runs[i].lo, std::min(runs[i].first, runs[i].last));
            EXPECT_GE(runs[i].hi, std::max(runs[i].first, runs[i].last));
            if (i > 0) {
                EXPECT_LE(runs[i - 1].column, runs[i].column);
                if (runs[i].joined) {
                    EXPECT_LT(runs[i - 1].column, runs[i].column);
                }
                breaks += runs[i].joined ? 0 : 1;
            }
        }
        EXPECT_EQ(breaks, c.breaks);
        double realLo = 1e9, realHi = -1e9;
        for (int i = std::max(0, c.from - 1); i <= std::min(43199, c.to + 1); ++i)
            if (!std::isnan(v[size_t(i)].y)) {
                realLo = std::min(realLo, v[size_t(i)].y);
                realHi = std::max(realHi, v[size_t(i)].y);
            }
        EXPECT_EQ(hi, realHi);
        EXPECT_EQ(lo, realLo);
        EXPECT_EQ(hi == 500, c.from <= 20000 && c.to >= 20000);
        // One point beyond an edge where there is one.
        EXPECT_EQ(runs.front().column < 0, c.from > 0 && !std::isnan(v[size_t(c.from - 1)].y));
        if (c.to < 43199) {
            EXPECT_GE(runs.back().column, c.pixels);
        }
    }
}

TEST(ChartData, MinutePointsFromTheReadings) {
    ChartData c;
    std::array<TSlotReading, kProbeSlots + 1> r{};
    r[1] = {ReadingStatus::Ok, 123, true, false, 456, true, false, 36, -50};
    r[2] = {ReadingStatus::Out, 100, true, false, 200, true, false, 36, -50};  // out: gaps
    r[5] = {ReadingStatus::Ok, 301, true, false, 240, true, false, 36, -50};
    r[6] = {ReadingStatus::Ok, 301, false, false, 0, false, false, 0, 0};     // not ready: a gap
    const QDateTime t(QDate(2026, 12, 15), QTime(10, 0));
    c.AddChartPoints(r, 300, t);
    EXPECT_EQ(c.series(0).back().y, 12.3);
    EXPECT_EQ(c.series(1).back().y, 45.6);
    EXPECT_TRUE(std::isnan(c.series(2).back().y));
    EXPECT_TRUE(std::isnan(c.series(3).back().y));
    EXPECT_EQ(c.series(8).back().y, 30.1);
    EXPECT_TRUE(std::isnan(c.series(9).back().y));
    EXPECT_EQ(c.series(kLimitSeries).back().y, 30.0);
    EXPECT_EQ(c.series(0).back().x, t.toMSecsSinceEpoch() / 1000.0);
    EXPECT_EQ(c.pointCount(), 19u);
}

TEST(ChartData, SeriesOfCellsAndRows) {
    EXPECT_EQ(SeriesOfCell(1, 4), 6);   // EMC4 is line 7
    EXPECT_EQ(SeriesOfCell(2, 1), 1);   // Temp1
    EXPECT_EQ(SeriesOfCell(1, 7), 10);  // Drvo3
    EXPECT_EQ(SeriesOfCell(2, 5), -1);  // a wood probe's temperature has no line
    EXPECT_EQ(SeriesOfCell(3, 1), -1);  // battery
    EXPECT_EQ(SeriesName(6), "EMC4");
    EXPECT_EQ(SeriesName(17), "Drvo10");
    EXPECT_EQ(SeriesOfRow(3), (std::vector<int>{4, 5}));
    EXPECT_EQ(SeriesOfRow(7), (std::vector<int>{10}));
    EXPECT_TRUE(SeriesOfRow(0).empty());
}

} // namespace
} // namespace tev
