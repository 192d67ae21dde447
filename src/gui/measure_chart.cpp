#include "measure_chart.h"

#include "base/records.h"

#include <QFileDialog>
#include <QMenu>
#include <QTimer>

#include <climits>
#include <cmath>
#include <iterator>

namespace tev {

QColor ColorOfBgr(int32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }
int32_t BgrOfColor(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

namespace {
constexpr double kMinute = 60, kHour = 3600, kDay = 86400;
// Steps that read well on a clock and a calendar.
constexpr double kTimeSteps[] = {kMinute,    2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
                                 kHour,      2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour,   kDay,
                                 2 * kDay,   7 * kDay,    14 * kDay,   28 * kDay,    56 * kDay,    91 * kDay};

// The smallest step a label pattern can tell apart.
double minimumStepOf(int format) {
    switch (format) {
    case 0: return kMinute;  // hh:mm
    case 2: return kDay;     // MM.dd
    default: return kHour;   // the patterns that end in the hour
    }
}
} // namespace

double TimeAxisTicker::getTickStep(const QCPRange& range) {
    const double ideal = std::max(range.size() / double(std::max(tickCount(), 1)), minimumStep_);
    for (double s : kTimeSteps)
        if (s >= ideal)
            return s;
    return kTimeSteps[std::size(kTimeSteps) - 1];
}

QVector<double> TimeAxisTicker::createTickVector(double tickStep, const QCPRange& range) {
    QVector<double> ticks = unitTicks(tickStep, range);
    // A range shorter than the format's unit holds no whole unit: one label in its middle then.
    if (std::none_of(ticks.begin(), ticks.end(), [&](double t) { return range.contains(t); }))
        ticks = {range.center()};
    return ticks;
}

QVector<double> TimeAxisTicker::unitTicks(double tickStep, const QCPRange& range) const {
    const Qt::TimeSpec timeSpec = dateTimeSpec();
    QVector<double> ticks;
    if (tickStep >= kDay) {
        // Whole days: midnights of the axis' own time (a daylight-saving day is still one day),
        // counted from a fixed day so that the ticks stay put while the chart is panned.
        const qint64 days = qint64(tickStep / kDay);
        const qint64 from = QDateTime::fromSecsSinceEpoch(qint64(std::floor(range.lower)), timeSpec).date().toJulianDay();
        const qint64 to = QDateTime::fromSecsSinceEpoch(qint64(std::ceil(range.upper)), timeSpec).date().toJulianDay() + 1;
        for (qint64 jd = from - (from % days); jd <= to + days; jd += days) {
            ticks.append(double(QDateTime(QDate::fromJulianDay(jd), QTime(0, 0), timeSpec).toSecsSinceEpoch()));
            if (ticks.last() > range.upper)
                break;
        }
        return ticks;
    }
    // Shorter steps are counted from the midnight of the axis' own time, so that 3-hour ticks fall
    // on 0, 3, 6 … o'clock there and minute ticks on whole minutes.
    const QDateTime middle = QDateTime::fromSecsSinceEpoch(qint64(range.center()), timeSpec);
    const double origin = double(QDateTime(middle.date(), QTime(0, 0), timeSpec).toSecsSinceEpoch());
    const double first = std::floor((range.lower - origin) / tickStep);
    const double last = std::ceil((range.upper - origin) / tickStep);
    for (double k = first; k <= last; ++k)
        ticks.append(origin + k * tickStep);
    return ticks;
}

QString MeasureChart::axisPattern(int format) {
    switch (format) {
    case 1: return QStringLiteral("dd-hh");
    case 2: return QStringLiteral("MM.dd");
    case 3: return QStringLiteral("MM.dd-hh");
    case 4: return QStringLiteral("dd.MM-hh");
    default: return QStringLiteral("hh:mm");
    }
}

MeasureChart::MeasureChart(const ChartData& data, QWidget* parent) : QCustomPlot(parent), data_(data) {
    setToolTip(QStringLiteral("Grafički prikaz merenja"));
    setNoAntialiasingOnDrag(true);
    // Underlays first, so that they lie below every line.
    for (int i = 0; i < kMeasuredSeries; ++i) {
        underlays_[size_t(i)] = new ColumnGraph(xAxis, yAxis);
        underlays_[size_t(i)]->setVisible(false);
        underlays_[size_t(i)]->setAdaptiveSampling(false);
    }
    // A line is hidden and shown from outside (the archive's legend, its unused probes): its
    // highlight is drawn only with it.
    connect(this, &QCustomPlot::beforeReplot, this, [this] {
        for (size_t i = 0; i < underlays_.size(); ++i)
            underlays_[i]->setVisible(highlighted_[i] && lines_[i]->visible());
    });
    for (int i = 0; i < kChartSeries; ++i) {
        auto* g = new ColumnGraph(xAxis, yAxis);
        g->setName(SeriesName(i));
        g->setAdaptiveSampling(false);  // our own reduction keeps the gaps
        lines_[size_t(i)] = g;
    }
    lines_[kLimitSeries]->setPen(QPen(Qt::red, 2));
    for (int i = 0; i < kMeasuredSeries; ++i)
        setLineColor(i, defaultLineColor(i + 1));

    ticker_.reset(new TimeAxisTicker);
    ticker_->setDateTimeSpec(Qt::LocalTime);
    xAxis->setTicker(ticker_);
    setAxisFormat(0);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    xAxis->setRange(double(now - 3600), double(now + 60));
    yAxis->setRange(0, 100);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal | Qt::Vertical);
    axisRect()->setRangeZoom(Qt::Horizontal | Qt::Vertical);
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] {
        if (!refreshing_)
            scheduleRefresh();
    });
    // The columns are the axis rect's pixels as each replot lays it out (tick labels of another
    // width after a change of range move its edge): lines made for other columns are made again.
    connect(this, &QCustomPlot::afterLayout, this, [this] { rebuildLines(); });
    connect(this, &QCustomPlot::mousePress, this, [this] { follow_ = false; });
    connect(this, &QCustomPlot::mouseWheel, this, [this] { follow_ = false; });

    PMXosa = new QMenu(this);
    const char* captions[] = {"Issmm", "Iddss", "IMdd", "IMddss", "IddMss"};
    auto* group = new QActionGroup(this);
    for (int k = 0; k < 5; ++k) {
        QAction* a = PMXosa->addAction(QString::fromLatin1(captions[k]), this, [this, k] { setAxisFormat(k); });
        a->setObjectName(QStringLiteral("MI%1").arg(k + 1));
        a->setCheckable(true);
        a->setChecked(k == 0);
        group->addAction(a);
        formatActions_[size_t(k)] = a;
    }
    PMXosa->addSeparator();
    PMXosa->addAction(QStringLiteral("Prikaži sve"), this, &MeasureChart::fitAll);
    PMXosa->addAction(QStringLiteral("Sačuvaj sliku..."), this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Sačuvaj sliku"), QString(),
                                                          QStringLiteral("PNG (*.png)"));
        if (!file.isEmpty())
            savePngTo(file.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? file : file + QStringLiteral(".png"));
    });
}

