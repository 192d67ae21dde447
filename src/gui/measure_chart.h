#pragma once

#include "model/chart_data.h"

#include <qcustomplot.h>

#include <array>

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

    QCPGraph* line(int series) const { return lines_[size_t(series)]; }
    QMenu* axisMenu() const { return PMXosa; }
    bool savePngTo(const QString& file);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void scheduleRefresh();

    const ChartData& data_;
    std::array<QCPGraph*, kChartSeries> lines_{};
    std::array<QCPGraph*, kMeasuredSeries> underlays_{};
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
