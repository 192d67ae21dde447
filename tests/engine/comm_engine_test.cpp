#include "session/session.h"
#include "link/link_status.h"
#include "sim_module.h"
#include "support/fake_gateway.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tev {
namespace {

using test::SimProcess;
using test::waitUntil;

class ScanTest : public ::testing::Test {
protected:
    std::unique_ptr<SimProcess> sim;
    Session s;

    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        s.options().EnableLogFile = true;
        s.commSetup().Address = 1;
        s.commSetup().ScanPeriod = 100;
        s.link().state().GatewayUser = "TEV-cn1";
        s.tables().SelectAll(true);
    }
    void TearDown() override {
        if (s.scan().running())
            stop();
    }
    // Stop, to its end: the thread ended and the link closed.
    void stop() {
        s.scan().StopScan();
        ASSERT_TRUE(waitUntil([&] { return !s.scan().stopping(); }, 30000));
    }
    void overTcp(QStringList args = {}) {
        sim = std::make_unique<SimProcess>(args);
        ASSERT_TRUE(sim->ok());
        s.commSetup().Type = 1;
        s.commSetup().TCPHost = "127.0.0.1";
        s.commSetup().TCPPort = QString::number(sim->port());
    }
    void overPty(QStringList args = {}) {
        sim = std::make_unique<SimProcess>(args, true);
        ASSERT_TRUE(sim->ok());
        s.commSetup().Type = 0;
        s.commSetup().COMPort = sim->ptyPath();
        s.commSetup().Parity = SimProcess::ptyParity();
        s.commSetup().TimeOut = 150;
    }
    bool logged(const QString& line) const { return s.log().lines().contains(line); }
    // An operator action run to its end.
    void run(bool started) {
        ASSERT_TRUE(started);
        ASSERT_TRUE(waitUntil([&] { return !s.commands().busy(); }, 60000));
    }
    int count(const QString& line) const { return int(s.log().lines().count(line)); }
    bool waitLogged(const QString& line, int ms = 15000) {
        return waitUntil([&] { return logged(line); }, ms);
    }
    QString grid(int slot, int col) { return s.tables().measureModel().cell(slot - 1, col); }
    // The engine before its step on slot 3 (an air probe) of an RF scan, the link open and set up.
    void prepareStepOfSlot3() {
        CommEngine& e = s.scan().engine();
        // No thread runs: the link is this thread's, with the settings as the scan gets them.
        e.setCommSetup(s.commSetup());
        s.link().settings() = s.commSetup();
        ASSERT_TRUE(s.link().LinkOpen().ok());
        s.link().settings().Connected = true;
        ASSERT_TRUE(s.link().LinkSetup().ok());
        s.params().setValue(2, 601);
        s.sensors().withLock([](TFSensor& store) {
            store.Probes(3).Address = {1, 1, 1, 16};
            store.Probes(3).Kind = 16;
        });
        e.PollRequest = RequestScan;
        e.PollState = ScanRF;
        e.ScanSlot = 2;
    }
    void expectNoOverlap() {
        for (const QString& l : sim->journal())
            EXPECT_TRUE(l.endsWith("pending=0")) << l.toStdString();
    }
};

// The readings are the scan's: it stores a measured probe slot's reading for the grid, and a newly
// detected module leaves none of the old ones behind, in the readings or on the grid.
TEST_F(ScanTest, TheScanStoresReadingsAndADetectedModuleClearsThem) {
    s.params().setValue(1, 22);
    s.params().setValue(2, 601);
    s.sensors().withLock([](TFSensor& store) {
        store.Probes(2).Address = {1, 2, 3, KindEmc};
        store.Probes(2).Kind = KindEmc;
        store.Values(2) = TSensorValues{1, 0, 5, 2155, 1, 0, 1234, 1, 0};
    });
    s.scan().slotRead(2, ReadingOfSlot(s.sensors(), s.params(), 2), true);
    EXPECT_EQ(s.readings()[2].Status, ReadingStatus::Ok);
    EXPECT_EQ(grid(2, 1), "12.3");
    s.scan().moduleDetected(true);
    EXPECT_EQ(s.readings()[2].Status, ReadingStatus::None);
    EXPECT_EQ(grid(2, 1), "");
}