bool MeasureChart::savePngTo(const QString& file) { return savePng(file); }

void MeasureChart::ApplyLineStyles(const TView& view) {
    for (int i = 0; i < kMeasuredSeries; ++i) {
        setLineColor(i, view.LineColor[size_t(i)]);
        setLineWidth(i, view.LineDeblj[size_t(i)]);
    }
}

void MeasureChart::setLineColor(int series, int32_t bgr) {
    if (series < 0 || series >= kMeasuredSeries)
        return;
    QPen pen = lines_[size_t(series)]->pen();
    pen.setColor(ColorOfBgr(bgr));
    lines_[size_t(series)]->setPen(pen);
    QColor light = ColorOfBgr(bgr);
    light.setAlpha(90);
    QPen under = underlays_[size_t(series)]->pen();
    under.setColor(light);
    underlays_[size_t(series)]->setPen(under);
    replot(QCustomPlot::rpQueuedReplot);
}

void MeasureChart::setLineWidth(int series, int width) {
    if (series < 0 || series >= kMeasuredSeries)
        return;
    QPen pen = lines_[size_t(series)]->pen();
    pen.setWidth(std::max(1, width));
    lines_[size_t(series)]->setPen(pen);
    QPen under = underlays_[size_t(series)]->pen();
    under.setWidth(std::max(1, width) + 6);
    underlays_[size_t(series)]->setPen(under);
    replot(QCustomPlot::rpQueuedReplot);
}

