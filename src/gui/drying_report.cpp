#include "drying_report.h"

#include "base/clock.h"
#include "services/alarm_history.h"
#include "session/alarm_hub.h"
#include "session/drying_batch.h"
#include "session/drying_estimates.h"
#include "session/session.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <cmath>

namespace tev {

namespace {

constexpr double kSecondsPerMinute = 60.0;
// A minute point stands for the time until the next one, but never for more than this (a gap).
constexpr double kMaxPointSeconds = 5 * 60.0;
// Each edge belongs to the band above it, so 60.0 counts as "60 - 80". TemperatureBands needs one
// more band than there are edges here.
constexpr std::array<double, 3> kBandEdges{40.0, 60.0, 80.0};
constexpr int kTimeTicks = 6;
constexpr int kValueTicks = 6;
// Wood lines all in the one default colour are told apart in a report by these.
const std::array<QColor, 10> kWoodPalette{QColor(0x1b, 0x5e, 0x20), QColor(0x6a, 0x1b, 0x9a), QColor(0x00, 0x83, 0x8f),
                                          QColor(0xbf, 0x36, 0x0c), QColor(0x28, 0x35, 0x93), QColor(0x82, 0x77, 0x17),
                                          QColor(0xad, 0x14, 0x57), QColor(0x37, 0x47, 0x4f), QColor(0x4e, 0x34, 0x2e),
                                          QColor(0x00, 0x69, 0x5c)};

// Four EMC or four temperature lines all in one colour are told apart by shades of these.
const std::array<QColor, 4> kEmcPalette{QColor(0x0d, 0x47, 0xa1), QColor(0x19, 0x76, 0xd2), QColor(0x42, 0xa5, 0xf5),
                                        QColor(0x00, 0x97, 0xa7)};
const std::array<QColor, 4> kTempPalette{QColor(0xb7, 0x1c, 0x1c), QColor(0xe5, 0x39, 0x35), QColor(0xef, 0x6c, 0x00),
                                         QColor(0xf9, 0xa8, 0x25)};

// Chart points carry x in this unit, so period limits must pass through here before they are
// compared with them.
double secs(const QDateTime& t) { return t.toMSecsSinceEpoch() / 1000.0; }

// The lowest byte is red and the third is blue, the reverse of Qt's RGB order: 0x0000ff gives pure
// red.
QColor colourOf(int32_t bgr) { return QColor(bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff); }

// Both ends of the period count, and a series with only NaN in it counts as empty, which keeps it
// out of the plot, the scale and the legend.
bool hasPoints(const PointSeries& s, double a, double b) {
    for (const ChartPoint& p : s)
        if (p.x >= a && p.x <= b && !std::isnan(p.y))
            return true;
    return false;
}

// A step of 1, 2 or 5 times a power of ten that gives about `ticks` steps over `span`.
double niceStep(double span, int ticks) {
    // The span must be above zero for the logarithm. With a span of 35.6 and 6 ticks, raw is 5.93
    // and mag is 1, so 1, 2 and 5 are too small and the step becomes 10.
    const double raw = span / ticks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag)
            return m * mag;
    return 10 * mag;
}

QString reportNumber(double v) { return std::isnan(v) ? QStringLiteral("—") : QString::number(v, 'f', 1); }

} // namespace

