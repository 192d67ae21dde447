#include "link/link_control.h"
#include "link/link_status.h"
#include "protocol/transactions.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

namespace tev {
namespace {

using test::SimProcess;

// Records what the transactions report; Esc is "pressed" after a given number of loop steps.
class RecordingHost : public TransactionHost {
public:
    QStringList lines;
    int tx = 0, rx = 0, steps = 0;
    // A negative value means Esc is never pressed. With 6, escPressed turns true once six steps
    // are counted and stays true.
    int escAfterSteps = -1;
    void log(const QString& line) override { lines << line; }
    void markTx() override { ++tx; }
    void markRx() override { ++rx; }
    bool escPressed() override { return escAfterSteps >= 0 && steps >= escAfterSteps; }
    void progressStep() override { ++steps; }
    void sleepMs(int) override {}
};

class TransactionsTest : public ::testing::Test {
protected:
    TCommSetup setup;
    Link link{setup};
    TFSensor sensors;
    RecordingHost host;
    Transactions t{link, sensors, host};
    std::unique_ptr<SimProcess> sim;

    void SetUp() override { setup.Address = 1; }  // the simulator answers 0xA1

    void startGateway(QStringList simArgs = {}) {
        sim = std::make_unique<SimProcess>(simArgs);
        ASSERT_TRUE(sim->ok());
        setup.Type = 1;
        setup.TCPHost = "127.0.0.1";
        setup.TCPPort = QString::number(sim->port());
        link.state().GatewayUser = "TEV-cn1";
        ASSERT_TRUE(link.LinkOpen().ok()) << link.state().Message.toStdString();
        ASSERT_TRUE(link.LinkSetup().ok());
    }
    void startSerial(QStringList simArgs = {}) {
        sim = std::make_unique<SimProcess>(simArgs, true);
        ASSERT_TRUE(sim->ok());
        setup.Type = 0;
        setup.COMPort = sim->ptyPath();
        setup.Parity = SimProcess::ptyParity();
        setup.TimeOut = 150;  // generous: sanitizer builds on a loaded machine answer slowly
        ASSERT_TRUE(link.LinkOpen().ok()) << link.state().Message.toStdString();
        ASSERT_TRUE(link.LinkSetup().ok());
    }
    int journalCount(const QString& cmd) const {
        int n = 0;
        for (const QString& l : sim->journal())
            if (l.contains(cmd))
                ++n;
        return n;
    }
};

// Every command round-trips into the store, over both transports.
void roundTrip(TransactionsTest& f, Transactions& t, TFSensor& sensors, RecordingHost& host, Link& link) {
    link.LinkTimeouts(65, 9);
    t.ReadState(1);
    EXPECT_EQ(t.LastMessage(), "Senzor: 1 - učitan");
    EXPECT_EQ(sensors.State(1).Present, 1);
    EXPECT_EQ(sensors.State(1).Kind, KindEmc);
    EXPECT_EQ(sensors.State(1).SN, (std::array<uint8_t, 4>{10, 21, 1, 33}));
    link.LinkTimeouts(33, 9);
    t.ReadValues(5);
    EXPECT_EQ(t.LastMessage(), "Mereno: 5 - učitan");
    EXPECT_EQ(sensors.Values(5).ValState, 1);
    EXPECT_GT(sensors.Values(5).Val1, 800);  // wood moisture in hundredths
    EXPECT_TRUE(sensors.Values(5).Val1Ready);

    link.LinkTimeouts(17, 9);
    t.ReadProbe(5);
    EXPECT_EQ(t.LastMessage(), "Sonda: 5 - učitan");
    EXPECT_EQ(sensors.ProbeText(5), "10 25 5 16");
    // The module keeps a kind it knows: the stored address is the echo, not what was sent.
    link.LinkTimeouts(17, 17);
    t.WriteProbe(5, {1, 2, 3, 99});
    EXPECT_EQ(host.lines.last(), "Sonda: 5 - postavljen");
    EXPECT_EQ(sensors.ProbeText(5), "1 2 3 16");

    link.LinkTimeouts(93, 9);
    t.ReadParams(2);
    EXPECT_EQ(host.lines.last(), "Parametri: 2 - pročitan ");
    EXPECT_EQ(sensors.Params(2)[0], 0x0A05);
    // WriteParams sends what the store holds. The local copy is zeroed after the write, so the
    // 4321 found at the end can only have come back from the module.
    sensors.Params(2)[20] = 4321;
    t.WriteParams(2);
    EXPECT_EQ(host.lines.last(), "Parametri: 2 - upisan ");
    sensors.Params(2)[20] = 0;
    link.LinkTimeouts(93, 9);
    t.ReadParams(2);
    EXPECT_EQ(sensors.Params(2)[20], 4321);

    t.RequestParamReload(3);
    EXPECT_EQ(host.lines.last(), "Parametri: 3 - reload pokrenut");
    // Starts at 0 so that 0x80 must come from the answer; the reload of slot 3 has to be requested
    // first.
    uint8_t state = 0, detail = 0;
    ASSERT_TRUE(t.ReadJobStatus(3, state, detail));
    EXPECT_EQ(state, 0x80);  // waiting
    t.RequestParamRewrite(4);
    EXPECT_EQ(host.lines.last(), "Parametri: 4 - rewrite pokrenut");

    link.LinkTimeouts(13, 9);
    int16_t value = 0;
    uint8_t err = 9;
    ASSERT_TRUE(t.ReadModuleParam(0, 0, value, err));
    EXPECT_EQ(value, 22);
    ASSERT_TRUE(t.ReadModuleParam(CmdReadModuleParam, 1, value, err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(value, 601);
    // A refused read still returns true, since an answer came: the refusal shows in err, and value
    // keeps its 77.
    value = 77;
    EXPECT_TRUE(t.ReadModuleParam(CmdReadModuleParam, 200, value, err));  // no such parameter
    EXPECT_EQ(err, 2);
    EXPECT_EQ(value, 77);
    link.LinkTimeouts(13, 13);
    EXPECT_TRUE(t.WriteModuleParam(CmdWriteModuleParam, 150, 2, err));
    // Unlike the read above, a refused write returns false, with the reason in err.
    EXPECT_FALSE(t.WriteModuleParam(CmdWriteModuleParam, 150, 9, err));
    EXPECT_EQ(err, 2);
    EXPECT_FALSE(t.WriteModuleParam(CmdWriteModuleParam, 1, 700, err));
    EXPECT_EQ(err, 5);

    // Comes last because it wipes what the earlier steps relied on: sensor 1 was present at the
    // start and is gone in the read that follows.
    EXPECT_TRUE(t.ClearHeap());
    EXPECT_EQ(host.lines.last(), "Heap clear");
    link.LinkTimeouts(65, 9);
    t.ReadState(1);
    EXPECT_EQ(sensors.State(1).Present, 0);  // the module forgot its table
    // Every answer came (the results above); a simulator starved of CPU can make the program send
    // a request again after its window, never answer one it did not send.
    EXPECT_GE(host.tx, host.rx);
    (void)f;
}

TEST_F(TransactionsTest, EveryCommandOverTheGateway) {
    startGateway();
    roundTrip(*this, t, sensors, host, link);
    for (const QString& l : sim->journal())
        EXPECT_TRUE(l.endsWith("pending=0")) << l.toStdString();
}

TEST_F(TransactionsTest, EveryCommandOverASerialLine) {
    startSerial();
    roundTrip(*this, t, sensors, host, link);
}

// Without an answer each attempt logs its own line, so Retrying = 3 gives three.
TEST_F(TransactionsTest, SilentModuleOverSerialMakesEveryAttempt) {
    startSerial({"--silent"});
    setup.Retrying = 3;
    link.LinkTimeouts(93, 9);
    t.ReadParams(1);
    EXPECT_EQ(host.lines, QStringList(3, "Parametri: 1 -  out "));
    link.LinkTimeouts(65, 9);
    t.ReadState(2);
    EXPECT_EQ(t.LastMessage(), "Senzor: 2 -  out ");
    EXPECT_EQ(link.state().Status, StatusNoAnswer);
    // The journal's arg counts from zero: sensor 2 is arg=1.
    EXPECT_EQ(journalCount("cmd=0x70 arg=1 silent"), 3);
    EXPECT_EQ(host.rx, 0);
}

// One attempt is the minimum, whatever the setting.
TEST_F(TransactionsTest, AStoredRetryingOfZeroStillMakesOneAttempt) {
    startSerial({"--silent"});
    setup.Retrying = 0;
    link.LinkTimeouts(93, 9);
    t.ReadParams(1);
    EXPECT_EQ(host.lines.size(), 1);
}

TEST_F(TransactionsTest, OverTheGatewayOneAttempt) {
    startGateway({"--silent"});
    setup.Retrying = 3;
    link.LinkSetup();
    ASSERT_TRUE(link.LinkTimeouts(93, 9).ok());
    t.ReadParams(1);
    EXPECT_EQ(host.lines, QStringList{"Parametri: 1 -  out "});
}

// Only silence is retried. An error answer is final, so the journal holds one request despite
// Retrying = 3, and the store keeps Present at 0.
TEST_F(TransactionsTest, AProtocolErrorEndsTheTransactionAtOnce) {
    startSerial({"--module", "08"});
    setup.Retrying = 3;
    link.LinkTimeouts(65, 9);
    t.ReadState(1);
    EXPECT_EQ(t.LastMessage(), "Senzor: 1 -  error protocol : unknown command");
    EXPECT_EQ(link.state().Status, StatusProtocolError);
    EXPECT_EQ(journalCount("cmd=0x70"), 1);
    EXPECT_EQ(sensors.State(1).Present, 0);
}

TEST_F(TransactionsTest, EscBeforeSlotSevenStopsTheLoop) {
    startGateway();
    // Esc is checked before each slot and a step is counted after it: slot 6 starts with 5 steps
    // and runs, slot 7 finds 6 and stops. That makes six result lines plus the ESCAPE line.
    host.escAfterSteps = 6;
    t.ReadAllStates();
    ASSERT_EQ(host.lines.size(), 7);
    EXPECT_EQ(host.lines[5], "Senzor: 6 - učitan");
    EXPECT_EQ(host.lines[6], " ESCAPE ");
    EXPECT_EQ(journalCount("cmd=0x70"), 6);
}

TEST_F(TransactionsTest, LoopsCoverTheirSlots) {
    startGateway();
    t.ReadAllProbes();
    EXPECT_EQ(host.lines.size(), 14);
    EXPECT_EQ(sensors.ProbeText(14), "10 34 14 16");
    host.lines.clear();
    sensors.Probes(2).Address = {7, 7, 7, 33};
    t.WriteAllProbes(QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    EXPECT_EQ(host.lines.size(), 14);
    EXPECT_EQ(host.lines[1], "Sonda: 2 - postavljen");
    host.lines.clear();
    t.ReadAllValues();
    EXPECT_EQ(host.lines.size(), 42);
    EXPECT_EQ(host.lines[41], "Mereno: 42 - učitan");
}

} // namespace
} // namespace tev
