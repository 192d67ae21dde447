#include "model/chart_data.h"

#include <gtest/gtest.h>

#include <cmath>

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

TEST(ChartData, MinutePointsFromTheReadings) {
    ChartData c;
    std::array<TSlotReading, kProbeSlots + 1> r{};
    r[1] = {1, 123, true, false, 456, true, false, 36, -50};
    r[2] = {2, 100, true, false, 200, true, false, 36, -50};  // out: gaps
    r[5] = {1, 301, true, false, 240, true, false, 36, -50};
    r[6] = {1, 301, false, false, 0, false, false, 0, 0};     // not ready: a gap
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
