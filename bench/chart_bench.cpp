// Thirty days of minute points in all nineteen series of the measurement chart: the cost of one
// more minute, a full replot, and the memory of the process.
#include "gui/measure_chart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

void row(const char* name, double figure, const char* unit, double goal) {
    std::printf("%-34s %10.3f %-2s %10.2f %-2s %8.3f\n", name, figure, unit, goal, unit, figure / goal);
}

double residentMb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    tev::ChartData data;
    std::array<tev::TSlotReading, tev::kProbeSlots + 1> readings{};
    const QDateTime start(QDate(2026, 11, 15), QTime(0, 0));
    const int minutes = 30 * 24 * 60;
    QElapsedTimer t;
    t.start();
    for (int m = 0; m < minutes; ++m) {
        for (int k = 1; k <= tev::kProbeSlots; ++k) {
            tev::TSlotReading& r = readings[size_t(k)];
            // A probe drops out now and then: the lines have gaps.
            r.Status = (m + 37 * k) % 997 < 3 ? 2 : 1;
            r.Value1 = int16_t(600 - m / 90 + k);
            r.Value2 = int16_t(400 + (m % 600) / 10);
            r.Value1Ready = r.Value2Ready = true;
        }
        data.AddChartPoints(readings, 300, start.addSecs(60LL * m));
    }
    const double appendUs = t.nsecsElapsed() / 1e3 / minutes;

    tev::MeasureChart chart(data);
    chart.resize(900, 420);
    chart.show();
    chart.fitAll();
    chart.replot(QCustomPlot::rpImmediateRefresh);
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
        t.restart();
        chart.refresh();
        chart.replot(QCustomPlot::rpImmediateRefresh);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // One more minute on a full chart costs what it cost on an empty one.
    t.restart();
    for (int i = 0; i < 1000; ++i)
        data.AddChartPoints(readings, 300, start.addSecs(60LL * (minutes + i)));
    const double appendFullUs = t.nsecsElapsed() / 1e3 / 1000;

    std::printf("(%zu points)\n", data.pointCount());
    row("append one minute (19 points)", appendUs, "us", 100);
    row("append one minute, 30 days in", appendFullUs, "us", 100);
    row("full replot, 30 days (median)", times[times.size() / 2], "ms", 30);
    row("process memory", residentMb(), "MB", 150);
    return 0;
}
