#pragma once

#include "base/records.h"
#include "model/chart_data.h"
#include "services/alarm_event.h"

#include <QDateTime>
#include <QImage>
#include <QList>

class QPainter;
class QRectF;

namespace tev {

class Session;

// What a printed or mailed report shows; drawn with Qt's painter alone, so a copy without windows
// (QGuiApplication on the offscreen platform) draws the same.
struct ReportData {
    const ChartData* chart = nullptr;
    const TView* view = nullptr;
    QDateTime from;
    QDateTime to;
    TRegData reg;
    int channel = 1;
    QList<AlarmChange> alarms;  // the alarms raised in the period
    QStringList estimates;      // time to target per wood probe
};

// The chart of the measured lines between `from` and `to` in `area`: time axis, value axis, grid,
// every line with a point in the period in its own colour and width, gaps left open, and a legend.
void PaintReportChart(QPainter& p, const QRectF& area, const ReportData& data);
// The chart as a PNG image of `size` pixels.
QByteArray ReportChartPng(const ReportData& data, QSize size = QSize(1200, 600));

// Per wood probe: first, last, lowest and highest moisture in the period; NaN when it has none.
struct ProbeSummary {
    int woodIndex = 0;  // 1..10
    double start = 0, end = 0, min = 0, max = 0;
};
QList<ProbeSummary> SummarizeWoodProbes(const ChartData& chart, const QDateTime& from, const QDateTime& to);

// Minutes the mean air temperature spent in each band: below 40, 40–60, 60–80, 80 °C and above.
struct TemperatureBand {
    QString name;
    double minutes = 0;
};
QList<TemperatureBand> TemperatureBands(const ChartData& chart, const QDateTime& from, const QDateTime& to);

// The drying-batch report as a PDF on A4: title, period, chart, the wood probes' table, the time
// in the temperature bands and the alarms. False with `error` when the file cannot be written.
bool WriteBatchReportPdf(const QString& path, const ReportData& data, QString* error = nullptr);

// Gives the session what only a painter can make: the daily report's PNG and CSV attachments by
// each recipient's choice, and the batch report.
void AttachReports(Session& session);

} // namespace tev