// Works in two passes: the first finds the series with readings and their value range, the second
// draws them inside a frame scaled to that range. Grid and labels go first so that the lines lie
// over them, and the legend comes last.
void PaintReportChart(QPainter& p, const QRectF& area, const ReportData& d) {
    // The axis spans at least one minute, which keeps the division by b - a in X from meeting zero
    // when the period is empty.
    const double a = secs(d.from), b = std::max(secs(d.to), secs(d.from) + kSecondsPerMinute);
    std::vector<int> shown;
    // Starting from opposite infinities lets the first valid reading set both limits.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int i = 0; i < kMeasuredSeries; ++i) {
        const auto& s = d.chart->series(i);
        if (!hasPoints(s, a, b))
            continue;
        shown.push_back(i);
        for (const ChartPoint& pt : s)
            if (pt.x >= a && pt.x <= b && !std::isnan(pt.y)) {
                lo = std::min(lo, pt.y);
                hi = std::max(hi, pt.y);
            }
    }
    // Without readings the infinities must not reach the scale; an empty chart gets an axis from 0
    // to 100 in steps of 20.
    if (shown.empty()) {
        lo = 0;
        hi = 100;
    }
    // The limits are widened to whole steps: readings from 12.3 to 47.9 give step 10 and an axis
    // from 10 to 50. A flat line counts as a span of 1 so that niceStep gets a positive value.
    const double step = niceStep(std::max(hi - lo, 1.0), kValueTicks);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    // A flat line lying exactly on a step rounds to the same value both ways, and Y would then
    // divide by zero.
    if (hi <= lo)
        hi = lo + step;

    // Margins, pens and legend are all multiples of this font's height, so the same code suits a
    // small picture and a 300 dpi page.
    const QFontMetricsF fm(p.font());
    const double left = area.left() + fm.horizontalAdvance(QStringLiteral("100.0")) + fm.height() * 0.8;
    const double legendW = fm.horizontalAdvance(QStringLiteral("Drvo10")) + fm.height() * 2.2;
    const QRectF plot(left, area.top() + fm.height() * 0.6, area.right() - legendW - left,
                      area.height() - fm.height() * 3.2);
    const auto X = [&](double x) { return plot.left() + (x - a) / (b - a) * plot.width(); };
    // Painter coordinates grow downwards, so larger values are subtracted from the bottom edge.
    const auto Y = [&](double y) { return plot.bottom() - (y - lo) / (hi - lo) * plot.height(); };

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(area, Qt::white);
    QPen grid(QColor(0xdd, 0xdd, 0xdd));
    grid.setWidthF(fm.height() / 16);
    QPen axis(Qt::black);
    axis.setWidthF(fm.height() / 12);
    // The extra half step keeps the top grid line when repeated addition of a fraction such as 0.2
    // lands slightly above hi.
    for (double v = lo; v <= hi + step / 2; v += step) {
        p.setPen(grid);
        p.drawLine(QPointF(plot.left(), Y(v)), QPointF(plot.right(), Y(v)));
        p.setPen(Qt::black);
        // One decimal is enough below 1, because the span of at least 1 over 6 ticks makes 0.2 the
        // smallest step.
        p.drawText(QRectF(area.left(), Y(v) - fm.height() / 2, left - area.left() - fm.height() * 0.3, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'f', step < 1 ? 1 : 0));
    }
    // Beyond two days the label is a single line with date and time; shorter periods put the time
    // on a second line, which the label box has room for.
    const bool days = b - a > 2 * 24 * 3600;
    // Ticks closer than a minute carry their seconds; a label the tick before already had is left
    // out, so a short period shows no row of equal times.
    const bool seconds = (b - a) / kTimeTicks < kSecondsPerMinute;
    QString lastLabel;
    for (int k = 0; k <= kTimeTicks; ++k) {
        const double x = a + (b - a) * k / kTimeTicks;
        p.setPen(grid);
        p.drawLine(QPointF(X(x), plot.top()), QPointF(X(x), plot.bottom()));
        p.setPen(Qt::black);
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(x * 1000));
        const QString label = t.toString(days      ? QStringLiteral("dd.MM. hh:mm")
                                         : seconds ? QStringLiteral("dd.MM.\nhh:mm:ss")
                                                   : QStringLiteral("dd.MM.\nhh:mm"));
        if (label == lastLabel)
            continue;
        lastLabel = label;
        p.drawText(QRectF(X(x) - fm.height() * 3, plot.bottom() + fm.height() * 0.2, fm.height() * 6, fm.height() * 2.4),
                   Qt::AlignHCenter | Qt::AlignTop, label);
    }
    p.setPen(axis);
    p.drawRect(plot);

    // Series 8 and up are the wood probes. A single differing colour makes the whole group keep
    // the colours of the view.
    bool woodAllAlike = true;
    for (int i = 9; i < kMeasuredSeries; ++i)
        woodAllAlike = woodAllAlike && d.view->LineColor[size_t(i)] == d.view->LineColor[8];
    // The air lines come in pairs (EMC1, Temp1, EMC2, ...): even ones EMC, odd ones temperature.
    const auto airAlike = [&](int first) {
        for (int i = first + 2; i < 8; i += 2)
            if (d.view->LineColor[size_t(i)] != d.view->LineColor[size_t(first)])
                return false;
        return true;
    };
    // Start 0 compares series 0, 2, 4 and 6, and start 1 compares 1, 3, 5 and 7; the two groups
    // are judged separately.
    const bool emcAllAlike = airAlike(0), tempAllAlike = airAlike(1);
    // Used for both the lines and the legend, so the two agree. The wood palette has ten entries,
    // which fits series 8 to 17; series 5 takes entry 2 of the temperature palette.
    const auto colour = [&](int i) {
        if (i >= 8 && woodAllAlike)
            return kWoodPalette[size_t(i - 8)];
        if (i < 8 && i % 2 == 0 && emcAllAlike)
            return kEmcPalette[size_t(i / 2)];
        if (i < 8 && i % 2 == 1 && tempAllAlike)
            return kTempPalette[size_t(i / 2)];
        return colourOf(d.view->LineColor[size_t(i)]);
    };
    // Thick lines along the edge of the scale would otherwise spill over the frame.
    p.setClipRect(plot);
    for (int i : shown) {
        QPen pen(colour(i));
        // A stored width below 1 is drawn as 1, and the unit is a tenth of the font height, so
        // lines keep their proportion to the text at any resolution.
        pen.setWidthF(std::max(1, d.view->LineDeblj[size_t(i)]) * fm.height() / 10);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath path;
        // False means that the next valid point starts a new piece of the path. A NaN resets it,
        // so the line breaks at missing readings instead of bridging them.
        bool open = false;
        for (const ChartPoint& pt : d.chart->series(i)) {
            if (pt.x < a || pt.x > b || std::isnan(pt.y)) {
                open = false;
                continue;
            }
            const QPointF q(X(pt.x), Y(pt.y));
            if (open)
                path.lineTo(q);
            else
                path.moveTo(q);
            open = true;
        }
        p.drawPath(path);
    }
    // The legend lies to the right of the plot and would be cut away entirely with the clip still
    // on.
    p.setClipping(false);

    double ly = plot.top();
    for (int i : shown) {
        QPen pen(colour(i));
        pen.setWidthF(fm.height() / 5);
        p.setPen(pen);
        const double lx = plot.right() + fm.height() * 0.5;
        p.drawLine(QPointF(lx, ly + fm.height() / 2), QPointF(lx + fm.height(), ly + fm.height() / 2));
        p.setPen(Qt::black);
        p.drawText(QPointF(lx + fm.height() * 1.3, ly + fm.ascent()), SeriesName(i));
        ly += fm.height() * 1.1;
    }
    // Gives the caller back its pen, clip and render hints; WriteBatchReportPdf goes on writing
    // text with the same painter.
    p.restore();
}

