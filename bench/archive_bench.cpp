// The archive viewer on a kiln's yearly archives: ten years of hourly lines with varied values
// (drying cycles with noise, probes out or in error, hours missing while the link was down, so the
// viewer fills gaps). Figures: loading and showing one full year (table, chart and the window
// painted), and going through all ten years one after the other, each beside the same window
// showing an empty year as the control.
//   bench_archive
#include "base/clock.h"
#include "gui/main_menus.h"
#include "gui/main_window.h"
#include "services/archive_files.h"
#include "gui/archive_window.h"
#include "bench_report.h"
#include "support/scaled_clock.h"
#include "gui/measure_chart.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTemporaryDir>

#include <cmath>
#include <random>

namespace {

constexpr int kYears = 10;
constexpr int kLastYear = 2031;

void writeYear(const QString& dir, int year, std::mt19937& rng) {
    std::uniform_real_distribution<double> uniform(0, 1);
    std::normal_distribution<double> noise(0, 1);
    QByteArray text = tev::ArchiveHeader('\t');
    QDateTime t(QDate(year, 1, 1), QTime(0, 0));
    const QDateTime end(QDate(year + 1, 1, 1), QTime(0, 0));
    for (int h = 0; t < end; ++h, t = t.addSecs(3600)) {
        if (uniform(rng) < 0.01)  // the link was down: no line this hour
            continue;
        const double cycle = std::fmod(h / (10.0 * 24), 1.0);
        QStringList values;
        for (int i = 0; i < 18; ++i) {
            const double u = uniform(rng);
            if (u < 0.01) {
                values << QStringLiteral("out");
            } else if (u < 0.015) {
                values << QStringLiteral("err");
            } else if (u < 0.02) {
                values << QString();
            } else {
                double v;
                if (i < 8)
                    v = i % 2 == 0 ? 14 - 8 * cycle + noise(rng) * 0.3 : 45 + 30 * cycle + noise(rng) * 0.4;
                else
                    v = 8 + 52 * std::exp(-4 * cycle) + noise(rng) * 0.5;
                values << QString::number(v, 'f', 1);
            }
        }
        text += tev::ArchiveDataLine(values, '\t', t);
    }
    QFile f(tev::YearArchivePath(dir, 1, year));
    f.open(QIODevice::WriteOnly);
    f.write(text);
}

// Picks year `index` of the box as the operator does (which loads it) and brings it on screen:
// table, chart, the window painted.
void show(tev::TFArhiva* a, int index = 0) {
    if (a->yearBox()->currentIndex() == index)
        a->ShowArchive();
    else
        a->yearBox()->setCurrentIndex(index);
    a->chart()->replot(QCustomPlot::rpImmediateRefresh);
    a->grab();
}

} // namespace

int main(int argc, char** argv) {
    tev::bench::offscreenUnlessChosen();
    QApplication app(argc, argv);
    // The viewer lists the years up to the clock's: the clock stands in the last archived year.
    tev::test::ScaledClock clock(QDateTime(QDate(kLastYear, 12, 31), QTime(12, 0)), 1);
    tev::Clock::setInstance(&clock);
    QTemporaryDir dir;
    {
        tev::TFTEVRF w;
        w.StartMainWindow(1, {"-c" + dir.path() + "/k.cli"}, "/", dir.path());
        std::mt19937 rng(7);
        // The control: the window showing a year whose archive has its header only.
        QFile empty(tev::YearArchivePath(dir.path(), 1, kLastYear));
        empty.open(QIODevice::WriteOnly);
        empty.write(tev::ArchiveHeader('\t'));
        empty.close();
        tev::TFArhiva* a = w.menus()->archiveWindow();
        a->resize(1280, 800);
        a->show();
        a->FormListGod();
        std::vector<double> control;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer e;
            e.start();
            show(a);
            control.push_back(e.nsecsElapsed() / 1e6);
        }
        for (int y = kLastYear - kYears + 1; y <= kLastYear; ++y)
            writeYear(dir.path(), y, rng);
        a->FormListGod();
        std::vector<double> year, tenYears;
        for (int i = 0; i < 7; ++i) {
            QElapsedTimer e;
            e.start();
            show(a);
            year.push_back(e.nsecsElapsed() / 1e6);
        }
        const QString records = QString::number(a->model().rowCount()) + " rows";
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer e;
            e.start();
            for (int k = 0; k < a->yearBox()->count(); ++k)
                show(a, k);
            tenYears.push_back(e.nsecsElapsed() / 1e6);
        }
        const std::string c = "empty year " + tev::bench::format(tev::bench::median(control), "ms");
        tev::bench::report("archive viewer: a year, shown and painted", tev::bench::median(year), 50, "ms", c,
                           records.toStdString());
        tev::bench::report("archive viewer: ten years one after another", tev::bench::median(tenYears), 500, "ms",
                           c, std::to_string(a->yearBox()->count()) + " years");
    }
    tev::Clock::setInstance(nullptr);
    return 0;
}
