#include "chart_data.h"

#include <algorithm>

namespace tev {

QString SeriesName(int index) {
    // Air probes alternate, so index 5 is odd and gives "Temp" with 5 / 2 + 1 = 3, "Temp3"; from 8
    // on, index 17 gives "Drvo10".
    if (index >= 0 && index < 8)
        return (index % 2 == 0 ? QStringLiteral("EMC") : QStringLiteral("Temp")) + QString::number(index / 2 + 1);
    if (index >= 8 && index < kMeasuredSeries)
        return QStringLiteral("Drvo") + QString::number(index - 7);
    if (index == kLimitSeries)
        return QStringLiteral("Limit");
    return QString();
}

int SeriesOfCell(int column, int row) {
    if (column == 1 && row >= 1 && row <= 4)
        return 2 * (row - 1);
    if (column == 1 && row >= 5 && row <= 14)
        return 8 + row - 5;
    // Column 2 has a series just for the air probes: row 3 gives 2 * 2 + 1 = 5, while row 5 falls
    // through to -1.
    if (column == 2 && row >= 1 && row <= 4)
        return 2 * (row - 1) + 1;
    return -1;
}

std::vector<int> SeriesOfRow(int row) {
    if (row >= 1 && row <= 4)
        return {2 * (row - 1), 2 * (row - 1) + 1};
    if (row >= 5 && row <= 14)
        return {8 + row - 5};
    return {};
}

namespace detail {

// Coinciding points are told apart by their x, so none is written twice when an extreme is also an
// end. Values 5, 9, 2 give exactly those three points: the maximum comes first in time, and the
// minimum is skipped because it is the last point. A flat run leaves its first and last point.
void EmitRun(std::vector<ChartPoint>& out, const ChartPoint& first, const ChartPoint& min, const ChartPoint& max,
             const ChartPoint& last, int size) {
    out.push_back(first);
    if (size > 2) {
        const bool minFirst = min.x <= max.x;
        const ChartPoint& a = minFirst ? min : max;
        const ChartPoint& b = minFirst ? max : min;
        if (a.x != first.x)
            out.push_back(a);
        if (b.x != first.x && b.x != last.x && b.x != a.x)
            out.push_back(b);
    }
    if (size > 1)
        out.push_back(last);
}

} // namespace detail

// Packs time and value separately; either one that would not read back as the identical double
// gets a marker, and the whole point goes to exact_ under its index. One such point makes
// compact() false for the series from then on.
void PointSeries::push_back(const ChartPoint& p) {
    const size_t i = values_.size();
    bool exact = false;
    const double ms = std::round(p.x * 1000);
    // Below 9e15 a double still holds whole numbers exactly, and the division repeats what x()
    // does when reading, so equality here proves the round trip.
    const bool wholeMs = std::isfinite(ms) && std::abs(ms) < 9e15 && ms / 1000.0 == p.x;
    // A block is 1024 points. If its first time is not in whole milliseconds the base becomes 0,
    // and later points fit only if they lie within the 32-bit offset of the epoch itself.
    if ((i & ((size_t(1) << kBlockBits) - 1)) == 0)
        bases_.push_back(wholeMs ? int64_t(ms) : 0);
    // A time before the block's first gives a negative offset and is kept exactly, as is one about
    // 49.7 days or more after it.
    const int64_t off = wholeMs ? int64_t(ms) - bases_.back() : -1;
    if (off >= 0 && off < int64_t(kExactOffset)) {
        offsets_.push_back(uint32_t(off));
    } else {
        offsets_.push_back(kExactOffset);
        exact = true;
    }
    if (std::isnan(p.y)) {
        values_.push_back(kGapValue);
    } else {
        const double th = std::round(p.y * 1000);
        // The 2e9 bound keeps stored values clear of the two markers at the bottom of the int32
        // range. A reading of 12.3 is stored as 12300; an infinite value fails the test and is
        // kept exactly.
        if (std::abs(th) < 2e9 && th / 1000.0 == p.y) {
            values_.push_back(int32_t(th));
        } else {
            values_.push_back(kExactValue);
            exact = true;
        }
    }
    if (exact)
        exact_[i] = p;
}

std::vector<ChartPoint> ReduceForDisplay(const PointSeries& points, double xmin, double xmax, int pixels) {
    // The explicit template argument matters: a plain call would choose this overload again and
    // recurse without end.
    if (!points.compact())
        return ReduceForDisplay<PointSeries>(points, xmin, xmax, pixels);
    std::vector<ChartPoint> out;
    if (points.empty() || pixels <= 0 || !(xmax > xmin))
        return out;
    const auto [first, last] = VisibleRange(points.size(), [&](size_t i) { return points.x(i); }, xmin, xmax);
    // Up to four points per column are passed on as they are, since a run can keep that many
    // anyway; for 800 pixels that is 3200 points.
    if (last - first <= size_t(4) * size_t(pixels)) {
        out.reserve(last - first);
        for (size_t i = first; i < last; ++i)
            out.push_back(points[i]);
        return out;
    }
    out.reserve(size_t(4 * pixels + 16));
    const double scale = pixels / (xmax - xmin);
    // std::floor without the call: the same column for every x the line can hold.
    auto bucketOf = [&](double x) {
        const double v = (x - xmin) * scale;
        // The cast truncates towards zero, so -0.25 becomes 0, which is greater than v and is
        // corrected to -1. Without that, the point left of the plot would share column 0 with the
        // points inside.
        const qint64 b = qint64(v);
        return double(b) > v ? b - 1 : b;
    };
    const int64_t* bases = points.bases_.data();
    const uint32_t* offsets = points.offsets_.data();
    const int32_t* values = points.values_.data();

    bool inRun = false;
    // The run is held as indices, and ChartPoints are built from them only when flush() writes it
    // out.
    size_t runFirst = 0, runMin = 0, runMax = 0, runLast = 0;
    int32_t lo = 0, hi = 0;
    int runSize = 0;
    auto flush = [&] {
        if (!inRun)
            return;
        detail::EmitRun(out, points[runFirst], points[runMin], points[runMax], points[runLast], runSize);
        inRun = false;
        runSize = 0;
    };
    qint64 bucket = bucketOf(points.x(first));
    bool gapPending = false;
    for (size_t i = first; i != last; ++i) {
        // No test for kExactOffset is needed here, because compact() ruled out points with that
        // marker.
        const double x = double(bases[i >> PointSeries::kBlockBits] + offsets[i]) / 1000.0;
        const qint64 b = bucketOf(x);
        if (b != bucket) {
            flush();
            bucket = b;
        }
        const int32_t v = values[i];
        if (v == PointSeries::kGapValue) {
            // The run goes out before the gap point so that the output stays in order of time.
            // Further gaps add nothing until a real value comes, even across columns.
            flush();
            if (!gapPending) {
                out.push_back({x, ChartData::kGap});
                gapPending = true;
            }
            continue;
        }
        gapPending = false;
        if (!inRun) {
            inRun = true;
            runFirst = runMin = runMax = runLast = i;
            lo = hi = v;
            runSize = 1;
            continue;
        }
        ++runSize;
        runLast = i;
        // The strict comparisons keep the earliest of equal extremes.
        if (v < lo) {
            lo = v;
            runMin = i;
        }
        if (v > hi) {
            hi = v;
            runMax = i;
        }
    }
    flush();
    return out;
}

namespace {
// An open run of thousandths written to its ColumnRun once it ends.
void EndRun(ColumnRun& r, int32_t lo, int32_t hi, int32_t last) {
    r.lo = double(lo) / 1000.0;
    r.hi = double(hi) / 1000.0;
    r.last = double(last) / 1000.0;
}
} // namespace

std::vector<ColumnRun> ColumnsForDisplay(const PointSeries& points, double xmin, double xmax, int pixels) {
    // Naming the template argument here too keeps the call from coming back to this overload.
    if (!points.compact())
        return ColumnsForDisplay<PointSeries>(points, xmin, xmax, pixels);
    std::vector<ColumnRun> out;
    if (points.empty() || pixels <= 0 || !(xmax > xmin))
        return out;
    const auto [first, last] = VisibleRange(points.size(), [&](size_t i) { return points.x(i); }, xmin, xmax);
    // detail::ColumnRuns over the points as they are kept: times and values compared as integers,
    // a column worked out (as there) only near its edge. What a replot of a month spends most in.
    out.reserve(size_t(pixels) + 2);
    const double scale = pixels / (xmax - xmin);
    const double limit = 64.0 * pixels;
    auto columnOf = [&](double x) {
        // The clamp also keeps the cast to qint64 in range when a neighbour lies very far outside
        // the view; at 800 pixels the columns stay within 51200 either way.
        const double v = std::clamp((x - xmin) * scale, -limit, limit);
        const qint64 c = qint64(v);
        return double(c) > v ? c - 1 : c;
    };
    const int64_t* bases = points.bases_.data();
    const uint32_t* offsets = points.offsets_.data();
    const int32_t* values = points.values_.data();
    qint64 column = std::numeric_limits<qint64>::min();
    int64_t edge = std::numeric_limits<int64_t>::min();  // a millisecond at or before the next column's edge
    // The open run's state stays in locals and is written to its ColumnRun only when the run ends;
    // the inner loop takes the points of one column within one block, so it tests little else.
    bool open = false, gapSince = true;
    int32_t lo = 0, hi = 0, lastValue = 0;
    size_t i = first;
    while (i != last) {
        const size_t block = i >> PointSeries::kBlockBits;
        const int64_t base = bases[block];
        // The column is worked out afresh only from here on. The starting edge is the lowest
        // int64, so the first point always passes.
        if (base + offsets[i] >= edge) {
            const int64_t ms = base + offsets[i];
            const qint64 c = columnOf(double(ms) / 1000.0);
            if (c != column) {
                if (open) {
                    EndRun(out.back(), lo, hi, lastValue);
                    open = false;
                }
                column = c;
            }
            const double next = (xmin + double(c + 1) / scale) * 1000.0;
            // One millisecond is taken off against rounding. If the next column starts at 100000
            // ms, the edge is 99999: a point there is looked up again, found in the same column,
            // and the run goes on.
            edge = next < 9e18 ? int64_t(std::floor(next)) - 1 : std::numeric_limits<int64_t>::max();
        }
        // The inner loop uses a single base, so it must stop where the block ends; the run stays
        // open across that border.
        const size_t blockEnd = std::min(last, (block + 1) << PointSeries::kBlockBits);
        // The test comes after the step because a point in that spare millisecond is already at
        // the edge and must still be consumed, or the outer loop would never advance.
        do {
            const int32_t v = values[i];
            if (open && v != PointSeries::kGapValue) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                lastValue = v;
            } else if (v == PointSeries::kGapValue) {
                gapSince = true;
                if (open) {  // what follows in this column is a run of its own
                    EndRun(out.back(), lo, hi, lastValue);
                    open = false;
                }
            } else {
                const double y = double(v) / 1000.0;
                // Here lo, hi and last are placeholders that EndRun overwrites, while first is
                // final. A column change leaves gapSince alone, so a run is joined to the one
                // before unless a gap, or the start of the line, lies between.
                out.push_back({column, y, y, y, y, !gapSince});
                open = true;
                gapSince = false;
                lo = hi = lastValue = v;
            }
            ++i;
        } while (i != blockEnd && base + offsets[i] < edge);
    }
    if (open) {
        EndRun(out.back(), lo, hi, lastValue);
    }
    return out;
}

