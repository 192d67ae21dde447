// Loading and showing a full year of the hourly archive in the viewer (8,784 lines, 18 series).
#include "gui/main_window.h"
#include "services/archive_files.h"
#include "gui/archive_window.h"
#include "gui/measure_chart.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    tev::TFTEVRF w;
    w.StartMainWindow(1, {"-c" + dir.path() + "/k.cli"}, "/", dir.path());
    const int year = QDate::currentDate().year();
    QByteArray text = tev::ArchiveHeader('\t');
    QDateTime t(QDate(year, 1, 1), QTime(0, 0));
    QStringList values;
    for (int i = 0; i < 18; ++i)
        values << QStringLiteral("%1.5").arg(20 + i);
    for (int h = 0; h < 8784; ++h) {
        text += tev::ArchiveDataLine(values, '\t', t);
        t = t.addSecs(3600);
    }
    QFile f(tev::YearArchivePath(dir.path(), 1, year));
    f.open(QIODevice::WriteOnly);
    f.write(text);
    f.close();
    tev::TFArhiva* a = w.archiveWindow();
    a->show();
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer e;
        e.start();
        a->ShowArchive();
        a->chart()->replot(QCustomPlot::rpImmediateRefresh);
        times.push_back(e.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%-34s %10.2f ms %10.2f ms %8.3f\n", "archive viewer: load + show a year", median, 150.0, median / 150.0);
    return 0;
}
