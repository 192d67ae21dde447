#pragma once

#include "base/records.h"
#include "protocol/slot_reading.h"

#include <QDateTime>
#include <QtGlobal>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <unordered_map>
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

class PointSeries;
std::vector<ChartPoint> ReduceForDisplay(const PointSeries& points, double xmin, double xmax, int pixels);

// What a line with more points than pixel columns shows in one column: the span of one run of its
// real values there and where the run enters and leaves. A gap within a column ends the run (the
// next one in that column is not joined to it). Columns without a real value have none; the line
// crosses them straight from the run before to the run after when no gap lies between (a joined run).
struct ColumnRun {
    qint64 column;  // from the plot's left edge; below 0 or at `pixels` and beyond: the point beyond that edge
    double first, lo, hi, last;
    bool joined;  // the line comes to this column from the previous run without a gap between
};
std::vector<ColumnRun> ColumnsForDisplay(const PointSeries& points, double xmin, double xmax, int pixels);

// The points of one line, kept in half the room of ChartPoints (a year of minutes in all nineteen
// lines is ten million points): times as milliseconds after the first point of their block of
// points, values in thousandths (readings come in tenths). A point that does not fit (a time not in
// whole milliseconds or too far from its block's first, a value not in thousandths or too large) is
// kept exactly beside the rest, so what is read back is always what was appended.
class PointSeries {
public:
    size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    ChartPoint operator[](size_t i) const { return {x(i), y(i)}; }
    ChartPoint front() const { return (*this)[0]; }
    ChartPoint back() const { return (*this)[size() - 1]; }
    double x(size_t i) const {
        const uint32_t off = offsets_[i];
        return off == kExactOffset ? exact_.at(i).x : double(bases_[i >> kBlockBits] + off) / 1000.0;
    }
    double y(size_t i) const {
        const int32_t v = values_[i];
        if (v == kGapValue)
            return std::numeric_limits<double>::quiet_NaN();
        return v == kExactValue ? exact_.at(i).y : double(v) / 1000.0;
    }
    void push_back(const ChartPoint& p);

    // Whether every point is in the compact form (ReduceForDisplay then reads it as it is kept).
    bool compact() const { return exact_.empty(); }

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = ChartPoint;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ChartPoint;
        const_iterator(const PointSeries* s, size_t i) : s_(s), i_(i) {}
        ChartPoint operator*() const { return (*s_)[i_]; }
        const_iterator& operator++() { ++i_; return *this; }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }
    private:
        const PointSeries* s_;
        size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    friend std::vector<ChartPoint> ReduceForDisplay(const PointSeries& points, double xmin, double xmax, int pixels);
    friend std::vector<ColumnRun> ColumnsForDisplay(const PointSeries& points, double xmin, double xmax,
                                                           int pixels);
    static constexpr int kBlockBits = 10;
    static constexpr uint32_t kExactOffset = std::numeric_limits<uint32_t>::max();
    static constexpr int32_t kGapValue = std::numeric_limits<int32_t>::min();
    static constexpr int32_t kExactValue = kGapValue + 1;
    std::vector<int64_t> bases_;     // milliseconds of each block's first point
    std::vector<uint32_t> offsets_;  // milliseconds after the block's first point
    std::vector<int32_t> values_;    // thousandths
    std::unordered_map<size_t, ChartPoint> exact_;  // the points that do not fit
};

// Series index 0..17 in the fixed order; names as the captions use them.
QString SeriesName(int index);
// The series a measurement-grid cell selects (grid column 1..2, row 1..14), or -1.
int SeriesOfCell(int column, int row);
// The series of a grid row: EMC and temperature of an air probe, or the one wood series.
std::vector<int> SeriesOfRow(int row);

// A coarser copy of one line, kept up to date as its points come: within each bucket of a fixed
// span of time (counted from the epoch), what ReduceForDisplay keeps of it at that column width:
// every run's first, lowest, highest and last point, and every gap as a gap. A chart whose pixel columns are
// at least two buckets wide draws the same line from it as from every point: each extreme lands in
// its own column, or, where a bucket straddles two columns, in the one beside it.
class CoarseLine {
public:
    explicit CoarseLine(double bucketSeconds = 0) : span_(bucketSeconds) {}
    void add(const ChartPoint& p);
    const std::vector<ChartPoint>& points() const { return points_; }
    double bucketSeconds() const { return span_; }

private:
    double span_;
    std::vector<ChartPoint> points_;
    // The run still open (the last bucket's latest run): its points are rewritten as it grows.
    bool inRun_ = false;
    bool gapPending_ = false;
    qint64 bucket_ = 0;
    size_t runStart_ = 0;
    int runSize_ = 0;
    ChartPoint first_{}, min_{}, max_{}, last_{};
};