// Lays a one-line heading over the chart and returns the encoded picture as bytes, with no file
// involved.
QByteArray ReportChartPng(const ReportData& data, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is encoded below.
        QPainter p(&image);
        QFont f = p.font();
        // Text grows with the picture: a height of 800 gives 20 pixels, and anything under 400
        // stays at 10.
        f.setPixelSize(std::max(10, size.height() / 40));
        QFont title = f;
        title.setBold(true);
        p.setFont(title);
        // Which kiln, which channel and which day, for a picture that travels alone.
        QStringList kiln;
        for (const QString& part : {data.reg.Organisation.trimmed(), data.reg.Name.trimmed()})
            if (!part.isEmpty())
                kiln << part;
        // Blank organisation or name is left out along with its separator; with both blank the
        // heading starts at "kanal".
        const QString heading = (kiln.isEmpty() ? QString() : kiln.join(QStringLiteral(" - ")) + QStringLiteral(", ")) +
                                QStringLiteral("kanal ") + QString::number(data.channel) + QStringLiteral(", ") +
                                DateText(data.from) + QLatin1Char(' ') + TimeText(data.from) + QStringLiteral(" - ") +
                                DateText(data.to) + QLatin1Char(' ') + TimeText(data.to);
        const double titleH = QFontMetricsF(title).height() * 1.4;
        p.setPen(Qt::black);
        p.drawText(QRectF(6, 4, size.width() - 12, titleH), Qt::AlignHCenter | Qt::AlignVCenter, heading);
        // Back to the plain font before the chart, which measures its margins from whatever font
        // is set.
        p.setFont(f);
        PaintReportChart(p, QRectF(QPointF(0, titleH), QSizeF(size.width(), size.height() - titleH)).adjusted(6, 6, -6, -6), data);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Takes the first and last valid readings in stored order as start and end, so the series must be
// in time order. Probes without a reading in the period are left out; callers must go by
// woodIndex, not by position in the list.
QList<ProbeSummary> SummarizeWoodProbes(const ChartData& chart, const QDateTime& from, const QDateTime& to) {
    const double a = secs(from), b = secs(to);
    QList<ProbeSummary> out;
    for (int w = 1; w <= 10; ++w) {
        ProbeSummary s;
        s.woodIndex = w;
        bool any = false;
        // Wood probe 1 is series 8, and probe 10 is series 17.
        for (const ChartPoint& pt : chart.series(7 + w)) {
            if (pt.x < a || pt.x > b || std::isnan(pt.y))
                continue;
            if (!any)
                s.start = s.min = s.max = pt.y;
            s.end = pt.y;
            s.min = std::min(s.min, pt.y);
            s.max = std::max(s.max, pt.y);
            any = true;
        }
        if (any)
            out << s;
    }
    return out;
}

// Walks the points of the first temperature series as the clock, averages the air temperatures at
// each one, and credits the time until the next point to the band of that average.
QList<TemperatureBand> TemperatureBands(const ChartData& chart, const QDateTime& from, const QDateTime& to) {
    QList<TemperatureBand> bands{{QStringLiteral("ispod 40 °C")}, {QStringLiteral("40 - 60 °C")}, {QStringLiteral("60 - 80 °C")}, {QStringLiteral("80 °C i više")}};
    const double a = secs(from), b = secs(to);
    const auto& times = chart.series(1);
    for (size_t k = 0; k < times.size(); ++k) {
        const double x = times[k].x;
        if (x < a || x > b)
            continue;
        double sum = 0;
        int n = 0;
        for (int air = 0; air < 4; ++air) {
            // Points are matched by index, not by time, so the four temperature series must be
            // filled in step with each other. A shorter series simply drops out of the average.
            const auto& s = chart.series(2 * air + 1);
            if (k < s.size() && !std::isnan(s[k].y)) {
                sum += s[k].y;
                ++n;
            }
        }
        // With no temperature at all the time goes to no band, so the bands can add up to less
        // than the period.
        if (n == 0)
            continue;
        // The last point has no successor and counts as one minute. A 20 minute hole adds only 5
        // minutes, and a step back in time adds nothing.
        const double next = k + 1 < times.size() ? times[k + 1].x : x + kSecondsPerMinute;
        const double span = std::clamp(next - x, 0.0, kMaxPointSeconds);
        const double t = sum / n;
        // The band index is the number of edges at or below the average: readings of 58, 62 and 63
        // average 61, which passes 40 and 60 and lands in band 2.
        int band = 0;
        while (band < int(kBandEdges.size()) && t >= kBandEdges[size_t(band)])
            ++band;
        bands[band].minutes += span / kSecondsPerMinute;
    }
    return bands;
}

namespace {

QString durationText(double minutes) {
    const int m = int(std::lround(minutes));
    return QString::asprintf("%d h %02d min", m / 60, m % 60);
}

// A writing cursor over the PDF pages: y_ is the top of the next line, and line and row move it
// down. Heights come from the painter's current font, which text leaves set, so skip and ensure
// measure in the font of the last text written.
class PdfPage {
public:
    PdfPage(QPainter& p, const QRectF& page) : p_(p), page_(page), y_(page.top()) {}
    double y() const { return y_; }
    void skip(double lines) { y_ += lines * p_.fontMetrics().height(); }
    // Starts a new page when the given number of lines no longer fits. Nothing else here breaks
    // pages, so it must be called before any block that might run past the bottom.
    void ensure(double lines, QPdfWriter& w) {
        if (y_ + lines * p_.fontMetrics().height() > bottom()) {
            // The footer must be drawn before newPage, while the painter still draws on the page
            // that it numbers.
            footer();
            w.newPage();
            ++number_;
            y_ = page_.top();
        }
    }
    // "strana N" at the foot of the page, in the room kept free for it.
    void footer() {
        // The caller's font is put back afterwards, because later heights and the page limit are
        // measured from it.
        const QFont keep = p_.font();
        QFont f = keep;
        f.setPointSize(kFooterPoints);
        f.setBold(false);
        p_.setFont(f);
        p_.drawText(QRectF(page_.left(), bottom(), page_.width(), page_.bottom() - bottom()), Qt::AlignRight | Qt::AlignBottom,
                    QStringLiteral("strana %1").arg(number_));
        p_.setFont(keep);
    }
    void text(const QString& t, int pointSize, bool bold = false, double x = 0) {
        QFont f = p_.font();
        f.setPointSize(pointSize);
        f.setBold(bold);
        p_.setFont(f);
        // The painter places text by its baseline; adding the ascent makes y_ the top of the line.
        p_.drawText(QPointF(page_.left() + x, y_ + p_.fontMetrics().ascent()), t);
    }
    void line(const QString& t, int pointSize = 10, bool bold = false) {
        text(t, pointSize, bold);
        y_ += p_.fontMetrics().height() * 1.15;
    }
    // One table row: texts at the given column offsets (fractions of the page's width).
    void row(const QStringList& cells, const QList<double>& at, bool bold = false) {
        // The cells share one y_, which moves only after the last of them. There must be at least
        // as many offsets as cells.
        for (int i = 0; i < cells.size(); ++i)
            text(cells[i], 10, bold, at[i] * page_.width());
        y_ += p_.fontMetrics().height() * 1.15;
    }
    void advance(double dy) { y_ += dy; }
    const QRectF& page() const { return page_; }

private:
    static constexpr int kFooterPoints = 8;
    // Two lines of the current font stay free at the foot of the page for the page number.
    double bottom() const { return page_.bottom() - 2 * p_.fontMetrics().height(); }
    QPainter& p_;
    QRectF page_;
    double y_;
    int number_ = 1;
};

} // namespace

// Builds the whole document in a ".part" file beside the target and renames it only when finished,
// so a half-written report never appears under the final name. Returns false on failure and fills
// `error` if one is given.
bool WriteBatchReportPdf(const QString& path, const ReportData& d, QString* error) {
    const QString tmp = path + QStringLiteral(".part");
    {
        QPdfWriter w(tmp);
        // Page size, margins and resolution are set before the painter begins, since PdfPage below
        // takes its area from the resulting width and height.
        w.setPageSize(QPageSize(QPageSize::A4));
        w.setPageMargins(QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter);
        w.setResolution(300);
        w.setTitle(QStringLiteral("Izveštaj o sušenju"));
        w.setCreator(QStringLiteral("TEV-RF Configurator"));
        QPainter p;
        if (!p.begin(&w)) {
            if (error)
                *error = QStringLiteral("PDF se ne može pisati: ") + tmp;
            return false;
        }
        QFont base(QStringLiteral("DejaVu Sans"));
        base.setPointSize(10);
        p.setFont(base);
        PdfPage page(p, QRectF(QPointF(0, 0), QSizeF(w.width(), w.height())));
        page.line(QStringLiteral("Izveštaj o sušenju"), 18, true);
        const QString who = d.reg.Organisation.isEmpty() ? QStringLiteral("TEV-cn") : d.reg.Organisation;
        const QString name = d.reg.Name.isEmpty() ? QStringLiteral("Kanal_") + QString::number(d.channel) : d.reg.Name;
        page.line(who + QStringLiteral(" - ") + name + QStringLiteral(", kanal ") + QString::number(d.channel), 11);
        page.line(QStringLiteral("Period: ") + TimeStampText(d.from) + QStringLiteral(" - ") + TimeStampText(d.to) + QStringLiteral("  (") +
                      durationText(d.from.secsTo(d.to) / kSecondsPerMinute) + QStringLiteral(")"),
                  11);
        page.skip(0.5);
        const double chartH = page.page().height() * 0.36;
        // The chart derives its margins and line widths from this 8 point font, which leaves more
        // of its area to the plot than the 10 point body font would.
        QFont chartFont = base;
        chartFont.setPointSize(8);
        p.setFont(chartFont);
        PaintReportChart(p, QRectF(page.page().left(), page.y(), page.page().width(), chartH), d);
        // PaintReportChart does not move the cursor, so its height is added here with one line of
        // space.
        page.advance(chartH + p.fontMetrics().height());

        page.line(QStringLiteral("Vlaga drveta po sondi (%)"), 12, true);
        const QList<double> cols{0.0, 0.22, 0.40, 0.58, 0.76};
        page.row({QStringLiteral("Sonda"), QStringLiteral("početak"), QStringLiteral("kraj"), QStringLiteral("najmanje"), QStringLiteral("najviše")}, cols, true);
        const QList<ProbeSummary> probes = SummarizeWoodProbes(*d.chart, d.from, d.to);
        if (probes.isEmpty())
            page.line(QStringLiteral("nema merenja u periodu"));
        for (const ProbeSummary& s : probes)
            page.row({QStringLiteral("Drvo ") + QString::number(s.woodIndex), reportNumber(s.start), reportNumber(s.end), reportNumber(s.min),
                      reportNumber(s.max)},
                     cols);
        for (const QString& e : d.estimates)
            page.line(e, 9);
        page.skip(0.6);
        // Seven lines hold the heading and the four band rows, so the table is not split between
        // pages.
        page.ensure(7, w);
        page.line(QStringLiteral("Vreme po temperaturi vazduha"), 12, true);
        for (const TemperatureBand& band : TemperatureBands(*d.chart, d.from, d.to))
            page.row({band.name, durationText(band.minutes)}, {0.0, 0.22});
        page.skip(0.6);
        // Keeps the heading from standing alone at the foot of a page.
        page.ensure(4, w);
        page.line(QStringLiteral("Alarmi"), 12, true);
        if (d.alarms.isEmpty())
            page.line(QStringLiteral("nije bilo alarma"));
        for (const AlarmChange& c : d.alarms) {
            // The alarm list can be of any length, so room is checked for each entry and the list
            // may run over several pages.
            page.ensure(1.5, w);
            page.line(TimeStampText(c.at) + QStringLiteral("   ") + c.text, 9);
        }
        // ensure puts a number only on the pages it leaves, so the last page needs its own call.
        page.footer();
        // Ending the painter completes the PDF, and leaving the block destroys the writer, so the
        // file is closed before it is renamed.
        p.end();
    }
    // QFile::rename does not overwrite, so an earlier report of the same name has to go first.
    QFile::remove(path);
    if (!QFile::rename(tmp, path)) {
        if (error)
            *error = QStringLiteral("PDF se ne može upisati: ") + path;
        QFile::remove(tmp);
        return false;
    }
    return true;
}

void AttachReports(Session& s) {
    const auto data = [&s](const QDateTime& from, const QDateTime& to) {
        ReportData d;
        d.chart = &s.chart();
        d.view = &s.view();
        d.from = from;
        d.to = to;
        d.reg = s.regData();
        d.channel = s.channel();
        for (const AlarmChange& c : s.alarms().engine().changes())
            if (c.kind == AlarmChange::Kind::Raised && c.at >= from && c.at <= to)
                d.alarms << c;
        d.estimates = s.estimates().Lines();
        return d;
    };
    s.setReportAttachments([&s, data](const TMailUser& u, const QDateTime& now) {
        QList<TAttachment> files;
        const QString stamp = QString::number(s.channel()) + QLatin1Char('_') + now.toString(QStringLiteral("yyyyMMdd"));
        const QDateTime from = now.addDays(-1);
        if (u.PrilogPNG)
            files << TAttachment{QStringLiteral("Grafik_") + stamp + QStringLiteral(".png"), "image/png", ReportChartPng(data(from, now))};
        if (u.PrilogCSV)
            files << TAttachment{QStringLiteral("Merenja_") + stamp + QStringLiteral(".csv"), "text/csv", ChartCsv(s.chart(), from, now)};
        return files;
    });
    s.batch().setReport([data](const QString& path, const QDateTime& from, const QDateTime& to) -> Result<> {
        QString error;
        if (!WriteBatchReportPdf(path, data(from, to), &error))
            return Failure{error};
        return {};
    });
}

} // namespace tev