int MeasureChart::lineWidth(int series) const {
    return (series >= 0 && series < kChartSeries) ? lines_[size_t(series)]->pen().width() : 0;
}

QColor MeasureChart::lineColor(int series) const {
    return (series >= 0 && series < kChartSeries) ? lines_[size_t(series)]->pen().color() : QColor();
}

void MeasureChart::setHighlighted(int series, bool on) {
    if (series < 0 || series >= kMeasuredSeries)
        return;
    highlighted_[size_t(series)] = on;
    replot(QCustomPlot::rpQueuedReplot);
}

bool MeasureChart::highlighted(int series) const {
    return series >= 0 && series < kMeasuredSeries && highlighted_[size_t(series)];
}

void MeasureChart::setAxisFormat(int format) {
    axisFormat_ = std::clamp(format, 0, 4);
    ticker_->setDateTimeFormat(axisPattern(axisFormat_));
    ticker_->setMinimumStep(minimumStepOf(axisFormat_));
    if (QAction* a = formatActions_[size_t(axisFormat_)])
        a->setChecked(true);
    replot(QCustomPlot::rpQueuedReplot);
}

void MeasureChart::setTimeSpec(Qt::TimeSpec timeSpec) {
    ticker_->setDateTimeSpec(timeSpec);
    replot(QCustomPlot::rpQueuedReplot);
}

void MeasureChart::dataChanged() {
    if (follow_)
        fitAll();
    else
        scheduleRefresh();
}

void MeasureChart::fitAll() {
    follow_ = true;
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    const bool any = data_.extent(xmin, xmax, ymin, ymax);
    refreshing_ = true;
    if (any) {
        if (xmax - xmin < 600)
            xmin = xmax - 600;
        const double pad = std::max(1.0, (ymax - ymin) * 0.05);
        xAxis->setRange(xmin, xmax + (xmax - xmin) * 0.01);
        yAxis->setRange(ymin - pad, ymax + pad);
    }
    refreshing_ = false;
    refresh();
}

void MeasureChart::scheduleRefresh() {
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        refreshPending_ = false;
        refresh();
    });
}

void MeasureChart::refresh() {
    rebuildLines();
    replot(QCustomPlot::rpQueuedReplot);
}

