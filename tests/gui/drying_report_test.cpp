#include "base/clock.h"
#include "gui/drying_report.h"
#include "services/alarm_history.h"
#include "services/mail_report.h"
#include "session/alarm_hub.h"
#include "session/session.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace tev {
namespace {

// Thirty hours of the simulator's drying run as the chart's minute points (its model: the air
// heats from 40 towards 80 °C, the EMC falls, each wood probe dries towards 8 %), with an hour's
// gap in the middle where the link was down.
void fillDryingRun(ChartData& chart, const QDateTime& start, int hours) {
    for (int m = 0; m <= hours * 60; ++m) {
        const double h = m / 60.0;
        const double x = start.addSecs(qint64(m) * 60).toMSecsSinceEpoch() / 1000.0;
        const bool gap = h >= 14 && h < 15;
        const double air = 40.0 + 40.0 * (1.0 - std::exp(-h / 10.0)) + 0.3 * std::sin(h * 6.0);
        const double emc = 8.0 + 52.0 * std::exp(-h / 48.0) + 0.2 * std::sin(h * 5.0);
        for (int a = 0; a < 4; ++a) {
            chart.append(2 * a, x, gap ? ChartData::kGap : std::round(emc * 10) / 10);
            chart.append(2 * a + 1, x, gap ? ChartData::kGap : std::round(air * 10) / 10);
        }
        for (int w = 1; w <= 10; ++w) {
            const double wood = 8.0 + (50.0 + 2.0 * w) * std::exp(-h / (40.0 + 3.0 * w)) + 0.1 * std::sin(h * 4.0 + w);
            chart.append(7 + w, x, gap || w > 6 ? ChartData::kGap : std::round(wood * 10) / 10);
        }
    }
}

// Beside the test program, in the build folder, wherever the program is started from.
QString shotsDir() {
    const QString dir = QCoreApplication::applicationDirPath() + "/report-shots";
    QDir().mkpath(dir);
    return dir;
}

class DryingReportTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    ChartData chart;
    TView view;
    const QDateTime start{QDate(2026, 12, 14), QTime(6, 0, 0)};
    ReportData data;
    void SetUp() override {
        for (int i = 0; i < kMeasuredSeries; ++i) {
            view.LineColor[size_t(i)] = defaultLineColor(i + 1);
            view.LineDeblj[size_t(i)] = 1;
        }
        fillDryingRun(chart, start, 30);
        data.chart = &chart;
        data.view = &view;
        data.from = start;
        data.to = start.addSecs(30 * 3600);
        data.reg = {"Pilana Jela", "Sušara 2", ""};
        data.channel = 2;
        AlarmChange c;
        c.rule = "high.temp";
        c.source = "T/EMC 1";
        c.at = start.addSecs(7 * 3600 + 300);
        c.text = "T/EMC 1: temperatura 60.1 °C iznad granice 60.0 °C";
        data.alarms << c;
        data.estimates << "Drvo 1: do cilja 12.0 % 79 h (±9 h)";
    }
};