// Every point of the run, per series, with coarser copies for the wide views. Points are only
// appended; the chart reads them.
class ChartData {
public:
    // Bucket spans of the coarser copies in seconds, each four times the one before (64 minutes to
    // about three days): a year or ten across a screen take the wider ones, a month none (its
    // reduction over every point is cheap enough).
    static constexpr std::array<double, 4> kCoarseSpans = {3840, 4 * 3840, 16 * 3840, 64 * 3840};

    // `coarseCopies` false: a line of a few thousand points (a year of hours), whose every point is
    // read quickly enough, is kept without them.
    explicit ChartData(bool coarseCopies = true);
    const PointSeries& series(int index) const { return series_[size_t(index)]; }
    void append(int index, double x, double y);
    // The coarsest copy whose buckets are at most half a column `columnSeconds` wide, so that every
    // column holds a whole bucket; nullptr when the columns are narrower than that for every copy
    // (the line needs every point).
    const std::vector<ChartPoint>* coarseFor(int index, double columnSeconds) const;
    // What a line of `pixels` columns between xmin and xmax draws (see ReduceForDisplay), from the
    // coarsest copy that serves.
    std::vector<ChartPoint> forDisplay(int index, double xmin, double xmax, int pixels) const;
    // Whether a line has at least one point per column between xmin and xmax (in the copy
    // forDisplay reads): it is then drawn column by column (see columnsFor).
    bool dense(int index, double xmin, double xmax, int pixels) const;
    // The columns of a line between xmin and xmax (see ColumnsForDisplay), from the coarsest copy that serves.
    std::vector<ColumnRun> columnsFor(int index, double xmin, double xmax, int pixels) const;
    // The span of all real (not gap) points of every series; false when there is none.
    bool extent(double& xmin, double& xmax, double& ymin, double& ymax) const;
    // One point per series from the readings (tenths), a gap where a reading is not good.
    void AddChartPoints(const SlotReadings& readings, int16_t limitWood,
                        const QDateTime& now);
    void AddLimitPoint(int16_t limitWood, const QDateTime& now);
    size_t pointCount() const;

    static constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

private:
    std::array<PointSeries, kChartSeries> series_;
    std::array<std::array<CoarseLine, kCoarseSpans.size()>, kChartSeries> coarse_;
    bool coarseCopies_ = true;
    bool any_ = false;
    double xmin_ = 0, xmax_ = 0, ymin_ = 0, ymax_ = 0;
};

// The measured points between `from` and `to` as comma-separated text: a title line
// ("datum,vreme,EMC1,T1,...,Drvo10"), then one line per minute point with the date (dd.mm.yyyy),
// the time (hh:nn:ss) and the 18 values with a decimal point, empty where there was a gap.
QByteArray ChartCsv(const ChartData& chart, const QDateTime& from, const QDateTime& to);

namespace detail {
// What a column keeps of one run of real values in it, in the order of time: its first, lowest,
// highest and last point (a flat run still spans its time).
void EmitRun(std::vector<ChartPoint>& out, const ChartPoint& first, const ChartPoint& min, const ChartPoint& max,
             const ChartPoint& last, int size);
} // namespace detail