void MeasureChart::rebuildLines() {
    const QCPRange r = xAxis->range();
    const int pixels = std::max(1, axisRect()->width());
    for (int i = 0; i < kChartSeries; ++i) {
        // The same points in the same columns draw the same line: kept from the last time.
        const Drawn now{r.lower, r.upper, pixels, data_.series(i).size()};
        if (now == drawn_[size_t(i)])
            continue;
        drawn_[size_t(i)] = now;
        QVector<double> keys, values;
        ColumnGraph::Runs runs;
        bool sparse = true;
        if (data_.dense(i, r.lower, r.upper, pixels)) {
            sparse = false;
            auto columns = std::make_shared<std::vector<ColumnRun>>(data_.columnsFor(i, r.lower, r.upper, pixels));
            // The graph's own points: each column's extremes at its middle, a gap where the line breaks.
            keys.reserve(qsizetype(2 * columns->size() + 8));
            values.reserve(keys.capacity());
            const double step = (r.upper - r.lower) / pixels;
            for (const ColumnRun& c : *columns) {
                const double x = r.lower + (double(c.column) + 0.5) * step;
                if (!c.joined && !keys.isEmpty()) {
                    keys.append(x);
                    values.append(ChartData::kGap);
                }
                keys.append(x);
                values.append(c.lo);
                if (c.hi != c.lo) {
                    keys.append(x);
                    values.append(c.hi);
                }
            }
            runs = std::move(columns);
        } else {
            const std::vector<ChartPoint> pts = data_.forDisplay(i, r.lower, r.upper, pixels);
            keys.resize(qsizetype(pts.size()));
            values.resize(qsizetype(pts.size()));
            for (size_t k = 0; k < pts.size(); ++k) {
                keys[qsizetype(k)] = pts[k].x;
                values[qsizetype(k)] = pts[k].y;
            }
        }
        lines_[size_t(i)]->setData(keys, values, true);
        lines_[size_t(i)]->setColumns(runs, r.lower, r.upper, pixels);
        lines_[size_t(i)]->setAntialiased(sparse);
        if (i < kMeasuredSeries) {
            underlays_[size_t(i)]->setData(keys, values, true);
            underlays_[size_t(i)]->setColumns(runs, r.lower, r.upper, pixels);
            underlays_[size_t(i)]->setAntialiased(sparse);
        }
    }
}

void MeasureChart::resizeEvent(QResizeEvent* event) {
    QCustomPlot::resizeEvent(event);
    scheduleRefresh();  // the columns are the plot's pixels
}

void ColumnGraph::setColumns(Runs runs, double xmin, double xmax, int pixels) {
    runs_ = std::move(runs);
    xmin_ = xmin;
    xmax_ = xmax;
    pixels_ = pixels;
}