// Keeps points_ complete after each call by rewriting its tail: the open run is always the last
// thing in it, as a gap or a new bucket closes the run before anything else is added.
void CoarseLine::add(const ChartPoint& p) {
    const qint64 b = qint64(std::floor(p.x / span_));
    if (b != bucket_)
        inRun_ = false;  // the run ends with its bucket; its points stay as they are
    bucket_ = b;
    if (std::isnan(p.y)) {
        inRun_ = false;
        if (!gapPending_)
            points_.push_back(p);
        gapPending_ = true;
        return;
    }
    gapPending_ = false;
    if (!inRun_) {
        inRun_ = true;
        runStart_ = points_.size();
        first_ = min_ = max_ = last_ = p;
        runSize_ = 1;
        points_.push_back(p);
        return;
    }
    ++runSize_;
    last_ = p;
    if (p.y < min_.y)
        min_ = p;
    if (p.y > max_.y)
        max_ = p;
    // Drops the run's earlier reduction, at most four points, and writes the new one. A run 5, 9,
    // 2 that receives 7 becomes 5, 9, 2, 7; a further 8 replaces the 7.
    points_.resize(runStart_);
    detail::EmitRun(points_, first_, min_, max_, last_, runSize_);
}

ChartData::ChartData(bool coarseCopies) : coarseCopies_(coarseCopies) {
    // The default-built copies have a span of 0, by which add() would divide, so each level gets
    // its real span here.
    for (auto& levels : coarse_)
        for (size_t k = 0; k < levels.size(); ++k)
            levels[k] = CoarseLine(kCoarseSpans[k]);
}