// What a line of `pixels` columns between xmin and xmax needs from `points` (sorted by x; a
// std::vector<ChartPoint> or a PointSeries): each run of real values in a column keeps its first,
// lowest, highest and last point, every gap stays a gap (a NaN point between the runs it separates), and one point on either
// side of the range keeps the line going to the edge. Linear in the points within the range.
// The points a plot of xmin..xmax draws, [first, last) of n sorted by x: those inside and one
// beyond each end, so the line runs on to the plot's edges.
template <class XAt>
std::pair<size_t, size_t> VisibleRange(size_t n, XAt xAt, double xmin, double xmax) {
    auto search = [&](auto before) {
        size_t lo = 0, hi = n;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (before(xAt(mid)))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    size_t first = search([&](double x) { return x < xmin; });
    size_t last = search([&](double x) { return x <= xmax; });
    if (first > 0)
        --first;
    if (last < n)
        ++last;
    return {first, last};
}

template <class Points>
std::vector<ChartPoint> ReduceForDisplay(const Points& points, double xmin, double xmax, int pixels) {
    std::vector<ChartPoint> out;
    if (points.empty() || pixels <= 0 || !(xmax > xmin))
        return out;
    const auto [first, last] = VisibleRange(points.size(), [&](size_t i) { return points[i].x; }, xmin, xmax);
    if (last - first <= size_t(4) * size_t(pixels)) {
        out.reserve(last - first);
        for (size_t i = first; i < last; ++i)
            out.push_back(points[i]);
        return out;
    }
    out.reserve(size_t(4 * pixels + 16));
    const double scale = pixels / (xmax - xmin);
    auto bucketOf = [&](double x) { return qint64(std::floor((x - xmin) * scale)); };

    // One run: consecutive real values within one column.
    bool inRun = false;
    ChartPoint runFirst{}, runMin{}, runMax{}, runLast{};
    int runSize = 0;
    auto flush = [&] {
        if (!inRun)
            return;
        detail::EmitRun(out, runFirst, runMin, runMax, runLast, runSize);
        inRun = false;
        runSize = 0;
    };
    qint64 bucket = bucketOf(points[first].x);
    bool gapPending = false;
    for (size_t i = first; i != last; ++i) {
        const ChartPoint p = points[i];
        const qint64 b = bucketOf(p.x);
        if (b != bucket) {
            flush();
            bucket = b;
        }
        if (std::isnan(p.y)) {
            flush();
            if (!gapPending) {
                out.push_back(p);
                gapPending = true;
            }
            continue;
        }
        gapPending = false;
        if (!inRun) {
            inRun = true;
            runFirst = runMin = runMax = runLast = p;
            runSize = 1;
            continue;
        }
        ++runSize;
        runLast = p;
        if (p.y < runMin.y)
            runMin = p;
        if (p.y > runMax.y)
            runMax = p;
    }
    flush();
    return out;
}

namespace detail {
// The column runs of the points [first, last) (sorted by x; yAt gives NaN for a gap).
template <class XAt, class YAt>
std::vector<ColumnRun> ColumnRuns(size_t first, size_t last, XAt xAt, YAt yAt, double xmin, double xmax, int pixels) {
    std::vector<ColumnRun> out;
    if (first >= last || pixels <= 0 || !(xmax > xmin))
        return out;
    out.reserve(size_t(pixels) + 2);
    const double scale = pixels / (xmax - xmin);
    // Far beyond the edges only the slope towards the edge matters; this keeps the column in range.
    const double limit = 64.0 * pixels;
    auto columnOf = [&](double x) {
        const double v = std::clamp((x - xmin) * scale, -limit, limit);
        const qint64 c = qint64(v);
        return double(c) > v ? c - 1 : c;
    };
    qint64 column = std::numeric_limits<qint64>::min();
    double nextEdge = -std::numeric_limits<double>::infinity();
    bool open = false;        // a run in the current column is open (its state the locals below)
    bool gapSince = true;     // a gap (or nothing yet) since the last real point
    double lo = 0, hi = 0, lastValue = 0;
    // Written to the run only as it ends, so that the loop keeps the open run in registers.
    auto endRun = [&out](double l, double h, double e) {
        ColumnRun& r = out.back();
        r.lo = l;
        r.hi = h;
        r.last = e;
    };
    for (size_t i = first; i != last; ++i) {
        const double x = xAt(i);
        if (x >= nextEdge) {
            const qint64 c = columnOf(x);
            if (c != column) {
                if (open)
                    endRun(lo, hi, lastValue);
                column = c;
                open = false;
            }
            nextEdge = xmin + double(c + 1) / scale;
        }
        const double y = yAt(i);
        if (std::isnan(y)) {
            gapSince = true;
            if (open)
                endRun(lo, hi, lastValue);
            open = false;  // what follows in this column is a run of its own
            continue;
        }
        if (!open) {
            out.push_back({column, y, y, y, y, !gapSince});
            open = true;
            lo = hi = lastValue = y;
        } else {
            lo = std::min(lo, y);
            hi = std::max(hi, y);
            lastValue = y;
        }
        gapSince = false;
    }
    if (open)
        endRun(lo, hi, lastValue);
    return out;
}
} // namespace detail

// The same for a std::vector<ChartPoint> or a PointSeries not all compact: the column runs of the
// points within xmin..xmax and one beyond each end.
template <class Points>
std::vector<ColumnRun> ColumnsForDisplay(const Points& points, double xmin, double xmax, int pixels) {
    const auto [first, last] = VisibleRange(points.size(), [&](size_t i) { return points[i].x; }, xmin, xmax);
    return detail::ColumnRuns(first, last, [&](size_t i) { return points[i].x; }, [&](size_t i) { return points[i].y; },
                              xmin, xmax, pixels);
}

// The same over a line's compact points as they are kept (times and values compared as integers,
// a point made only where one is drawn): what a replot of a month of minutes spends most in. The
// template above when some point is not compact.
std::vector<ChartPoint> ReduceForDisplay(const PointSeries& points, double xmin, double xmax, int pixels);

} // namespace tev
