#include "base/base64.h"
#include "support/end_request.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <QDir>
#include <QElapsedTimer>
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

// A thousand alarm mails left waiting by earlier runs, and a mail server that refuses every one:
// the scan logs its readings as ever, SIGTERM ends the program at once, and the outbox keeps the
// newest mails up to its bound, the others said to have given way.
TEST_F(Headless, AFullAlarmOutboxKeepsItsBoundAndStaysOffTheScansWay) {
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(path("k.cli"), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                                "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n");
    // Port 9 of the loopback address: nothing listens there, each attempt is refused at once.
    writeAll(path("Settings.ini"), "[MailHost]\r\nMailHost=127.0.0.1\r\nMailPort=9\r\nMailUser=kiln@example.org\r\n");
    constexpr int kLeft = 1000;
    QByteArray box;
    for (int n = 1; n <= kLeft; ++n)
        box += "[Alarm_" + QByteArray::number(n) + "]\r\nRule=high.temp\r\nTo=op" + QByteArray::number(n) +
               "@example.org\r\nSubject=\r\nLatest=" + EncodeBase64("T/EMC 1: visoko " + QByteArray::number(n)).toLatin1() +
               "\r\nBody=" + EncodeBase64("01.01.2027. 10:00:00\taktiviran\tT/EMC 1: visoko " + QByteArray::number(n)).toLatin1() +
               "\r\nFolded=0\r\nAttempts=1\r\nNotBefore=2027-01-01T10:00:00.000\r\n";
    writeAll(path("AlarmOutbox_1.ini"), box);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEVRF_LOCK_DIR", tmp.path());
    env.insert("XDG_CONFIG_HOME", path("config"));
    p.setProcessEnvironment(env);
    p.start(TEVRF_BINARY, {"--headless", "-c" + path("k.cli")});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    const auto read = [&] {
        p.waitForReadyRead(20);
        out += p.readAllStandardOutput();
    };
    // Two rounds of every probe within the time two rounds take with no outbox at all, and more.
    ASSERT_TRUE(test::waitUntil([&] { read(); return out.count("Mereno: 14 - ") >= 2; }, 30000)) << out.right(4000).toStdString();
    // Every mail has been tried by now (the start tries them all).
    ASSERT_TRUE(test::waitUntil([&] { read(); return out.count("Alarm mail: ") >= 50; }, 30000)) << out.right(4000).toStdString();
    ASSERT_TRUE(test::RequestEnd(p));
    QElapsedTimer exit;
    exit.start();
    ASSERT_TRUE(p.waitForFinished(5000)) << out.right(4000).toStdString();
    out += p.readAllStandardOutput();
    std::printf("exit after SIGTERM: %lld ms\n", static_cast<long long>(exit.elapsed()));
    EXPECT_TRUE(out.contains("End session: "));
    EXPECT_TRUE(out.contains("Alarm mail: 950 najstarijih meilova odbačeno (čeka najviše 50)")) << out.right(4000).toStdString();
    const QByteArray left = readAll(path("AlarmOutbox_1.ini"));
    EXPECT_EQ(left.count("[Alarm_"), 50);
    EXPECT_TRUE(left.contains("To=op1000@example.org"));
    EXPECT_FALSE(left.contains("To=op950@example.org"));
}

} // namespace
} // namespace tev