// The index is not checked and must be 0 to 18.
void ChartData::append(int index, double x, double y) {
    const ChartPoint p{x, y};
    series_[size_t(index)].push_back(p);
    if (coarseCopies_)
        for (CoarseLine& level : coarse_[size_t(index)])
            level.add(p);
    // A gap is stored in the line but must not reach the extent: a NaN as the first value would
    // stick in the min and max that follow.
    if (std::isnan(y))
        return;
    if (!any_) {
        any_ = true;
        xmin_ = xmax_ = x;
        ymin_ = ymax_ = y;
        return;
    }
    xmin_ = std::min(xmin_, x);
    xmax_ = std::max(xmax_, x);
    ymin_ = std::min(ymin_, y);
    ymax_ = std::max(ymax_, y);
}

const std::vector<ChartPoint>* ChartData::coarseFor(int index, double columnSeconds) const {
    if (!coarseCopies_)
        return nullptr;
    const auto& levels = coarse_[size_t(index)];
    // Goes from the widest span down, so the first match is the coarsest. A 365-day year on 1000
    // columns has 31536 s per column: 2 * 61440 is too wide, 2 * 15360 = 30720 fits. A 30-day
    // month has 2592 s and gets no copy.
    for (size_t k = levels.size(); k-- > 0;)
        if (2 * levels[k].bucketSeconds() <= columnSeconds)
            return &levels[k].points();
    return nullptr;
}