void ColumnGraph::draw(QCPPainter* painter) {
    QCPAxis* keys = keyAxis();
    QCPAxis* values = valueAxis();
    if (!runs_ || !keys || !values || pixels_ <= 0 || keys->orientation() != Qt::Horizontal ||
        values->scaleType() != QCPAxis::stLinear || painter->modes().testFlag(QCPPainter::pmVectorized)) {
        QCPGraph::draw(painter);
        return;
    }
    if (pen().style() == Qt::NoPen || pen().color().alpha() == 0)
        return;
    const QRect area = keys->axisRect()->rect();
    const int width = area.width();
    if (width <= 0)
        return;
    // Columns to pixels: one to one unless the plot changed since the columns were made (then
    // until the next refresh, which is under way).
    const double x0 = keys->coordToPixel(xmin_) - area.left();
    const double dx = (keys->coordToPixel(xmax_) - area.left() - x0) / pixels_;
    const double y0 = values->coordToPixel(0);
    const double dy = values->coordToPixel(1) - y0;
    if (!(std::abs(dx) > 1e-9) || !std::isfinite(x0) || !std::isfinite(dy))
        return;
    const int penWidth = std::max(1, int(std::lround(pen().widthF())));
    const int above = (penWidth - 1) / 2, below = penWidth / 2;
    // Rows far beyond the plot are clipped anyway; kept there they cannot overflow.
    const double rowLimit = double(area.height()) + 4.0 * penWidth + 8;
    // Rounded down by truncating and stepping back (the value is bounded): std::floor is a library
    // call on the baseline instruction set, and this runs for every column of every line.
    auto rowOf = [&](double v) {
        const double y = std::clamp(y0 + v * dy - area.top(), -rowLimit, 2 * rowLimit) + 0.5;
        const int r = int(y);
        return double(r) > y ? r - 1 : r;
    };
    // The usual case, the columns the plot's own pixels: a column's pixel is its number from there.
    const bool wholePixels = dx == 1.0 && x0 == std::floor(x0) && std::abs(x0) < 1e9;
    const qint64 x0Pixel = wholePixels ? qint64(x0) : 0;
    std::vector<int> top(size_t(width), INT_MAX), bottom(size_t(width), INT_MIN);
    auto mark = [&](qint64 column, double a, double b) {
        int from = 0, to = 0;
        if (wholePixels) {
            // As below: a column left of the plot lands in its first pixel, one right of it nowhere.
            const qint64 p = x0Pixel + column;
            if (p >= width)
                return;
            from = int(std::max<qint64>(p, 0));
            to = from + 1;
        } else {
            const double left = x0 + double(column) * dx;
            from = std::max(0, int(std::clamp(std::floor(left), -1.0, double(width))));
            to = std::min(width, std::max(from + 1, int(std::clamp(std::floor(left + dx), -1.0, double(width)))));
            if (from >= to)
                return;
        }
        const int ra = rowOf(a), rb = rowOf(b);
        const int t = std::min(ra, rb), u = std::max(ra, rb);
        for (int p = from; p < to; ++p) {
            top[size_t(p)] = std::min(top[size_t(p)], t);
            bottom[size_t(p)] = std::max(bottom[size_t(p)], u);
        }
    };
    // The columns of the plot, as numbered in the runs (one beyond either edge for the joins).
    const qint64 firstColumn = qint64(std::floor(-x0 / dx)) - 1;
    const qint64 lastColumn = qint64(std::ceil((width - x0) / dx)) + 1;
    bool any = false;
    qint64 previous = 0;
    double previousValue = 0;
    for (const ColumnRun& run : *runs_) {
        if (run.joined && any && run.column > previous) {
            // Straight from the previous run's last value to this run's first, through the columns
            // between (none in a line of a point per column or more, but for a gap-free bridge).
            const double span = double(run.column - previous);
            const qint64 from = std::max(previous + 1, firstColumn);
            const qint64 to = std::min(run.column, lastColumn);
            for (qint64 c = from; c <= to; ++c) {
                const double a = previousValue + (run.first - previousValue) * double(c - 1 - previous) / span;
                const double b = previousValue + (run.first - previousValue) * double(c - previous) / span;
                mark(c, a, b);
            }
        }
        if (run.column >= firstColumn && run.column <= lastColumn)
            mark(run.column, run.lo, run.hi);
        any = true;
        previous = run.column;
        previousValue = run.last;
    }
    // The pen's width around each column's stretch; one rectangle a pixel column (so that a
    // translucent line is not doubled where neighbours overlap), neighbours alike merged.
    QVector<QRect> rects;
    rects.reserve(width);
    for (int p = 0; p < width; ++p) {
        int t = INT_MAX, u = INT_MIN;
        for (int q = std::max(0, p - below); q <= std::min(width - 1, p + above); ++q) {
            t = std::min(t, top[size_t(q)]);
            u = std::max(u, bottom[size_t(q)]);
        }
        if (t > u)
            continue;
        const QRect r(area.left() + p, area.top() + t - above, 1, u - t + penWidth);
        if (!rects.isEmpty() && rects.last().right() + 1 == r.left() && rects.last().top() == r.top() &&
            rects.last().height() == r.height())
            rects.last().setRight(r.left());
        else
            rects.append(r);
    }
    painter->setAntialiasing(false);
    // Without smoothing the plot's painter is shifted by half a pixel (for its strokes along pixel
    // edges); the columns are whole pixels of the axis rect, so the shift is taken back.
    const QTransform shift = painter->transform();
    painter->translate(std::ceil(shift.dx()) - shift.dx(), std::ceil(shift.dy()) - shift.dy());
    painter->setPen(Qt::NoPen);
    painter->setBrush(pen().color());
    painter->drawRects(rects.constData(), int(rects.size()));
}

void MeasureChart::mouseDoubleClickEvent(QMouseEvent* event) {
    QCustomPlot::mouseDoubleClickEvent(event);
    fitAll();
}

void MeasureChart::contextMenuEvent(QContextMenuEvent* event) { PMXosa->popup(event->globalPos()); }

} // namespace tev