TEST_F(ScanTest, RfModuleOverTcpThenStop) {
    overTcp();
    s.scan().StartScan();
    ASSERT_TRUE(waitLogged("Detect:TEV-RF, ver=6.01, tipd=2"));
    ASSERT_TRUE(waitUntil([&] { return !grid(5, 1).isEmpty() && !grid(1, 1).isEmpty(); }, 15000));
    EXPECT_EQ(s.tables().probeModel().cell(4, 1), "10 25 5 16");
    EXPECT_EQ(s.tables().probeModel().cell(0, 1), "10 21 1 33");
    bool ok = false;
    const double emc = grid(1, 1).toDouble(&ok);
    EXPECT_TRUE(ok && emc > 50 && emc < 62) << grid(1, 1).toStdString();
    const double temp = grid(1, 2).toDouble(&ok);
    EXPECT_TRUE(ok && temp > 39 && temp < 42) << grid(1, 2).toStdString();
    EXPECT_EQ(grid(1, 3), "3.6");
    EXPECT_EQ(grid(1, 4), "-51");
    EXPECT_EQ(grid(5, 2), QString::number(int(temp) - 2) + ".0");
    EXPECT_EQ(s.tables().sensorModel().cell(0, 1), "EMC");
    EXPECT_EQ(s.tables().sensorModel().cell(0, 3), "010 021 001 033");
    EXPECT_EQ(s.tables().sensorModel().cell(0, 15), "ok");
    EXPECT_EQ(s.tables().measureModel().columnTitle(3), "V");
    EXPECT_TRUE(logged("Open: 127.0.0.1:" + QString::number(sim->port()) + " - TEV-cn1"));
    EXPECT_TRUE(logged("Setup port: 57600,8,EVEN,1,3"));
    EXPECT_TRUE(logged("Sonda: 14 - učitan"));

    stop();
    EXPECT_FALSE(s.commSetup().Connected);
    EXPECT_FALSE(s.link().client().isConnected());
    EXPECT_EQ(s.scan().engine().PollState.load(), Idle);
    expectNoOverlap();
}

TEST_F(ScanTest, RfModuleOverAPseudoTerminal) {
    overPty();
    s.scan().StartScan();
    ASSERT_TRUE(waitLogged("Detect:TEV-RF, ver=6.01, tipd=2"));
    ASSERT_TRUE(waitUntil([&] { return !grid(6, 1).isEmpty(); }, 20000));
    EXPECT_TRUE(logged("Open: " + sim->ptyPath()));
    stop();
    EXPECT_FALSE(s.link().serial().isOpen());
}

// Every way an RS-485 user sets the same line up again: a one-shot read while the scan holds it,
// Stop then Start, a one-shot read with the scan stopped, the reconnect after a silent module.
TEST_F(ScanTest, ASerialLineIsSetUpAgainAndAgain) {
    overPty();
    const QString detected = "Detect:TEV-RF, ver=6.01, tipd=2";
    s.scan().StartScan();
    ASSERT_TRUE(waitLogged(detected));
    run(s.commands().readOnce(ModuleCommands::OneShot::Values));
    EXPECT_TRUE(logged("Mereno: 1 - učitan"));
    stop();
    run(s.commands().readOnce(ModuleCommands::OneShot::States));
    EXPECT_TRUE(logged("Senzor: 42 - učitan"));
    s.scan().StartScan();
    ASSERT_TRUE(waitUntil([&] { return count(detected) == 2; }, 15000));
    sim->control("silent 1");
    // The module goes silent: the run of failures ends in a reconnect, and the scan resumes.
    ASSERT_TRUE(waitUntil([&] { return logged("Close: " + sim->ptyPath()); }, 60000));
    sim->control("silent 0");
    ASSERT_TRUE(waitUntil([&] { return count(detected) == 3; }, 30000));
    EXPECT_FALSE(s.log().lines().join('\n').contains("Error setup port"));
}