std::vector<ChartPoint> ChartData::forDisplay(int index, double xmin, double xmax, int pixels) const {
    // Checked before the division by pixels below; an empty or reversed range is left to
    // ReduceForDisplay, which returns nothing for it.
    if (pixels <= 0)
        return {};
    if (const std::vector<ChartPoint>* coarse = coarseFor(index, (xmax - xmin) / pixels))
        return ReduceForDisplay(*coarse, xmin, xmax, pixels);
    return ReduceForDisplay(series_[size_t(index)], xmin, xmax, pixels);
}

bool ChartData::dense(int index, double xmin, double xmax, int pixels) const {
    if (pixels <= 0 || !(xmax > xmin))
        return false;
    if (const std::vector<ChartPoint>* coarse = coarseFor(index, (xmax - xmin) / pixels)) {
        // The count includes gap points and the neighbour beyond each end.
        const auto [first, last] =
            VisibleRange(coarse->size(), [&](size_t i) { return (*coarse)[i].x; }, xmin, xmax);
        return last - first >= size_t(pixels);
    }
    const PointSeries& s = series_[size_t(index)];
    const auto [first, last] = VisibleRange(s.size(), [&](size_t i) { return s.x(i); }, xmin, xmax);
    return last - first >= size_t(pixels);
}

