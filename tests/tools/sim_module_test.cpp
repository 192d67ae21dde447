/*
 * Tests the simulated module through encoded request and reply text, on a clock that the tests
 * move by hand. SimFixture gives the module a callback that returns `now`, so adding milliseconds
 * to `now` is all it takes to let time pass. ask() encodes a request, hands it to the module and
 * decodes the reply. The tests then look at Data[0], which holds the command or a refusal code,
 * and at the value from Data[2] on, high byte first when it has two bytes.
 */
#include "link/link_status.h"
#include "protocol/transactions.h"
#include "sim_module.h"

#include <gtest/gtest.h>

namespace tev {
namespace {

using sim::Module;
using sim::ModuleOptions;
using sim::Outcome;

struct SimFixture {
    // Declared before `m`, so it has its value before the module is built with a callback that
    // reads it. That callback holds `this`, so a fixture must stay where it was built.
    qint64 now = 1'000'000;
    Module m;
    explicit SimFixture(ModuleOptions o = {}) : m(o, [this] { return now; }) {}
    // One request through the wire text, as the configurator would send it.
    TFrameBuffer ask(TFrameBuffer req, bool redirect = false, Outcome* outcome = nullptr) {
        const FrameAddressing a{0xA1, redirect, 0x41};
        const QByteArray reply = m.handleText(EncodeFrame(req, a), outcome);
        TFrameBuffer out;
        EXPECT_EQ(DecodeAnswer(reply, a, out), StatusOk);
        return out;
    }
};

TEST(SimModule, AnswersOnlyItsOwnAddress) {
    SimFixture f;
    Outcome o;
    // The fixture's module answers to 0xA1; the same request sent to 0xA2 gets no text back at
    // all, not a refusal.
    EXPECT_TRUE(f.m.handleText(EncodeFrame(BuildRequest(0x70, 0), {0xA2, false, 0x41}), &o).isEmpty());
    EXPECT_EQ(o, Outcome::NotForUs);
    EXPECT_EQ(f.ask(BuildRequest(0x70, 0)).Data[2], 1);  // present
    EXPECT_EQ(f.ask(BuildRequest(0x70, 0), true).Data[2], 1);  // through the redirector too
}

TEST(SimModule, ParametersAndTheirLimits) {
    SimFixture f;
    TFrameBuffer a = f.ask(BuildRequest(CmdReadModuleParam, 150));
    EXPECT_EQ((a.Data[2] << 8) | a.Data[3], 3);
    // Each refusal has its own code in Data[0]: 0xB2 for the value 9 in parameter 150, 0xB5 for
    // 700 in parameter 1, 0xB1 for the command 0x66. An accepted write returns its own command
    // instead.
    EXPECT_EQ(f.ask(BuildRequestWord(CmdWriteModuleParam, 150, 9)).Data[0], 0xB2);
    EXPECT_EQ(f.ask(BuildRequestWord(CmdWriteModuleParam, 1, 700)).Data[0], 0xB5);
    EXPECT_EQ(f.ask(BuildRequest(0x66, 0)).Data[0], 0xB1);
    a = f.ask(BuildRequestWord(CmdWriteModuleParam, 150, 1));
    EXPECT_EQ(a.Data[0], CmdWriteModuleParam);
    EXPECT_EQ(f.m.param(150), 1);
}

TEST(SimModule, BackgroundRequestGoesWaitingRunningDone) {
    SimFixture f(ModuleOptions{.jobSeconds = 8});
    f.ask(BuildRequest(CmdParamReload, 2));
    // The status is asked for 0, 3, 6 and 9 s after the request. The job of 8 s is thus still
    // running at 6 s (0xC0) and done at 9 s (0x40).
    const uint8_t expected[] = {0x80, 0xC0, 0xC0, 0x40};
    for (uint8_t e : expected) {
        EXPECT_EQ(f.ask(BuildRequest(CmdJobStatus, 2)).Data[2], e);
        f.now += 3000;
    }
    f.ask(BuildRequest(CmdParamRewrite, 2));
    EXPECT_EQ(f.ask(BuildRequest(CmdJobStatus, 2)).Data[2], 0x20);
}

TEST(SimModule, OldModuleHasInputsAndConfigurationWords) {
    SimFixture f(ModuleOptions{.rf = false});
    TFrameBuffer a = f.ask(BuildRequest(CmdReadModuleParam, 1));
    EXPECT_EQ((a.Data[2] << 8) | a.Data[3], 600);
    a = f.ask(BuildRequest(CmdReadConfig, 1));
    EXPECT_EQ((a.Data[2] << 8) | a.Data[3], 0xFF00);
    a = f.ask(BuildRequestWord(CmdReadWoodInput, 0, 3));
    const int mc = (a.Data[2] << 8) | a.Data[3];
    EXPECT_GT(mc, 5000);  // a fresh load of wood is wet
    EXPECT_EQ(f.ask(BuildRequest(0x70, 0)).Data[0], 0xB1);
}

TEST(SimModule, TheDryingRunDries) {
    SimFixture f(ModuleOptions{.speed = 3600});
    const double wet = f.m.woodMoisture(1), cool = f.m.airTemperature();
    // 8 * 24 * 1000 ms is 192 s on the test's clock; at 3600 times the speed that makes 192 hours.
    f.now += 8LL * 24 * 1000;  // eight days at one hour a second
    EXPECT_LT(f.m.woodMoisture(1), wet - 30);
    EXPECT_LT(f.m.woodMoisture(1), 15);
    EXPECT_GT(f.m.airTemperature(), cool + 30);
    EXPECT_LT(f.m.emc(), 12);
}

TEST(SimModule, ClearedTableComesBackAfterAWhile) {
    SimFixture f;
    EXPECT_EQ(f.ask(BuildRequest(CmdClearTable, 1)).Data[0], CmdClearTable);
    EXPECT_EQ(f.ask(BuildRequest(0x70, 0)).Data[2], 0);
    // The table has to read as empty at once and be back no later than 6 s after the clearing.
    f.now += 6000;
    EXPECT_EQ(f.ask(BuildRequest(0x70, 0)).Data[2], 1);
}

TEST(SimModule, AProbeOutOfReachSaysSoInStateAndValuesUntilItIsBack) {
    SimFixture f;
    // setOut() counts probes from 1 and the requests count from 0, so probe 14 is asked for as 13,
    // and 12 is its neighbour.
    f.m.setOut(14, true);
    for (uint8_t cmd : {uint8_t(0x70), uint8_t(0x71)}) {
        EXPECT_EQ(f.ask(BuildRequest(cmd, 13)).Data[2], 2) << int(cmd);
        EXPECT_EQ(f.ask(BuildRequest(cmd, 12)).Data[2], 1) << int(cmd);  // the others go on
    }
    f.m.setOut(14, false);
    EXPECT_EQ(f.ask(BuildRequest(0x71, 13)).Data[2], 1);
}

} // namespace
} // namespace tev