// A gateway that misbehaves once while the module is being recognised and is sane on the next
// connection: the failures count like every other link failure, the link is opened again and the
// scan goes on; the repeating error is logged once per run of failures, not per attempt.
TEST(ScanOverAFaultyGateway, FailuresDuringDetectionLeadToAReconnect) {
    QLocale::setDefault(QLocale::c());
    enum Misbehaviour { AnswersLate, CutsTheLine, SaysNotConnected };
    struct Case {
        const char* name;
        Misbehaviour how;
    } cases[] = {{"answers late", AnswersLate}, {"cuts the line", CutsTheLine}, {"says not connected", SaysNotConnected}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        session.options().EnableLogFile = true;
        session.commSetup().Address = 1;
        session.commSetup().ScanPeriod = 100;
        session.link().state().GatewayUser = "TEV-cn1";
        session.tables().SelectAll(true);
        sim::Module module(sim::ModuleOptions{}, [] { return QDateTime::currentMSecsSinceEpoch(); });
        std::atomic<int> connections{0};
        std::atomic<bool> misbehaved{false};
        using Reply = test::FakeGateway::Reply;
        test::FakeGateway gateway([&](const QByteArray& line) -> Reply {
            if (line.startsWith("USER="))
                ++connections;
            const bool first = connections.load() == 1;
            if (line.startsWith("BODY=")) {
                const QByteArray frame = line.mid(5, line.lastIndexOf("END") - 5);
                if (first && !misbehaved.exchange(true)) {
                    switch (c.how) {
                    case AnswersLate:
                        // Later than the client waits: it has given up and dropped the connection.
                        QThread::msleep(Link::kGatewayMarginMs + 600);
                        break;
                    case CutsTheLine: return {Reply::Drop, {}};
                    case SaysNotConnected: break;
                    }
                }
                if (first && misbehaved.load() && c.how == SaysNotConnected)
                    return {Reply::Line, "BODY=" + frame + "END ERROR=NotConnect "};
                return {Reply::Line, "BODY=" + frame + "END ANSWER=" + module.handleText(frame) + "END "};
            }
            // A gateway that lost its serial side says so to every line until a client comes anew.
            if (first && misbehaved.load() && c.how == SaysNotConnected && !line.startsWith("USER="))
                return {Reply::Line, "ERROR=NotConnect "};
            return test::FakeGateway::standard(line, {});
        });
        session.commSetup().Type = 1;
        session.commSetup().TCPHost = "127.0.0.1";
        session.commSetup().TCPPort = QString::number(gateway.port());
        session.scan().StartScan();
        const QStringList& lines = session.log().lines();
        EXPECT_TRUE(waitUntil([&] { return lines.contains("Detect:TEV-RF, ver=6.01, tipd=2"); }, 30000))
            << lines.join('\n').toStdString();
        EXPECT_TRUE(waitUntil([&] { return lines.contains("Senzor: 1 - učitan"); }, 15000));
        EXPECT_GE(connections.load(), 2);
        int timeoutErrors = 0;
        for (const QString& l : lines)
            timeoutErrors += l.startsWith("Error setup timeout") ? 1 : 0;
        EXPECT_LE(timeoutErrors, 2) << lines.join('\n').toStdString();
        session.scan().StopScan();
    }
}

