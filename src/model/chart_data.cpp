#include "chart_data.h"

#include <algorithm>

namespace tev {

QString SeriesName(int index) {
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

void ChartData::AddChartPoints(const SlotReadings& readings, int16_t limitWood,
                               const QDateTime& now) {
    const double x = now.toMSecsSinceEpoch() / 1000.0;
    auto value = [](const TSlotReading& r, int16_t v, bool ready, bool error) {
        return (r.Status == 1 && ready && !error) ? v / 10.0 : kGap;
    };
    for (int k = 1; k <= 4; ++k) {
        const TSlotReading& r = readings[size_t(k)];
        append(2 * (k - 1), x, value(r, r.Value1, r.Value1Ready, r.Value1Error));
        append(2 * (k - 1) + 1, x, value(r, r.Value2, r.Value2Ready, r.Value2Error));
    }
    for (int k = 1; k <= 10; ++k) {
        const TSlotReading& r = readings[size_t(k + 4)];
        append(8 + k - 1, x, value(r, r.Value1, r.Value1Ready, r.Value1Error));
    }
    AddLimitPoint(limitWood, now);
}

void ChartData::AddLimitPoint(int16_t limitWood, const QDateTime& now) {
    append(kLimitSeries, now.toMSecsSinceEpoch() / 1000.0, limitWood / 10.0);
}

size_t ChartData::pointCount() const {
    size_t n = 0;
    for (const auto& s : series_)
        n += s.size();
    return n;
}

std::vector<ChartPoint> ReduceForDisplay(const std::vector<ChartPoint>& points, double xmin, double xmax, int pixels) {
    std::vector<ChartPoint> out;
    if (points.empty() || pixels <= 0 || !(xmax > xmin))
        return out;
    auto byX = [](const ChartPoint& p, double x) { return p.x < x; };
    auto first = std::lower_bound(points.begin(), points.end(), xmin, byX);
    auto last = std::upper_bound(points.begin(), points.end(), xmax,
                                 [](double x, const ChartPoint& p) { return x < p.x; });
    if (first != points.begin())
        --first;
    if (last != points.end())
        ++last;
    const qsizetype count = last - first;
    if (count <= 4 * pixels) {
        out.assign(first, last);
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
        out.push_back(runFirst);
        if (runSize > 2) {
            const bool minFirst = runMin.x <= runMax.x;
            const ChartPoint& a = minFirst ? runMin : runMax;
            const ChartPoint& b = minFirst ? runMax : runMin;
            if (a.x != runFirst.x)
                out.push_back(a);
            if (b.x != runFirst.x && b.x != runLast.x && b.x != a.x)
                out.push_back(b);
        }
        if (runSize > 1)
            out.push_back(runLast);
        inRun = false;
        runSize = 0;
    };
    qint64 bucket = bucketOf(first->x);
    bool gapPending = false;
    for (auto it = first; it != last; ++it) {
        const qint64 b = bucketOf(it->x);
        if (b != bucket) {
            flush();
            bucket = b;
        }
        if (std::isnan(it->y)) {
            flush();
            if (!gapPending) {
                out.push_back({it->x, it->y});
                gapPending = true;
            }
            continue;
        }
        gapPending = false;
        if (!inRun) {
            inRun = true;
            runFirst = runMin = runMax = runLast = *it;
            runSize = 1;
            continue;
        }
        ++runSize;
        runLast = *it;
        if (it->y < runMin.y)
            runMin = *it;
        if (it->y > runMax.y)
            runMax = *it;
    }
    flush();
    return out;
}

QByteArray ChartCsv(const ChartData& chart, const QDateTime& from, const QDateTime& to) {
    QByteArray out = "datum,vreme";
    for (int i = 0; i < kMeasuredSeries; ++i)
        out += ',' + SeriesName(i).toUtf8();
    out += "\r\n";
    const double a = from.toMSecsSinceEpoch() / 1000.0;
    const double b = to.toMSecsSinceEpoch() / 1000.0;
    const auto& times = chart.series(0);
    for (size_t k = 0; k < times.size(); ++k) {
        const double x = times[k].x;
        if (x < a || x > b)
            continue;
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(x * 1000)));
        out += t.toString(QStringLiteral("dd.MM.yyyy,hh:mm:ss")).toUtf8();
        for (int i = 0; i < kMeasuredSeries; ++i) {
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
