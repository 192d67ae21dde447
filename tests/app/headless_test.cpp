#include "support/end_request.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QDir>
#include <QProcess>

namespace tev {
namespace {

class Headless : public test::TempDirTest {};

TEST_F(Headless, ScansAtOnceAndRunsTheExitSequenceOnSigterm) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(path("k.cli"), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                                "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEVRF_LOCK_DIR", tmp.path());
    p.setProcessEnvironment(env);
    // Text: the lines as they are said, whatever the system's line end (CR LF on Windows).
    p.start(TEVRF_BINARY, {"--headless", "-c" + path("k.cli")}, QIODevice::ReadWrite | QIODevice::Text);
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
            return out.contains("Mereno: 1 - učitan");
        },
        20000))
        << out.toStdString();
    EXPECT_TRUE(out.startsWith("Start session: "));
    EXPECT_TRUE(out.contains("Detect:TEV-RF, ver=6.01, tipd=2\n"));
    ASSERT_TRUE(test::RequestEnd(p));
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    EXPECT_TRUE(out.contains("upis - opcija\nEnd session: "));
    const QStringList logs = QDir(path("Log")).entryList({"TEV_RF_1_*.log"});
    ASSERT_EQ(logs.size(), 1);
    const QByteArray log = readAll(path("Log/" + logs[0]));
    EXPECT_TRUE(log.contains("\r\nEnd session: "));
    EXPECT_TRUE(readAll(path("k.cli")).contains("Connected=1"));  // resumed at the next start
}

// Without windows the alarms still work and the reports are still drawn: a drying target every
// wood probe is already below is reached at the first wood reading, which writes the alarm's log
// line and history line and the batch report as a PDF.
TEST_F(Headless, TheTargetReachedWritesTheAlarmAndTheBatchReport) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(path("k.cli"), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                                "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n[Alarmi]\r\nTargetDrvo=99\r\nTempHigh=abc\r\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEVRF_LOCK_DIR", tmp.path());
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    p.setProcessEnvironment(env);
    // Text: the lines as they are said, whatever the system's line end (CR LF on Windows).
    p.start(TEVRF_BINARY, {"--headless", "-c" + path("k.cli")}, QIODevice::ReadWrite | QIODevice::Text);
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
            return out.contains("Izveštaj o sušenju: ");
        },
        30000))
        << out.toStdString();
    ASSERT_TRUE(test::RequestEnd(p));
    ASSERT_TRUE(p.waitForFinished(10000));
    out += p.readAllStandardOutput();
    EXPECT_TRUE(out.contains("greška - [Alarmi] TempHigh=abc nije broj, uzeto bez granice\n"));
    EXPECT_TRUE(out.contains("Alarm aktiviran: Cilj sušenja dostignut: sve sonde drveta na ili ispod 99.0 %"));
    EXPECT_TRUE(readAll(path("Alarmi_1.txt")).contains("\taktiviran\ttarget.reached\tDrvo\t"));
    // Finding the module at the scan's start is no change of its state.
    EXPECT_FALSE(out.contains("Modul: stanje")) << out.toStdString();
    const QStringList reports = QDir(tmp.path()).entryList({"Izvestaj_1_*.pdf"});
    ASSERT_EQ(reports.size(), 1);
    QProcess text;
    text.start("pdftotext", {path(reports[0]), "-"});
    ASSERT_TRUE(text.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(text.readAllStandardOutput()).contains("Izveštaj o sušenju"));
}

// Asked from a shell or a service manager with no display and no lock folder: answered at once,
// with no channel taken and no window or working folder made.
TEST_F(Headless, HelpAndVersionNeedNoDisplayNorChannel) {
    for (const auto& [arg, expected] : {std::pair{"--help", "Usage: tevrf"}, std::pair{"--version", "tevrf " TEVRF_FILE_VERSION}}) {
        QProcess p;
        QProcessEnvironment env;
        env.insert("HOME", tmp.path());
        env.insert("TEVRF_LOCK_DIR", path("no/such/folder"));
        p.setProcessEnvironment(env);
        p.start(TEVRF_BINARY, {arg});
        ASSERT_TRUE(p.waitForFinished(10000)) << arg;
        EXPECT_EQ(p.exitCode(), 0) << arg;
        EXPECT_TRUE(p.readAllStandardOutput().startsWith(expected)) << arg;
    }
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

} // namespace
} // namespace tev