// The simulator answers at the line's real speed; with the automatic time-outs (the answer's own
// characters) the longest answers still come back whole at the first attempt.
TEST_F(ScanTest, LongestAnswersAtTheLinesRealSpeedComeBackWhole) {
    overPty();
    s.commSetup().TimeOut = 0;
    // The simulator shares the machine: when it is scheduled late an attempt hears nothing and is
    // repeated, as on a real line. A read that ends at its window instead of at the answer's end
    // cuts every attempt (the answer always outlasts a window of its own characters), so with any
    // number of attempts the verdict still tells the two apart, whatever the load.
    constexpr uint8_t kAttempts = 20;
    s.commSetup().Retrying = kAttempts;
    // The transactions on this thread, in the operators' frame.
    struct LogHost : TransactionHost {
        EventLog& events;
        explicit LogHost(EventLog& l) : events(l) {}
        void log(const QString& line) override { events.Log(line); }
    } host(s.log());
    Transactions tx(s.link(), s.sensors(), host);
    for (const char* baud : {"57600", "19200", "9600"}) {
        SCOPED_TRACE(baud);
        s.commSetup().Baud = baud;
        s.scan().commSetupChanged();  // taken by the link with the lease below
        const int bitsPerSecond = QString(baud).toInt();
        // Each window is its answer's characters at the line's speed (8 data bits, parity, 1 stop
        // bit and the start bit: 11 bits a character; 10 without parity under Wine), nothing for
        // the request or the turn-around.
        const int bits = SimProcess::ptyParity() == "NONE" ? 10 : 11;
        const auto windowMs = [&](int chars) { return int(std::lround(chars * bits * 1000.0 / bitsPerSecond)); };
        const qsizetype before = sim->journal().size();
        QElapsedTimer t;
        {
            LinkLease lease(s.scan().engine());
            LinkFrame frame(lease, s.link());
            ASSERT_TRUE(frame.ready());
            ASSERT_TRUE(s.link().LinkTimeouts(65, 9).ok());  // the state answer, 65 characters
            EXPECT_EQ(s.link().receiveMs(), std::max(windowMs(65), int(SerialPort::kMinReceiveMs)));
            t.start();
            tx.ReadState(1);
            EXPECT_EQ(tx.LastMessage(), "Senzor: 1 - učitan");
            // Paced: the answer cannot come faster than its characters take on the line.
            EXPECT_GE(t.elapsed(), 65 * bits * 1000 / bitsPerSecond);
            ASSERT_TRUE(s.link().LinkTimeouts(93, 9).ok());  // the parameter answer, 93 characters
            EXPECT_EQ(s.link().receiveMs(), windowMs(93));
            tx.ReadParams(1);
        }
        EXPECT_TRUE(logged("Parametri: 1 - pročitan "));
        // Both read whole within the attempts, each attempt a request the module answered.
        const QStringList requests = sim->journal().mid(before);
        EXPECT_GE(requests.size(), 2);
        EXPECT_LE(requests.size(), 2 * kAttempts);
        for (const QString& l : requests)
            EXPECT_TRUE(l.contains(" answered ")) << l.toStdString();
        s.log().clear();
    }
}

TEST_F(ScanTest, OldModuleReadsConfigurationAndInputs) {
    overTcp({"--module", "08"});
    s.scan().StartScan();
    // The wood-type box starts at its third item, wood type 3.
    ASSERT_TRUE(waitLogged("Detect:TEV-08, ver=6.00, tipd=2"));
    ASSERT_TRUE(waitLogged("Conf readed"));
    ASSERT_TRUE(waitUntil([&] { return !grid(5, 1).isEmpty() && !grid(1, 1).isEmpty(); }, 15000));
    EXPECT_EQ(grid(5, 3), "");
    EXPECT_EQ(grid(1, 4), "");
    EXPECT_EQ(s.tables().measureModel().columnTitle(3), "");
    // The wood input shows the compensation temperature (parameter 108 in hundredths, shown in tenths).
    const double comp = s.params().value(19) / 100.0;
    EXPECT_NEAR(grid(5, 2).toDouble(), comp, 0.11);
    EXPECT_TRUE(waitLogged("Senzor: 5 - učitan"));
    EXPECT_EQ(grid(3, 1), "");  // slots 3 and 4 are not read
    // What the module received: every wood input carries wood type 3.
    int woodInputs = 0;
    for (const QString& l : sim->journal()) {
        if (l.contains("cmd=0x33")) {
            ++woodInputs;
            EXPECT_TRUE(l.contains("data=0003")) << l.toStdString();
        }
    }
    EXPECT_GT(woodInputs, 0);
}