// The batch report as a PDF on A4: its text (pdftotext) holds the title, the period, every wood
// probe with its start, end, lowest and highest moisture, the time in the temperature bands and
// the alarm. Its pages are also turned into pictures (pdftoppm) in the build folder to look at.
TEST_F(DryingReportTest, TheBatchReportPdfHoldsWhatItShould) {
    const QString pdf = dir.path() + "/Izvestaj_2.pdf";
    QString error;
    ASSERT_TRUE(WriteBatchReportPdf(pdf, data, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(pdf + ".part"));
    QProcess info;
    info.start("pdfinfo", {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString pdfInfo = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(pdfInfo.contains("(A4)")) << pdfInfo.toStdString();
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QString t = QString::fromUtf8(text.readAllStandardOutput());
    for (const char* expected : {"Izveštaj o sušenju", "Pilana Jela - Sušara 2, kanal 2",
                                 "Period: 14.12.2026. 06:00:00 - 15.12.2026. 12:00:00", "(30 h 00 min)",
                                 "Vlaga drveta po sondi (%)", "Vreme po temperaturi vazduha", "ispod 40 °C",
                                 "80 °C i više", "T/EMC 1: temperatura 60.1 °C iznad granice 60.0 °C",
                                 "Drvo 1: do cilja 12.0 % 79 h (±9 h)"})
        EXPECT_TRUE(t.contains(QString::fromUtf8(expected))) << expected << "\n" << t.toStdString();
    // Drvo 1 starts at 8 + 52 + 0.1 sin 1 = 60.1 and ends at 8 + 52 e^(-30/43) + 0.1 sin(121) = 34.0.
    const QRegularExpression drvo1(R"(Drvo 1\s+60\.1\s+34\.0\s+34\.0\s+60\.1)");
    EXPECT_TRUE(drvo1.match(t).hasMatch()) << t.toStdString();
    EXPECT_FALSE(t.contains("Drvo 7 "));  // no points: no row
    // Below 40 °C never (it starts at 40.0 and the wiggle is small), the hour's gap counted nowhere.
    EXPECT_TRUE(QRegularExpression(R"(ispod 40 °C\s+0 h 0\d min)").match(t).hasMatch()) << t.toStdString();
    const auto bands = TemperatureBands(chart, data.from, data.to);
    double total = 0;
    for (const auto& b : bands)
        total += b.minutes;
    EXPECT_NEAR(total, 29 * 60, 2);

    EXPECT_TRUE(t.contains("strana 1")) << t.toStdString();

    // Fifteen seconds: the time axis counts seconds instead of repeating one minute.
    data.from = start.addSecs(10 * 3600);
    data.to = data.from.addSecs(15);
    const QString shortPdf = dir.path() + "/Izvestaj_2_short.pdf";
    ASSERT_TRUE(WriteBatchReportPdf(shortPdf, data, &error)) << error.toStdString();
    QProcess shortText;
    shortText.start("pdftotext", {"-layout", shortPdf, "-"});
    ASSERT_TRUE(shortText.waitForFinished(30000));
    const QString st = QString::fromUtf8(shortText.readAllStandardOutput());
    for (const char* tick : {"16:00:10", "16:00:30", "16:00:50"})  // a minute at least is drawn
        EXPECT_TRUE(st.contains(tick)) << tick << "\n" << st.toStdString();
    EXPECT_EQ(st.count("\n16:00\n") + st.count(" 16:00 "), 0) << st.toStdString();

    QProcess pages;
    pages.start("pdftoppm", {"-png", "-r", "60", pdf, shotsDir() + "/batch-report"});
    ASSERT_TRUE(pages.waitForFinished(60000));
    EXPECT_TRUE(QFile::exists(shotsDir() + "/batch-report-1.png"));
}

TEST_F(DryingReportTest, TheChartPictureAndTheReadingsFile) {
    const QByteArray png = ReportChartPng(data, QSize(1200, 600));
    QImage image;
    ASSERT_TRUE(image.loadFromData(png, "PNG"));
    EXPECT_EQ(image.size(), QSize(1200, 600));
    QFile out(shotsDir() + "/chart-24h.png");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(png);
    // Lines were drawn: the plot holds more than white, grey and black.
    int coloured = 0;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const QColor c = image.pixelColor(x, y);
            coloured += c.saturation() > 80;
        }
    EXPECT_GT(coloured, 500);

    const QList<QByteArray> csv = ChartCsv(chart, start.addSecs(29 * 3600), start.addSecs(30 * 3600)).split('\n');
    ASSERT_EQ(csv.size(), 63);  // title, 61 minutes, the empty rest after the last line end
    EXPECT_EQ(csv[0], "datum,vreme,EMC1,Temp1,EMC2,Temp2,EMC3,Temp3,EMC4,Temp4,Drvo1,Drvo2,Drvo3,Drvo4,Drvo5,Drvo6,"
                      "Drvo7,Drvo8,Drvo9,Drvo10\r");
    EXPECT_TRUE(csv[61].startsWith("15.12.2026,12:00:00,")) << csv[61].toStdString();
    EXPECT_TRUE(csv[61].endsWith(",,,,\r"));  // Drvo7..Drvo10 had no readings

    TSMail m;
    m.From = "kiln@example.test";
    m.To = "pera@example.test";
    m.Subject = "x";
    m.Body = {"a"};
    m.Attachments << TAttachment{"Grafik_2_20261215.png", "image/png", png};
    const QByteArray message = ComposeMessage(m, start);
    EXPECT_TRUE(message.contains("Content-Type: multipart/mixed; boundary=\"tevrf-"));
    EXPECT_TRUE(message.contains("Content-Disposition: attachment; filename=\"Grafik_2_20261215.png\""));
}

} // namespace
} // namespace tev
