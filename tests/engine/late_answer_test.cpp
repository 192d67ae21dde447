// A module that answers too late for the window it was asked in: its answer reaches the window of
// the next request (a slow line; a gateway relaying it with the next request's line). The
// simulator's "late CMD ARG" fault does exactly that, over the gateway and over a pseudo-terminal.
// Whatever arrives, nothing may be stored under a request it does not answer, and what is then
// written into the module must be what was read for that slot.
#include "session/session.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <array>

namespace tev {
namespace {

using test::SimProcess;
using test::waitUntil;

enum class Line { Gateway, SerialLine };
const Line kLines[] = {Line::Gateway, Line::SerialLine};
const char* lineName(Line t) { return t == Line::Gateway ? "gateway" : "serial line"; }

// The address the simulator gives the probe of slot n (ten air and wood probes from slot 1).
std::array<uint8_t, 4> simProbe(int n) { return {10, uint8_t(20 + n), uint8_t(n), uint8_t(n <= 4 ? 33 : 16)}; }
QString hexOf(const std::array<uint8_t, 4>& a) {
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(a.data()), 4).toHex());
}

class LateAnswerTest : public ::testing::Test {
protected:
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Session> s;

    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { close(); }
    void close() {
        if (s && s->scan().running())
            s->scan().StopScan();
        s.reset();
        sim.reset();
    }

    void open(Line t, QStringList simArgs = {}) {
        close();
        sim = std::make_unique<SimProcess>(simArgs, t == Line::SerialLine);
        ASSERT_TRUE(sim->ok());
        s = std::make_unique<Session>();
        s->options().EnableLogFile = true;
        s->commSetup().Address = 1;
        s->commSetup().ScanPeriod = 100;
        s->link().state().GatewayUser = "TEV-cn1";
        s->tables().SelectAll(true);
        if (t == Line::Gateway) {
            s->commSetup().Type = 1;
            s->commSetup().TCPHost = "127.0.0.1";
            s->commSetup().TCPPort = QString::number(sim->port());
        } else {
            s->commSetup().Type = 0;
            s->commSetup().COMPort = sim->ptyPath();
            s->commSetup().Parity = SimProcess::ptyParity();
            s->commSetup().TimeOut = 150;  // generous: sanitizer builds on a loaded machine answer slowly
        }
    }
    void run(bool started) {
        ASSERT_TRUE(started);
        ASSERT_TRUE(waitUntil([&] { return !s->commands().busy(); }, 60000));
    }
    int logCount(const QString& head) const {
        int n = 0;
        for (const QString& l : s->log().lines())
            n += l.startsWith(head) ? 1 : 0;
        return n;
    }
    bool waitLogged(const QString& line) {
        return waitUntil([&] { return s->log().lines().contains(line); }, 30000);
    }
    // The drop of a late answer is told once in a run, however many follow.
    void expectOneDropLine() const {
        EXPECT_EQ(logCount(QStringLiteral("Zahtev cmd=0x")), 1);
        EXPECT_GE(s->link().strayAnswers(), 1);
    }
    TSensorState state(int n) { return s->sensors().withLock([n](const TFSensor& f) { return f.State(n); }); }
    TSensorValues values(int n) { return s->sensors().withLock([n](const TFSensor& f) { return f.Values(n); }); }
    std::array<uint8_t, 4> probe(int n) {
        return s->sensors().withLock([n](const TFSensor& f) { return f.Probes(n).Address; });
    }
};

// Slot 2's probe answers come late: slot 3's read window holds slot 2's address first. The list
// keeps each slot's own address, and "Pošalji" writes each slot what was read for it (journal).
TEST_F(LateAnswerTest, TheProbeListAndItsWriteKeepEachSlotsOwnAddress) {
    for (const Line t : kLines) {
        SCOPED_TRACE(lineName(t));
        open(t);
        sim->control("late 0x72 1");
        run(s->commands().readAllProbes());
        for (int n = 1; n <= kProbeSlots; ++n)
            EXPECT_EQ(probe(n), simProbe(n)) << "slot " << n;
        sim->control("late off");
        const qsizetype from = sim->journal().size();
        run(s->commands().writeAllProbes(QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
        const QStringList written = sim->journal().mid(from);
        for (int n = 1; n <= kProbeSlots; ++n) {
            const QString request = QStringLiteral("cmd=0x73 arg=%1 ").arg(n - 1);
            for (const QString& l : written) {
                if (l.contains(request)) {
                    EXPECT_TRUE(l.contains(QStringLiteral(" data=") + hexOf(simProbe(n)))) << l.toStdString();
                }
            }
            EXPECT_EQ(written.filter(request).size(), 1) << "slot " << n;
        }
        expectOneDropLine();
    }
}

// The menu reads: a late state answer of slot 3 reaches slot 4's state read, a late values answer
// of slot 4 (an air probe) reaches slot 5's (a wood probe). Each slot keeps its own block.
TEST_F(LateAnswerTest, MenuReadsStoreEachBlockUnderItsOwnSlot) {
    for (const Line t : kLines) {
        SCOPED_TRACE(lineName(t));
        open(t);
        sim->control("late 0x70 2");
        run(s->commands().readOnce(ModuleCommands::OneShot::States));
        for (int n : {3, 4, 5}) {
            EXPECT_EQ(state(n).Kind, simProbe(n)[3]) << "slot " << n;
            EXPECT_EQ(state(n).SN, simProbe(n)) << "slot " << n;
        }
        sim->control("late off");
        sim->control("late 0x71 3");
        run(s->commands().readOnce(ModuleCommands::OneShot::Values));
        // An air probe reports its EMC as a second value, a wood probe none.
        EXPECT_EQ(values(4).Val2Ready, 1);
        EXPECT_EQ(values(5).Val2Ready, 0);
        EXPECT_EQ(values(5).Val2, 0);
        EXPECT_GT(values(5).Val1, 5000);  // wood moisture above 50 % at the run's start
        expectOneDropLine();
    }
}

// The scan: slot 3's values answer comes late into the state read of slot 4; the values block must
// not be taken for slot 4's state.
TEST_F(LateAnswerTest, TheScanTakesNoValuesBlockForAState) {
    for (const Line t : kLines) {
        SCOPED_TRACE(lineName(t));
        open(t);
        sim->control("late 0x71 2");
        s->scan().StartScan();
        ASSERT_TRUE(waitLogged(QStringLiteral("Mereno: 4 - učitan")));
        s->scan().StopScan();
        EXPECT_EQ(state(4).Kind, KindEmc);
        EXPECT_EQ(state(4).SN, simProbe(4));
        EXPECT_EQ(state(4).Present, 1);
        expectOneDropLine();
    }
}

// The 08 module: the first input of air probe 1 answers late into the read of the second; the two
// values must not swap.
TEST_F(LateAnswerTest, The08InputsKeepTheirOwnValues) {
    for (const Line t : kLines) {
        SCOPED_TRACE(lineName(t));
        open(t, {"--module", "08"});
        sim->control("late 0x22 0");
        s->scan().StartScan();
        ASSERT_TRUE(waitLogged(QStringLiteral("Conf readed")));
        ASSERT_TRUE(waitLogged(QStringLiteral("Senzor: 2 - učitan")));
        s->scan().StopScan();
        // Input 1 is the air temperature (about 40 °C at the run's start, in tenths after the
        // scan's division); input 0, the EMC, is about 60 %.
        const int second = values(1).Val2;
        EXPECT_GT(second, 380);
        EXPECT_LT(second, 450);
        expectOneDropLine();
    }
}

} // namespace
} // namespace tev
