#pragma once

#include "model/chart_data.h"

#include <qcustomplot.h>

#include <array>
#include <memory>

namespace tev {

struct TView;

// Date-time ticks at even steps of whole calendar units (minutes, hours, days, in the axis' own
// time), never finer than the unit the label format shows, so that no two ticks carry one label.
class TimeAxisTicker : public QCPAxisTickerDateTime {
public:
    // The smallest step the label format can tell apart, in seconds.
    void setMinimumStep(double seconds) { minimumStep_ = seconds; }

protected:
    double getTickStep(const QCPRange& range) override;
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override;

private:
    QVector<double> unitTicks(double tickStep, const QCPRange& range) const;
    double minimumStep_ = 60;
};

// A line of the chart. With more points than pixel columns it draws itself column by column from
// ColumnRuns: in each column one stretch from its lowest to its highest value, reaching the value
// the line comes from, so that the columns join into one line as wide as the pen, every extreme
// shows and every gap stays open. Stroking the same line point by point costs far more (several
// points a column, each stroke up and down the column) and shows nothing more at one pixel a column.
class ColumnGraph : public QCPGraph {
public:
    using Runs = std::shared_ptr<const std::vector<ColumnRun>>;
    ColumnGraph(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) {}
    // Drawn from `runs`, made for `pixels` columns between xmin and xmax; null: from the graph's points.
    void setColumns(Runs runs, double xmin, double xmax, int pixels);
    bool drawnByColumns() const { return runs_ != nullptr; }

protected:
    void draw(QCPPainter* painter) override;

private:
    Runs runs_;
    double xmin_ = 0, xmax_ = 0;
    int pixels_ = 0;
};

// The measurement chart: eighteen measured lines and the limit line over time. It draws what
// ChartData holds, reduced to what the pixels can show (gaps kept), so thirty days of minutes
// replot quickly. Mouse: wheel zooms, dragging pans, a double click fits everything again.
class MeasureChart : public QCustomPlot {
    Q_OBJECT
public:
    MeasureChart(const ChartData& data, QWidget* parent = nullptr);

    // Colours (0x00BBGGRR) and widths of lines 1..18 from the view settings.
    void ApplyLineStyles(const TView& view);
    void setLineColor(int series, int32_t bgr);
    void setLineWidth(int series, int width);
    int lineWidth(int series) const;
    QColor lineColor(int series) const;
    // The highlight of a series: a wide, light band under its line.
    void setHighlighted(int series, bool on);
    bool highlighted(int series) const;

    // 0 "hh:nn", 1 "dd-hh", 2 "mm.dd", 3 "mm.dd-hh", 4 "dd.mm-hh"
    void setAxisFormat(int format);
    int axisFormat() const { return axisFormat_; }
    static QString axisPattern(int format);
    // How the x values are shown: local time (the live chart) or as they are (the archive's wall-clock times).
    void setTimeSpec(Qt::TimeSpec timeSpec);

    // New points arrived: redraw, following the data unless the operator zoomed or panned.
    void dataChanged();
    // Show everything again.
    void fitAll();
    // The reduced data is rebuilt for the visible range and the chart replotted.
    void refresh();

    ColumnGraph* line(int series) const { return lines_[size_t(series)]; }
    QMenu* axisMenu() const { return PMXosa; }
    bool savePngTo(const QString& file);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRefresh();
    // Each line's points for the visible range and the axis rect's width, where they changed.
    void rebuildLines();

    // What a line was last drawn from: its points so far and the columns they went into.
    struct Drawn {
        double xmin = 0, xmax = 0;
        int pixels = 0;
        size_t points = 0;
        bool operator==(const Drawn&) const = default;
    };

    const ChartData& data_;
    std::array<ColumnGraph*, kChartSeries> lines_{};
    std::array<ColumnGraph*, kMeasuredSeries> underlays_{};
    std::array<bool, kMeasuredSeries> highlighted_{};  // drawn only while the line itself is shown
    std::array<Drawn, kChartSeries> drawn_{};
    QSharedPointer<TimeAxisTicker> ticker_;
    int axisFormat_ = 0;
    bool follow_ = true;
    bool refreshPending_ = false;
    bool refreshing_ = false;
    QMenu* PMXosa = nullptr;
    // The five format items by format; other windows add their own items to the menu.
    std::array<QAction*, 5> formatActions_{};
};

// 0x00BBGGRR as a colour.
QColor ColorOfBgr(int32_t bgr);
int32_t BgrOfColor(const QColor& c);

} // namespace tev