std::vector<ColumnRun> ChartData::columnsFor(int index, double xmin, double xmax, int pixels) const {
    if (pixels <= 0)
        return {};
    if (const std::vector<ChartPoint>* coarse = coarseFor(index, (xmax - xmin) / pixels))
        return ColumnsForDisplay(*coarse, xmin, xmax, pixels);
    return ColumnsForDisplay(series_[size_t(index)], xmin, xmax, pixels);
}

bool ChartData::extent(double& xmin, double& xmax, double& ymin, double& ymax) const {
    // The caller's variables are left untouched when there is no real point yet.
    if (!any_)
        return false;
    xmin = xmin_;
    xmax = xmax_;
    ymin = ymin_;
    ymax = ymax_;
    return true;
}

void ChartData::AddChartPoints(const SlotReadings& readings, int16_t limitWood,
                               const QDateTime& now) {
    const double x = now.toMSecsSinceEpoch() / 1000.0;
    auto value = [](const TSlotReading& r, int which) { return r.GoodValue(which).value_or(kGap); };
    for (int k = 1; k <= 4; ++k) {
        const TSlotReading& r = readings[size_t(k)];
        append(2 * (k - 1), x, value(r, 1));
        append(2 * (k - 1) + 1, x, value(r, 2));
    }
    for (int k = 1; k <= 10; ++k) {
        const TSlotReading& r = readings[size_t(k + 4)];
        append(8 + k - 1, x, value(r, 1));
    }
    AddLimitPoint(limitWood, now);
}

// Can also be called by itself; the limit line may then hold more points than the measured ones,
// which does not disturb ChartCsv because it reads series 0 to 17.
void ChartData::AddLimitPoint(int16_t limitWood, const QDateTime& now) {
    append(kLimitSeries, now.toMSecsSinceEpoch() / 1000.0, limitWood / 10.0);
}

// Gaps count as points, the coarse copies do not.
size_t ChartData::pointCount() const {
    size_t n = 0;
    for (const auto& s : series_)
        n += s.size();
    return n;
}

QByteArray ChartCsv(const ChartData& chart, const QDateTime& from, const QDateTime& to) {
    QByteArray out = "datum,vreme";
    for (int i = 0; i < kMeasuredSeries; ++i)
        out += ',' + SeriesName(i).toUtf8();
    out += "\r\n";
    const double a = from.toMSecsSinceEpoch() / 1000.0;
    const double b = to.toMSecsSinceEpoch() / 1000.0;
    // Series 0 supplies the times for all rows, including those where its own value is a gap.
    const auto& times = chart.series(0);
    for (size_t k = 0; k < times.size(); ++k) {
        const double x = times[k].x;
        if (x < a || x > b)
            continue;
        // Rounding is needed because x * 1000 can land just below the whole millisecond, and a
        // plain cast would then show the second before.
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(x * 1000)));
        out += t.toString(QStringLiteral("dd.MM.yyyy,hh:mm:ss")).toUtf8();
        for (int i = 0; i < kMeasuredSeries; ++i) {
            // The comma is written even for a gap or a shorter series, so later values stay under
            // their titles.
            out += ',';
            const auto& s = chart.series(i);
            if (k < s.size() && !std::isnan(s[k].y))
                out += QByteArray::number(s[k].y, 'f', 1);
        }
        out += "\r\n";
    }
    return out;
}

} // namespace tev
