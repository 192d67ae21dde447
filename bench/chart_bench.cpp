// The measurement chart with 30 and 365 days of minute points in all nineteen series, in a
// 1920×1080 window, on data like a kiln's: temperatures and moisture drifting through drying
// cycles with sensor noise, probes that drop out for minutes or hours (gaps in their lines) and
// periods in which nothing was recorded at all (the link down). Figures: the cost of one more
// minute on a full chart, a full replot (reduction for the screen and painting; median of ten) and
// the process's resident memory, each beside the same chart empty as the control.
//   bench_chart [DAYS...]   (30 and 365 unless given; TEVRF_BENCH_PNG=DIR also saves the charts there)
#include "bench_report.h"
#include "gui/measure_chart.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cmath>
#include <cstdlib>
#include <random>

namespace {

// Minute readings of a kiln: one drying cycle every ten days.
class Kiln {
public:
    explicit Kiln(unsigned seed) : rng_(seed) {}

    void next(int minute, std::array<tev::TSlotReading, tev::kProbeSlots + 1>& readings) {
        const double cycle = std::fmod(minute / (10.0 * 24 * 60), 1.0);
        for (int k = 1; k <= tev::kProbeSlots; ++k) {
            tev::TSlotReading& r = readings[size_t(k)];
            // A probe drops out now and then, for a few minutes up to a few hours.
            if (outUntil_[size_t(k)] > minute) {
                r.Status = tev::ReadingStatus::Out;
                continue;
            }
            if (uniform_(rng_) < 0.0005)
                outUntil_[size_t(k)] = minute + 1 + int(uniform_(rng_) * 240);
            r.Status = tev::ReadingStatus::Ok;
            r.Value1Ready = r.Value2Ready = true;
            if (k <= 4) {  // air: EMC and temperature in tenths
                r.Value1 = int16_t(std::lround(10 * (14 - 8 * cycle + noise_(rng_) * 0.3)));
                r.Value2 = int16_t(std::lround(10 * (45 + 30 * cycle + k + noise_(rng_) * 0.4)));
            } else {  // wood moisture in tenths, drying from 60 % to 8 %
                r.Value1 = int16_t(std::lround(10 * (8 + 52 * std::exp(-4 * cycle) + k * 0.3 + noise_(rng_) * 0.5)));
                r.Value2 = 0;
            }
        }
    }
    // The link was down: no points at all for a while.
    bool recorded(int minute) {
        if (downUntil_ > minute)
            return false;
        if (uniform_(rng_) < 0.0002)
            downUntil_ = minute + 1 + int(uniform_(rng_) * 120);
        return true;
    }

private:
    std::mt19937 rng_;
    std::uniform_real_distribution<double> uniform_{0, 1};
    std::normal_distribution<double> noise_{0, 1};
    std::array<int, tev::kProbeSlots + 1> outUntil_{};
    int downUntil_ = 0;
};

// Each replot after a pan by one pixel column, as while the operator drags the chart: nothing
// drawn before serves.
double replotMs(tev::MeasureChart& chart) {
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
        const QCPRange r = chart.xAxis->range();
        const double column = r.size() / std::max(1, chart.axisRect()->width());
        chart.xAxis->setRange(r.lower + (i % 2 ? column : -column), r.upper + (i % 2 ? column : -column));
        QElapsedTimer t;
        t.start();
        chart.refresh();
        chart.replot(QCustomPlot::rpImmediateRefresh);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    return tev::bench::median(times);
}

} // namespace

int main(int argc, char** argv) {
    tev::bench::offscreenUnlessChosen();
    QApplication app(argc, argv);
    const QDateTime start(QDate(2025, 12, 1), QTime(0, 0));
    std::vector<int> spans;
    for (int i = 1; i < argc; ++i)
        spans.push_back(std::max(1, std::atoi(argv[i])));
    if (spans.empty())
        spans = {30, 365};
    for (int days : spans) {
        tev::ChartData data;
        tev::MeasureChart chart(data);
        chart.resize(1920, 1080);
        chart.show();
        chart.fitAll();
        QApplication::processEvents();
        const double emptyReplot = replotMs(chart);
        const double emptyMb = tev::bench::residentMb();

        Kiln kiln(days);
        std::array<tev::TSlotReading, tev::kProbeSlots + 1> readings{};
        const int minutes = days * 24 * 60;
        for (int m = 0; m < minutes; ++m) {
            kiln.next(m, readings);
            if (kiln.recorded(m))
                data.AddChartPoints(readings, 300, start.addSecs(60LL * m));
        }
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 1000; ++i) {
            kiln.next(minutes + i, readings);
            data.AddChartPoints(readings, 300, start.addSecs(60LL * (minutes + i)));
        }
        const double appendUs = t.nsecsElapsed() / 1e3 / 1000;
        chart.fitAll();
        const double full = replotMs(chart);
        const double mb = tev::bench::residentMb();
        // To look at: the chart as drawn, and the same points with every line smoothed.
        const QString pictures = qEnvironmentVariable("TEVRF_BENCH_PNG");
        if (!pictures.isEmpty()) {
            chart.savePngTo(pictures + QStringLiteral("/chart_%1d.png").arg(days));
            for (int i = 0; i < tev::kChartSeries; ++i)
                chart.line(i)->setAntialiased(true);
            chart.savePngTo(pictures + QStringLiteral("/chart_%1d_smoothed.png").arg(days));
        }
        const std::string d = std::to_string(days) + " days";
        const std::string points = std::to_string(data.pointCount()) + " points";
        tev::bench::report("chart: append one minute, " + d + " in", appendUs, 100, "us", "", points);
        tev::bench::report("chart: full replot 1920x1080, " + d, full, 16, "ms",
                           "empty chart " + tev::bench::format(emptyReplot, "ms"), points);
        tev::bench::report("chart: process memory, " + d, mb, 200, "MB",
                           "empty chart " + tev::bench::format(emptyMb, "MB", 0), points, 0);
    }
    return 0;
}