TEST_F(ScanTest, WoodTypeZeroIsWrittenBackAsThree) {
    overTcp({"--wood-type", "0"});
    s.scan().StartScan();
    ASSERT_TRUE(waitLogged("Detect:TEV-RF, ver=6.01, tipd=2"));
    EXPECT_EQ(s.params().value(12), 3);
    EXPECT_EQ(s.scan().woodIndex(), 2);
    bool written = false;
    for (const QString& l : sim->journal())
        written = written || l.contains("cmd=0x52 arg=150 answered");
    EXPECT_TRUE(written);
}

TEST_F(ScanTest, SilentModuleFailsElevenTimesThenReconnectsAndRecovers) {
    overTcp({"--silent"});
    s.scan().StartScan();
    // After eleven failed identity reads the thread starts over from the connection.
    ASSERT_TRUE(waitLogged("Close: 127.0.0.1", 30000));
    EXPECT_GE(count("ID - error"), 11);
    EXPECT_EQ(count("Open: 127.0.0.1:" + QString::number(sim->port()) + " - TEV-cn1"), 1);
    ASSERT_TRUE(waitUntil([&] { return count("Open: 127.0.0.1:" + QString::number(sim->port()) + " - TEV-cn1") == 2; }, 10000));
    sim->control("silent 0");
    ASSERT_TRUE(waitLogged("Detect:TEV-RF, ver=6.01, tipd=2", 20000));
}

// The archive timer and the mail schedule ask on this thread whether the scan holds the link open
// while the communication thread opens it, closes it after the module's silence and opens it again:
// under the thread sanitizer none of it is a race.
TEST_F(ScanTest, TheTimersAskWhetherTheLinkIsHeldWhileTheThreadOpensAndClosesIt) {
    overTcp({"--silent"});
    const QString opened = "Open: 127.0.0.1:" + QString::number(sim->port()) + " - TEV-cn1";
    bool sawHeld = false;
    const auto asking = [&](const std::function<bool()>& done) {
        return waitUntil(
            [&] {
                // As often as the event loop lets this thread, in the thread's busiest moments too.
                for (int i = 0; i < 50; ++i) {
                    s.ArchivingCondition();
                    sawHeld = sawHeld || s.commSetup().Connected;
                }
                return done();
            },
            60000);
    };
    s.scan().StartScan();
    ASSERT_TRUE(asking([&] { return count(opened) == 2 && sawHeld; }));
    sim->control("silent 0");
    // A whole pass over the probes: the archive may write.
    ASSERT_TRUE(asking([&] { return s.ArchivingCondition(); }));
    stop();
    EXPECT_FALSE(s.ArchivingCondition());
}

