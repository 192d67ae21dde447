#pragma once

#include "base/records.h"
#include "protocol/slot_reading.h"

#include <QDateTime>
#include <QString>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace tev {

constexpr int kLimitSeries = 18;     // index of the limit line among the 19
constexpr int kChartSeries = 19;
// The chart gets one point per series a minute while the scan runs and is healthy (the minute is
// checked every 16 s, so points come 44 to 76 s apart). Points further apart than kChartBreakSeconds
// have missing ones between them (the scan was stopped or the link was down).
constexpr double kChartStepSeconds = 60.0;
constexpr double kChartBreakSeconds = 2 * kChartStepSeconds;

struct ChartPoint {
    double x;  // seconds since the epoch
    double y;  // NaN: a gap
};

// Series index 0..17 in the fixed order; names as the captions use them.
QString SeriesName(int index);
// The series a measurement-grid cell selects (grid column 1..2, row 1..14), or -1.
int SeriesOfCell(int column, int row);
// The series of a grid row: EMC and temperature of an air probe, or the one wood series.
std::vector<int> SeriesOfRow(int row);

// Every point of the run, per series. Points are only appended; the chart reads them.
class ChartData {
public:
    const std::vector<ChartPoint>& series(int index) const { return series_[size_t(index)]; }
    void append(int index, double x, double y) { series_[size_t(index)].push_back({x, y}); }
    // One point per series from the readings (tenths), a gap where a reading is not good.
    void AddChartPoints(const SlotReadings& readings, int16_t limitWood,
                        const QDateTime& now);
    void AddLimitPoint(int16_t limitWood, const QDateTime& now);
    size_t pointCount() const;

    static constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

private:
    std::array<std::vector<ChartPoint>, kChartSeries> series_;
};

// What a line of `pixels` columns between xmin and xmax needs from `points` (sorted by x): each
// column keeps its first, lowest, highest and last point, every gap stays a gap (a NaN point
// between the runs it separates), and one point on either side of the range keeps the line going
// to the edge. Linear in the points within the range.
std::vector<ChartPoint> ReduceForDisplay(const std::vector<ChartPoint>& points, double xmin, double xmax, int pixels);

} // namespace tev