// This thread (the user-interface thread, where the scan's results go) is held for 5 s by a slot
// that blocks: the module goes on getting the scan's requests at the scan's pace over either
// transport, and once the thread is free again it gets every slot's lines and readings, in order.
TEST_F(ScanTest, TheScanKeepsItsPaceWhileTheWindowsThreadIsBusy) {
    constexpr int kBusyMs = 5000;
    constexpr int kPeriodMs = 200;
    // A slot takes the period and p (30 ms) before it and its Ready step, and its two exchanges:
    // well under a second even on a loaded machine. A thread that waited for this one would make
    // no request at all for the 5 s.
    constexpr int kLongestGapMs = 1500;
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial line" : "gateway");
        if (serial)
            overPty();
        else
            overTcp();
        s.commSetup().ScanPeriod = kPeriodMs;
        s.log().clear();
        s.scan().StartScan();
        ASSERT_TRUE(waitLogged("Sonda: 14 - učitan"));
        ASSERT_TRUE(waitUntil([&] { return count("Senzor: 1 - učitan") + count("Senzor: 2 - učitan") > 0; }, 15000));
        QDateTime from, to;
        bool ran = false;
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                from = QDateTime::currentDateTime();
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusyMs));
                to = QDateTime::currentDateTime();
                ran = true;
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return ran; }, kBusyMs + 10000));
        // The state reads the module answered while this thread was held.
        QList<QDateTime> reads;
        for (const QString& l : sim->journal()) {
            const QDateTime at = QDateTime::fromString(l.section(' ', 0, 0), Qt::ISODateWithMs);
            if (at >= from && at <= to && l.contains("cmd=0x70") && l.contains(" answered "))
                reads << at;
        }
        ASSERT_GE(reads.size(), kBusyMs / kLongestGapMs) << sim->journal().join('\n').toStdString();
        QDateTime last = from;
        for (const QDateTime& at : reads) {
            EXPECT_LE(last.msecsTo(at), kLongestGapMs) << at.toString(Qt::ISODateWithMs).toStdString();
            last = at;
        }
        EXPECT_LE(last.msecsTo(to), kLongestGapMs);
        // What the thread posted meanwhile arrives: a line for each slot read, the grid filled.
        QCoreApplication::processEvents();
        int slotLines = 0;
        for (const QString& l : s.log().lines())
            slotLines += l.startsWith("Senzor: ") && l.endsWith(" - učitan") ? 1 : 0;
        EXPECT_GE(slotLines, reads.size());
        EXPECT_FALSE(grid(1, 1).isEmpty());
        ASSERT_NO_FATAL_FAILURE(stop());
        expectNoOverlap();
    }
}

// Settings handed to the scan while it holds the link take effect at its next step, but the line
// in use stays until the link is set up anew: here the gateway's module goes silent, the scan
// starts over from the connection and opens the serial line it was given meanwhile.
TEST_F(ScanTest, ANewTransportIsTakenWhenTheLinkIsSetUpAnew) {
    overTcp();
    SimProcess serial({}, true);
    ASSERT_TRUE(serial.ok());
    s.scan().StartScan();
    ASSERT_TRUE(waitLogged("Sonda: 14 - učitan"));
    s.commSetup().Type = 0;
    s.commSetup().COMPort = serial.ptyPath();
    s.commSetup().Parity = SimProcess::ptyParity();
    s.commSetup().TimeOut = 150;
    s.scan().commSetupChanged();
    // Still the gateway's: the serial line hears nothing.
    const qsizetype before = sim->journal().size();
    ASSERT_TRUE(waitUntil([&] { return sim->journal().size() >= before + 6; }, 15000));
    EXPECT_TRUE(serial.journal().isEmpty());
    EXPECT_FALSE(logged("Open: " + serial.ptyPath()));
    sim->control("silent 1");
    ASSERT_TRUE(waitLogged("Close: 127.0.0.1", 60000));
    ASSERT_TRUE(waitLogged("Open: " + serial.ptyPath(), 15000));
    ASSERT_TRUE(waitUntil([&] { return count("Detect:TEV-RF, ver=6.01, tipd=2") == 2; }, 30000));
    EXPECT_FALSE(serial.journal().isEmpty());
    stop();
    for (const QString& l : serial.journal())
        EXPECT_TRUE(l.endsWith("pending=0")) << l.toStdString();
    expectNoOverlap();
}

TEST_F(ScanTest, AOneShotReadWhileScanningPausesAndResumes) {
    overTcp();
    s.scan().StartScan();
    ASSERT_TRUE(waitLogged("Senzor: 2 - učitan", 20000));
    run(s.commands().readOnce(ModuleCommands::OneShot::Values));
    EXPECT_TRUE(logged("Mereno: 42 - učitan"));
    EXPECT_TRUE(s.commSetup().Connected);  // the scan's link was reused and stays open
    EXPECT_EQ(count("Open: 127.0.0.1:" + QString::number(sim->port()) + " - TEV-cn1"), 1);
    const int before = count("Senzor: 5 - učitan") + count("Senzor: 6 - učitan");
    ASSERT_TRUE(waitUntil([&] { return count("Senzor: 5 - učitan") + count("Senzor: 6 - učitan") > before; }, 20000));
    stop();
    expectNoOverlap();
}

TEST_F(ScanTest, OneShotReadWithTheScanStoppedOpensAndClosesTheLink) {
    overTcp();
    run(s.commands().readOnce(ModuleCommands::OneShot::States));
    EXPECT_TRUE(logged("Senzor: 42 - učitan"));
    EXPECT_FALSE(s.link().client().isConnected());
    EXPECT_EQ(s.tables().sensorModel().cell(4, 1), "Drvo");
    run(s.commands().clearHeap());
    EXPECT_TRUE(logged("Heap clear"));
    EXPECT_EQ(s.tables().sensorModel().cell(4, 1), "");
}

// One step at a time on this thread: a slot that does not answer counts twice.
TEST_F(ScanTest, ASlotTimeOutCountsTwice) {
    overTcp();
    ASSERT_NO_FATAL_FAILURE(prepareStepOfSlot3());
    CommEngine& e = s.scan().engine();
    sim->control("silent 1");
    e.step();
    QCoreApplication::processEvents();  // what the step posted
    EXPECT_EQ(e.ScanSlot.load(), 3);
    EXPECT_EQ(e.ErrorCount.load(), 2);
    EXPECT_EQ(s.sensors().Values(3).ValState, 2);
    EXPECT_EQ(grid(3, 1), "out");
    EXPECT_EQ(e.PollState.load(), Ready);
    s.link().LinkClose();
    s.link().settings().Connected = false;
}

// The pauses of a slot are the ones the scan's timing asks for and no more: p (the period / 10, at
// least 30) before the slot's step, the period and 10..19 ms after it, p before the idle step that
// follows; the pause after an action is slept with the next step's own, as one.
TEST_F(ScanTest, ASlotSleepsItsPausesOnceEach) {
    overTcp();
    struct Case {
        int period;
        int p;
    };
    for (const Case c : {Case{0, 30}, Case{200, 30}, Case{2000, 200}}) {
        SCOPED_TRACE(c.period);
        s.commSetup().ScanPeriod = uint16_t(c.period);
        ASSERT_NO_FATAL_FAILURE(prepareStepOfSlot3());
        CommEngine& e = s.scan().engine();
        std::vector<int> asked;
        e.setSleeper([&](int ms) {
            asked.push_back(ms);
            return true;
        });
        e.step();  // the slot
        QCoreApplication::processEvents();
        ASSERT_EQ(e.PollState.load(), Ready);
        EXPECT_TRUE(logged("Mereno: 3 - učitan"));
        e.step();  // the idle point
        ASSERT_EQ(e.PollState.load(), ScanRF);
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0], c.p);
        const int after = asked[1] - c.p - c.period;
        EXPECT_GE(after, 10);
        EXPECT_LE(after, 19);
        e.setSleeper(nullptr);
        s.link().LinkClose();
        s.link().settings().Connected = false;
    }
}

// An operator action asks for the link while the thread is inside a step whose module is slow to
// answer: it gets the link only once the step is over, and the scan goes on after it.
TEST_F(ScanTest, AnActionWaitsUntilTheThreadLeavesItsStep) {
    sim::Module module(sim::ModuleOptions{}, [] { return QDateTime::currentMSecsSinceEpoch(); });
    std::atomic<bool> asked{false}, release{false}, answered{false};
    test::FakeGateway gateway([&](const QByteArray& line) {
        if (!line.startsWith("BODY="))
            return test::FakeGateway::standard(line, {});
        asked = true;
        while (!release.load())  // the module is slow to answer
            QThread::msleep(5);
        const QByteArray frame = line.mid(5, line.lastIndexOf("END") - 5);
        answered = true;
        return test::FakeGateway::Reply{test::FakeGateway::Reply::Line,
                                        "BODY=" + frame + "END ANSWER=" + module.handleText(frame) + "END "};
    });
    s.commSetup().Type = 1;
    s.commSetup().TCPHost = "127.0.0.1";
    s.commSetup().TCPPort = QString::number(gateway.port());
    s.commSetup().TimeOut = 1000;
    ASSERT_NO_FATAL_FAILURE(prepareStepOfSlot3());
    CommEngine& e = s.scan().engine();
    std::atomic<bool> stepDone{false};
    std::thread stepper([&] {
        e.step();
        stepDone = true;
    });
    ASSERT_TRUE(waitUntil([&] { return asked.load(); }, 10000));  // the thread is inside its step
    std::atomic<bool> leased{false};
    bool answeredWhenLeased = false;
    std::thread action([&] {
        const LinkLease lease(e);
        answeredWhenLeased = answered.load();
        leased = true;
    });
    ASSERT_TRUE(waitUntil([&] { return e.PollRequest.load() == RequestPause; }, 10000));
    QThread::msleep(50);
    EXPECT_FALSE(leased.load());
    release = true;
    action.join();
    EXPECT_TRUE(waitUntil([&] { return stepDone.load(); }, 10000));
    stepper.join();
    EXPECT_TRUE(answeredWhenLeased);
    EXPECT_EQ(e.PollRequest.load(), RequestScan);  // the lease's end lets the scan go on
    s.link().LinkClose();
    s.link().settings().Connected = false;
}

TEST_F(ScanTest, NoSelectedSlotMeansNoTransaction) {
    overTcp({"--probes", "0"});
    // A slot in no one's use is still scanned when it is selected: here none is.
    s.tables().SelectAll(false);
    // The scan's pauses, counted and then slept as usual (the count outlives a case that ends early).
    auto steps = std::make_shared<std::atomic<int>>(0);
    s.scan().engine().setSleeper([steps](int ms) {
        ++*steps;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    });
    s.scan().StartScan();
    ASSERT_TRUE(waitLogged("Detect:TEV-RF, ver=6.01, tipd=2"));
    ASSERT_TRUE(waitLogged("Sonda: 14 - učitan"));
    const int requests = sim->journal().size();
    // Several steps of the scan, however long they take.
    constexpr int kSteps = 6;
    const int stepsThen = steps->load();
    ASSERT_TRUE(waitUntil([&] { return steps->load() >= stepsThen + kSteps; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(sim->journal().size(), requests) << sim->journal().mid(requests).join('\n').toStdString();
    stop();
}

TEST(CountLinkFailure, RunsOfElevenSetThenRestart) {
    TCommSetup setup;
    Link link(setup);
    TFSensor sensors;
    ModuleParamStore params;
    TransactionHost host;
    Transactions tx(link, sensors, host);
    struct NullUi : EngineUi {
        void logLine(const QString&) override {}
        void setLinkPhase(LinkPhase) override {}
        void setModuleLabel(const QString&) override {}
        void setParamMenuEnabled(bool) override {}
        void moduleDetected(bool) override {}
        void setWoodTypeIndex(int) override {}
        void refreshSensorRow(int) override {}
        void slotRead(int, const TSlotReading&, bool) override {}
        void showProbeRow(int) override {}
        void scanStopped(bool) override {}
    } ui;
    QueuedCalls call;
    CommEngine e(link, tx, sensors, params, ui, call);
    e.PollState = ScanRF;
    link.state().Status = StatusNoAnswer;
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(e.CountLinkFailure());
    EXPECT_TRUE(e.CountLinkFailure());  // the first run sets the flag
    EXPECT_TRUE(e.CommFailure.load());
    EXPECT_EQ(e.PollState.load(), ScanRF);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(e.CountLinkFailure());
    EXPECT_TRUE(e.CountLinkFailure());  // the second restarts the connection
    EXPECT_EQ(e.PollState.load(), Idle);
    link.state().Status = StatusCheckByte;
    EXPECT_FALSE(e.CountLinkFailure());
    EXPECT_FALSE(e.CommFailure.load());
    EXPECT_EQ(e.ErrorCount.load(), 0);
}

} // namespace
} // namespace tev
