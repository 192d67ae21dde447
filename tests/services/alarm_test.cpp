#include "base/clock.h"
#include "base/ini_file.h"
#include "protocol/frame.h"
#include "protocol/transactions.h"
#include "services/alarm_engine.h"
#include "services/alarm_history.h"
#include "services/alarm_outbox.h"
#include "services/alarm_rules.h"
#include "session/alarm_hub.h"
#include "session/drying_batch.h"
#include "session/drying_estimates.h"
#include "session/session.h"
#include "sim_module.h"
#include "support/drying_run.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>

namespace tev {
namespace {

struct Recorder {
    QList<AlarmChange> all;
    explicit Recorder(AlarmEngine& e) {
        QObject::connect(&e, &AlarmEngine::alarmChanged, [this](const AlarmChange& c) { all << c; });
    }
    QList<AlarmChange> of(AlarmChange::Kind k, const QString& rule) const {
        QList<AlarmChange> r;
        for (const AlarmChange& c : all)
            if (c.kind == k && c.rule == rule)
                r << c;
        return r;
    }
};

TSlotReading airReading(double emc, double temp) {
    TSlotReading r;
    r.Status = ReadingStatus::Ok;
    r.Value1 = int16_t(std::lround(emc * 10));
    r.Value1Ready = true;
    r.Value2 = int16_t(std::lround(temp * 10));
    r.Value2Ready = true;
    r.Battery = 36;
    return r;
}

TSlotReading woodReading(double moisture) {
    TSlotReading r = airReading(moisture, 24);
    return r;
}

const QDateTime kStart(QDate(2026, 12, 15), QTime(6, 0, 0));

// The air temperature of the drying run climbs from 40 towards 80 °C: a high limit of 60 °C held
// five minutes raises one alarm per air probe, once, five minutes after the crossing.
TEST(AlarmEngine, DryingRunCrossingAHighLimitRaisesOneAlarmPerProbeAfterTheHold) {
    ManualClock clock(kStart);
    AlarmEngine engine;
    AlarmRules rules;
    rules.kind[size_t(AlarmSeries::Temp)].high = 60.0;
    rules.kind[size_t(AlarmSeries::Temp)].holdMinutes = 5;
    rules.probeSilentMinutes = 0;
    engine.setRules(rules);
    Recorder rec(engine);
    DryingRun run(clock);
    run.run(engine, 12 * 60 * kMinuteMs);

    const auto raised = rec.of(AlarmChange::Kind::Raised, "high.temp");
    ASSERT_EQ(raised.size(), 4);
    // The model's crossing, 40 + 40 (1 - e^(-h/10)) + 0.3 sin(6h) = 60, by bisection near 10 ln 2;
    // the alarm comes five minutes later, within the minute the readings come at and the
    // tenth of a degree they are rounded to (a degree takes about 0.2 h there: 3 minutes in all).
    const auto temp = [](double h) { return 40 + 40 * (1 - std::exp(-h / 10)) + 0.3 * std::sin(6 * h); };
    double lo = 6, hi = 8;
    for (int i = 0; i < 60; ++i)
        (temp((lo + hi) / 2) > 60 ? hi : lo) = (lo + hi) / 2;
    const double crossingH = lo;
    for (const AlarmChange& c : raised) {
        EXPECT_TRUE(c.source.startsWith("T/EMC "));
        const double h = run.start().msecsTo(c.at) / 3.6e6;
        EXPECT_NEAR(h, crossingH + 5 / 60.0, 3 / 60.0) << c.source.toStdString();
        ASSERT_TRUE(c.value && c.limit);
        EXPECT_GT(*c.value, 60.0);
        EXPECT_EQ(*c.limit, 60.0);
    }
    EXPECT_TRUE(rec.of(AlarmChange::Kind::Cleared, "high.temp").isEmpty());
    EXPECT_EQ(engine.openAlarms().size(), 4);
}

// A value wandering about its limit: raised once after the hold, never again while it stays
// within the hysteresis, cleared once it is back by the hysteresis; a short excursion shorter
// than the hold raises nothing.
TEST(AlarmEngine, AValueWanderingAboutItsLimitRaisesOnce) {
    struct Case {
        const char* name;
        std::vector<double> values;  // one a minute
        int raised;
        int cleared;
    } cases[] = {
        {"short excursion", {59, 61, 61, 59, 61, 59}, 0, 0},
        {"held, then wandering in the hysteresis", {59, 61, 61, 61, 61, 59.8, 60.4, 59.6, 61, 59.7, 60.2}, 1, 0},
        {"held, then back by the hysteresis", {61, 61, 61, 61, 59.5, 61, 59.4}, 1, 1},
        {"back, then held again", {61, 61, 61, 61, 59, 61, 61, 61, 61}, 2, 1},
    };
    for (const Case& c : cases) {
        ManualClock clock(kStart);
        AlarmEngine engine;
        AlarmRules rules;
        rules.kind[size_t(AlarmSeries::Emc)].high = 60.0;
        rules.kind[size_t(AlarmSeries::Emc)].hysteresis = 0.5;
        rules.kind[size_t(AlarmSeries::Emc)].holdMinutes = 3;
        engine.setRules(rules);
        Recorder rec(engine);
        for (double v : c.values) {
            clock.advanceMs(kMinuteMs);
            engine.reading(2, airReading(v, 50), clock.now());
        }
        EXPECT_EQ(rec.of(AlarmChange::Kind::Raised, "high.emc").size(), c.raised) << c.name;
        EXPECT_EQ(rec.of(AlarmChange::Kind::Cleared, "high.emc").size(), c.cleared) << c.name;
    }
}

TEST(AlarmEngine, LinkLostForTheSetMinutesRaisesAndClearsOnce) {
    ManualClock clock(kStart);
    AlarmEngine engine;
    AlarmRules rules;
    rules.linkLostMinutes = 5;
    engine.setRules(rules);
    Recorder rec(engine);
    const auto tick = [&](bool scanning, bool healthy, int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.advanceMs(1000);
            engine.linkState(scanning, healthy, clock.now());
            engine.tick(clock.now());
        }
    };
    tick(true, true, 60);
    tick(true, false, 4 * 60 + 59);  // a break shorter than the rule
    tick(true, true, 10);
    EXPECT_TRUE(rec.all.isEmpty());
    const QDateTime lost = clock.now().addSecs(1);  // the first tick that finds it down
    tick(true, false, 20 * 60);
    ASSERT_EQ(rec.of(AlarmChange::Kind::Raised, "link.lost").size(), 1);
    EXPECT_EQ(lost.secsTo(rec.all[0].at), 5 * 60);
    tick(true, true, 5);
    ASSERT_EQ(rec.of(AlarmChange::Kind::Cleared, "link.lost").size(), 1);
    // The operator stopping the scan is not a lost link.
    tick(false, false, 30 * 60);
    EXPECT_EQ(rec.all.size(), 2);
}

TEST(AlarmEngine, AcknowledgeIsRecordedWithWhoAndWhenAndOnlyOnce) {
    QTemporaryDir dir;
    ManualClock clock(kStart);
    AlarmEngine engine;
    AlarmRules rules;
    rules.kind[size_t(AlarmSeries::Drvo)].low = 10.0;
    rules.kind[size_t(AlarmSeries::Drvo)].holdMinutes = 0;
    engine.setRules(rules);
    const QString history = AlarmHistoryPath(dir.path(), 3);
    QObject::connect(&engine, &AlarmEngine::alarmChanged,
                     [&](const AlarmChange& c) { ASSERT_TRUE(AppendAlarmHistory(history, c)); });
    Recorder rec(engine);
    engine.reading(7, woodReading(9.5), clock.now());
    ASSERT_EQ(engine.openAlarms().size(), 1);
    EXPECT_TRUE(engine.hasUnacknowledged());
    clock.advanceMs(90'000);
    EXPECT_FALSE(engine.acknowledge("low.drvo", "Drvo 2", "Pera", clock.now()));
    EXPECT_TRUE(engine.acknowledge("low.drvo", "Drvo 3", "Pera\tPerić", clock.now()));
    EXPECT_FALSE(engine.acknowledge("low.drvo", "Drvo 3", "Mika", clock.now()));
    EXPECT_FALSE(engine.hasUnacknowledged());
    const OpenAlarm open = engine.openAlarms().value(0);
    EXPECT_TRUE(open.acknowledged);
    EXPECT_EQ(open.by, "Pera\tPerić");
    EXPECT_EQ(open.acknowledgedAt, clock.now());
    engine.reading(7, woodReading(11), clock.now());
    ASSERT_EQ(rec.all.size(), 3);
    EXPECT_EQ(rec.all[2].kind, AlarmChange::Kind::Cleared);
    EXPECT_EQ(rec.all[2].raisedAt, kStart);

    const QStringList lines = QString::fromUtf8(test::ReadFile(history)).split("\r\n");
    ASSERT_EQ(lines.size(), 4);  // three changes and the empty rest after the last line end
    EXPECT_EQ(lines[0], "15.12.2026\t06:00:00\taktiviran\tlow.drvo\tDrvo 3\t9.5\t10.0\t\tDrvo 3: vlaga drveta 9.5 % ispod granice 10.0 %");
    EXPECT_EQ(lines[1].section('\t', 0, 2), "15.12.2026\t06:01:30\tpotvrđen");
    EXPECT_EQ(lines[1].section('\t', 7, 7), "Pera Perić");  // a tab in a name never splits the line
    EXPECT_TRUE(lines[2].startsWith("15.12.2026\t06:01:30\tprestao\tlow.drvo\tDrvo 3\t11.0"));
    EXPECT_EQ(AlarmLogLine(rec.all[1]), "Alarm potvrđen (Pera Perić): Drvo 3: vlaga drveta 9.5 % ispod granice 10.0 %");
}

// Over the drying run: the wood reaches the target (every probe at or below it) once; the probes'
// batteries sag below 3.6 V after a hundred hours; a probe that stops answering is missed after
// the set minutes, and not while the link itself is down.
TEST(AlarmEngine, DryingRunTargetBatteryAndSilentProbe) {
    ManualClock clock(kStart);
    AlarmEngine engine;
    AlarmRules rules;
    rules.targetMoisture = 30.0;
    rules.targetProbes = {1, 2, 3};
    rules.batteryVolts = 3.6;
    rules.probeSilentMinutes = 0;
    engine.setRules(rules);
    Recorder rec(engine);
    DryingRun run(clock);
    run.run(engine, 110 * 60 * kMinuteMs, 5 * kMinuteMs);
    const auto target = rec.of(AlarmChange::Kind::Raised, "target.reached");
    ASSERT_EQ(target.size(), 1);
    // The slowest of the three (Drvo 3): 8 + 56 e^(-h/49) = 30.
    const double expectH = 49 * std::log(56.0 / 22.0);
    EXPECT_NEAR(run.start().msecsTo(target[0].at) / 3.6e6, expectH, 0.5);
    const auto battery = rec.of(AlarmChange::Kind::Raised, "battery.low");
    EXPECT_EQ(battery.size(), kProbeSlots);
    for (const AlarmChange& c : battery)
        EXPECT_NEAR(run.start().msecsTo(c.at) / 3.6e6, 100.5, 0.6) << c.source.toStdString();

    rules.probeSilentMinutes = 10;
    engine.setRules(rules);
    const auto silent = [&](int minutes, bool linkUp, bool probe9Answers) {
        for (int i = 0; i < minutes; ++i) {
            clock.advanceMs(kMinuteMs);
            engine.linkState(true, linkUp, clock.now());
            if (linkUp)
                for (int n = 1; n <= kProbeSlots; ++n) {
                    TSlotReading r = run.read(n);
                    if (n == 9 && !probe9Answers)
                        r.Status = ReadingStatus::Out;
                    engine.reading(n, r, clock.now());
                }
            engine.tick(clock.now());
        }
    };
    silent(30, false, true);  // the link down: nobody is missed
    silent(9, true, false);
    EXPECT_TRUE(rec.of(AlarmChange::Kind::Raised, "probe.silent").isEmpty());
    silent(5, true, false);
    const auto missing = rec.of(AlarmChange::Kind::Raised, "probe.silent");
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing[0].source, "Drvo 5");
    silent(1, true, true);
    EXPECT_EQ(rec.of(AlarmChange::Kind::Cleared, "probe.silent").size(), 1);
}

// Right after the scan starts only the first wood probes are read: with "all probes with a
// reading" the target waits for the whole round, so the driest probe alone never reaches it; with
// probes chosen, the text names them.
TEST(AlarmEngine, TheTargetIsJudgedOnAFullRoundAndNamesTheChosenProbes) {
    ManualClock clock(kStart);
    AlarmEngine engine;
    AlarmRules rules;
    rules.probeSilentMinutes = 0;
    rules.batteryVolts.reset();
    engine.setRules(rules);
    Recorder rec(engine);
    DryingRun run(clock);
    run.run(engine, 20 * 60 * kMinuteMs, 10 * kMinuteMs);
    // The wood as the simulator has it now; the driest probe is below a target the others are not.
    std::array<TSlotReading, kProbeSlots + 1> now{};
    int driest = 0;
    double lowest = 1e9, highest = 0;
    for (int n = 1; n <= kProbeSlots; ++n) {
        now[size_t(n)] = run.read(n);
        if (n > kAirProbeSlots) {
            const double v = now[size_t(n)].Value1 / 10.0;
            if (v < lowest) {
                lowest = v;
                driest = n;
            }
            highest = std::max(highest, v);
        }
    }
    ASSERT_GT(highest - lowest, 2.0);
    rules.targetMoisture = lowest + 0.5;
    engine.setRules(rules);
    // The scan starts again at the driest probe and goes round in order: until it comes back to
    // it, the probes read so far are only a part of the wood.
    engine.scanStarted();
    for (int i = 0; i < 2 * kProbeSlots; ++i) {
        const int n = (driest - 1 + i) % kProbeSlots + 1;
        engine.reading(n, now[size_t(n)], clock.now());
        EXPECT_TRUE(rec.of(AlarmChange::Kind::Raised, "target.reached").isEmpty()) << n;
    }

    rules.targetMoisture = highest;
    engine.setRules(rules);
    engine.reading(driest, now[size_t(driest)], clock.now());
    auto raised = rec.of(AlarmChange::Kind::Raised, "target.reached");
    ASSERT_EQ(raised.size(), 1);
    EXPECT_TRUE(raised[0].text.startsWith("Cilj sušenja dostignut: sve sonde drveta na ili ispod ")) << raised[0].text.toStdString();

    // Chosen probes are named; a Stop and Start waits for a new reading of each of them.
    rules.targetMoisture = lowest + 0.5;
    rules.targetProbes = {driest - kAirProbeSlots};
    engine.setRules(rules);
    engine.reading(driest, now[size_t(driest)], clock.now());
    EXPECT_EQ(rec.of(AlarmChange::Kind::Cleared, "target.reached").size(), 0);  // still reached
    engine.acknowledge("target.reached", "Drvo", "Pera", clock.now());
    rules.targetMoisture = lowest - 1.0;
    engine.setRules(rules);
    engine.reading(driest, now[size_t(driest)], clock.now());
    const auto cleared = rec.of(AlarmChange::Kind::Cleared, "target.reached");
    ASSERT_EQ(cleared.size(), 1);
    EXPECT_EQ(cleared[0].by, "");  // the condition went, nobody cleared it
    EXPECT_EQ(cleared[0].limit, lowest - 1.0);
    rules.targetMoisture = lowest + 0.5;
    engine.setRules(rules);
    engine.scanStarted();
    const int other = driest == kProbeSlots ? kAirProbeSlots + 1 : driest + 1;
    engine.reading(other, now[size_t(other)], clock.now());
    EXPECT_EQ(rec.of(AlarmChange::Kind::Raised, "target.reached").size(), 1);
    engine.reading(driest, now[size_t(driest)], clock.now());
    raised = rec.of(AlarmChange::Kind::Raised, "target.reached");
    ASSERT_EQ(raised.size(), 2);
    EXPECT_EQ(raised[1].text, QStringLiteral("Cilj sušenja dostignut: Drvo %1 na ili ispod %2 % (najviše %3 %)")
                                  .arg(driest - kAirProbeSlots)
                                  .arg(QString::number(lowest + 0.5, 'f', 1), QString::number(lowest, 'f', 1)));
}

TEST(AlarmEngine, AModuleStateChangeIsOneAlarmUntilSeen) {
    ManualClock clock(kStart);
    AlarmEngine engine;
    engine.setRules(AlarmRules{});
    Recorder rec(engine);
    engine.moduleState("RF modul, ver=612", clock.now());  // the first state is no change
    EXPECT_TRUE(rec.all.isEmpty());
    engine.moduleState("bez veze", clock.now());
    engine.moduleState("RF modul, ver=612", clock.now());
    ASSERT_EQ(rec.all.size(), 1);
    EXPECT_EQ(engine.openAlarms().value(0).raised.text, "Modul: stanje \"bez veze\" -> \"RF modul, ver=612\"");
    EXPECT_TRUE(engine.acknowledge("module.state", "modul", "Pera", clock.now()));
    ASSERT_EQ(rec.all.size(), 3);
    EXPECT_EQ(rec.all[2].kind, AlarmChange::Kind::Cleared);
    EXPECT_FALSE(engine.hasOpen());
}

// Rules from a hand-edited channel file: what does not read is taken as its default, with a line
// saying which key and value; the other sections stay as they were.
TEST(AlarmRules, BadValuesFromTheFileGiveTheDefaultAndALine) {
    IniFile ini("/nonexistent/x.cli");
    ini.parse("[Options]\r\nLimitWood=300\r\n[Alarmi]\r\nEMCHigh=abc\r\nEMCLow=20\r\nTempHigh=50\r\nTempLow=70\r\n"
              "DrvoHold=-3\r\nDrvoHyst=-1\r\nLinkLostMin=5x\r\nBatteryV=3,3\r\nTargetDrvo=12.5\r\nTargetProbes=1, 4,11\r\n"
              "Drvo2High=40\r\nDrvo2Low=50\r\nDrvo3High=35\r\n");
    AlarmRules r;
    QStringList notes;
    EXPECT_TRUE(ReadAlarmRules(ini, r, &notes));
    const AlarmLimit emc = r.kind[size_t(AlarmSeries::Emc)];
    EXPECT_FALSE(emc.high);
    EXPECT_EQ(emc.low, 20.0);
    EXPECT_FALSE(r.kind[size_t(AlarmSeries::Temp)].high);
    EXPECT_FALSE(r.kind[size_t(AlarmSeries::Temp)].low);
    EXPECT_EQ(r.kind[size_t(AlarmSeries::Drvo)].holdMinutes, AlarmRules::kDefaultHoldMinutes);
    EXPECT_EQ(r.kind[size_t(AlarmSeries::Drvo)].hysteresis, AlarmRules::kDefaultHysteresis);
    EXPECT_EQ(r.linkLostMinutes, AlarmRules::kDefaultLinkLostMinutes);
    EXPECT_EQ(r.batteryVolts, 3.3);
    EXPECT_EQ(r.targetMoisture, 12.5);
    // Only the probe that does not exist is dropped: the target never widens to every probe.
    EXPECT_EQ(r.targetProbes, (QList<int>{1, 4}));
    EXPECT_FALSE(r.drvoHigh[2]);
    EXPECT_EQ(r.limitFor(AlarmSeries::Drvo, 3).high, 35.0);
    EXPECT_FALSE(r.limitFor(AlarmSeries::Drvo, 4).high);
    EXPECT_EQ(notes, (QStringList{
                         "greška - [Alarmi] EMCHigh=abc nije broj, uzeto bez granice",
                         "greška - [Alarmi] TempLow=70 je iznad TempHigh=50, uzeto bez granica za Temp",
                         "greška - [Alarmi] DrvoHyst=-1 je negativno, uzeto 0.5",
                         "greška - [Alarmi] DrvoHold=-3 van opsega 0..10080, uzeto 2",
                         "greška - [Alarmi] Drvo2Low=50 je iznad Drvo2High=40, uzeto bez granica za Drvo2",
                         "greška - [Alarmi] LinkLostMin=5x nije ceo broj, uzeto 5",
                         "greška - [Alarmi] TargetProbes=1, 4,11 sonde 11 ne postoje (1..10), uzeto 1,4",
                     }));
    EXPECT_EQ(ini.readString("Options", "LimitWood", ""), "300");
    EXPECT_EQ(ini.readString("Alarmi", "EMCHigh", ""), "abc");  // the hand's text stays
}

// A target list of which no entry reads switches the target off: an empty list would mean every
// probe, a wider target than the hand meant.
TEST(AlarmRules, ATargetListWithNoProbeLeftSwitchesTheTargetOff) {
    IniFile ini("/nonexistent/x.cli");
    ini.parse("[Alarmi]\r\nTargetDrvo=12\r\nTargetProbes=0,x,99\r\n");
    AlarmRules r;
    QStringList notes;
    ReadAlarmRules(ini, r, &notes);
    EXPECT_FALSE(r.targetMoisture);
    EXPECT_EQ(notes, QStringList{"greška - [Alarmi] TargetProbes=0,x,99 nijedna sonda ne postoji (1..10), cilj sušenja isključen"});
}

TEST(AlarmRules, AMissingSectionIsCreatedAndWhatIsWrittenReadsBack) {
    IniFile ini("/nonexistent/x.cli");
    ini.parse("[Comm]\r\nType=1\r\n");
    AlarmRules r;
    EXPECT_FALSE(ReadAlarmRules(ini, r));
    EXPECT_TRUE(ini.valueExists("Alarmi", "EMCHigh"));
    EXPECT_TRUE(ini.valueExists("Alarmi", "MailFoldMin"));
    EXPECT_FALSE(ini.valueExists("Alarmi", "Drvo1High"));
    EXPECT_EQ(ini.keys("Comm"), QStringList{"Type"});

    r.kind[size_t(AlarmSeries::Temp)] = {85.5, 20.0, 1.5, 7};
    r.drvoHigh[10] = 33.0;
    r.emcLow[4] = 5.0;
    r.targetMoisture = 10.0;
    r.targetProbes = {2, 5};
    r.moduleState = false;
    r.batteryVolts.reset();
    r.mailFoldMinutes = 60;
    WriteAlarmRules(ini, r);
    IniFile again("/nonexistent/x.cli");
    again.parse(ini.serialize());
    AlarmRules back;
    QStringList notes;
    EXPECT_TRUE(ReadAlarmRules(again, back, &notes));
    EXPECT_TRUE(notes.isEmpty()) << notes.join('\n').toStdString();
    EXPECT_EQ(back.kind[size_t(AlarmSeries::Temp)].high, 85.5);
    EXPECT_EQ(back.kind[size_t(AlarmSeries::Temp)].low, 20.0);
    EXPECT_EQ(back.kind[size_t(AlarmSeries::Temp)].hysteresis, 1.5);
    EXPECT_EQ(back.kind[size_t(AlarmSeries::Temp)].holdMinutes, 7);
    EXPECT_EQ(back.drvoHigh[10], 33.0);
    EXPECT_EQ(back.emcLow[4], 5.0);
    EXPECT_EQ(back.targetProbes, (QList<int>{2, 5}));
    EXPECT_FALSE(back.moduleState);
    EXPECT_FALSE(back.batteryVolts);
    EXPECT_EQ(back.mailFoldMinutes, 60);
}

TEST(AlarmRules, TheDialogsCheckNamesEachFault) {
    AlarmRules r;
    EXPECT_TRUE(CheckAlarmRules(r).isEmpty());
    r.kind[size_t(AlarmSeries::Emc)].high = 10;
    r.kind[size_t(AlarmSeries::Emc)].low = 20;
    r.kind[size_t(AlarmSeries::Drvo)].holdMinutes = -1;
    r.tempLow[2] = 90;
    r.tempHigh[2] = 80;
    r.linkLostMinutes = -5;
    EXPECT_EQ(CheckAlarmRules(r), (QStringList{"EMC: donja granica (20) je iznad gornje (10)",
                                               "Drvo: vreme zadržavanja mora biti od 0 do 10080 min",
                                               "Temp 2: donja granica (90) je iznad gornje (80)",
                                               "Prekid veze mora biti od 0 do 10080 min"}));
}


// Hand-edited per-probe limits that contradict the limits for all probes of their kind are not
// taken (what the dialog refuses never comes in by the file either).
TEST(AlarmRules, AProbeLimitAgainstItsKindsLimitIsNotTaken) {
    IniFile ini("/nonexistent/x.cli");
    ini.parse("[Alarmi]\r\nDrvoHigh=40\r\nDrvoLow=10\r\nDrvo3Low=45\r\nDrvo4High=8\r\nDrvo5Low=30\r\nDrvo6High=50\r\n");
    AlarmRules r;
    QStringList notes;
    ReadAlarmRules(ini, r, &notes);
    EXPECT_EQ(notes, (QStringList{"greška - [Alarmi] Drvo3Low=45 je iznad DrvoHigh=40, uzeto bez granica za Drvo3",
                                  "greška - [Alarmi] DrvoLow=10 je iznad Drvo4High=8, uzeto bez granica za Drvo4"}));
    EXPECT_EQ(r.limitFor(AlarmSeries::Drvo, 3).low, 10.0);
    EXPECT_EQ(r.limitFor(AlarmSeries::Drvo, 4).high, 40.0);
    EXPECT_EQ(r.limitFor(AlarmSeries::Drvo, 5).low, 30.0);
    EXPECT_EQ(r.limitFor(AlarmSeries::Drvo, 6).high, 50.0);
    EXPECT_TRUE(CheckAlarmRules(r).isEmpty());
    r.drvoLow[3] = 45.0;
    EXPECT_EQ(CheckAlarmRules(r), QStringList{"Drvo 3: donja granica (45) je iznad gornje (40)"});
}

// Rules the channel file cannot take are in force all the same, and the caller learns why they
// were not kept; a batch report nobody can draw says so instead of naming a file.
TEST(AlarmHub, WhatCannotBeKeptOrWrittenSaysWhy) {
    QTemporaryDir dir;
    Session s;
    s.setLocation(1, dir.path(), dir.path() + "/no such folder/k.cli");
    AlarmRules rules = s.alarms().rules();
    rules.targetMoisture = 12.0;
    const Result<> kept = s.alarms().SetRules(rules);
    EXPECT_FALSE(kept.ok());
    EXPECT_FALSE(kept.reason().isEmpty());
    EXPECT_EQ(s.alarms().rules().targetMoisture, 12.0);
    const Result<QString> report = s.batch().WriteReport();
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(report.reason(), "izveštaj se ne može nacrtati");
}

// The batch start the operator marks is in the channel file at once: the exit's own save keeps it
// and every key of the section as it was, and the next start has the same start. A hand-edited
// value that does not read gives a line, and the report falls back to what it had before.
TEST(AlarmHub, TheMarkedBatchStartOutlivesARestart) {
    QTemporaryDir dir;
    ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(6, 30, 15, 250)));
    Clock::setInstance(&clock);
    const QString docs = dir.path() + "/docs";
    auto start = [&] {
        auto s = std::make_unique<Session>();
        s->BeginStartup(1, {}, "/opt/prog", docs);
        s->LoadChannelSettings();
        s->LoadSharedSettings();
        s->PrepareFolders();
        return s;
    };
    std::unique_ptr<Session> s = start();
    const QString cli = s->configFile();
    AlarmRules rules = s->alarms().rules();
    rules.targetMoisture = 12.0;
    rules.drvoHigh[2] = 45.0;
    ASSERT_TRUE(s->alarms().SetRules(rules).ok());
    IniFile before(cli);
    ASSERT_TRUE(before.load());
    EXPECT_EQ(before.readString("Alarmi", "BatchStart", "x"), "");
    s->batch().MarkStart();
    const QDateTime marked(QDate(2026, 12, 14), QTime(6, 30, 15));
    EXPECT_EQ(s->batch().Start(), marked);
    clock.advanceMs(3 * 3600 * 1000);
    ASSERT_TRUE(s->ExitSequence(0, 0, 600, 800));
    s.reset();

    IniFile after(cli);
    ASSERT_TRUE(after.load());
    EXPECT_EQ(after.readString("Alarmi", "BatchStart", ""), "14.12.2026 06:30:15");
    EXPECT_EQ(after.keys("Alarmi"), before.keys("Alarmi"));
    for (const QString& key : before.keys("Alarmi")) {
        if (key != "BatchStart") {
            EXPECT_EQ(after.readString("Alarmi", key, "-"), before.readString("Alarmi", key, "-")) << key.toStdString();
        }
    }

    s = start();
    EXPECT_EQ(s->batch().Start(), marked);
    EXPECT_TRUE(s->startupProblems().isEmpty()) << s->startupProblems().join('\n').toStdString();
    EXPECT_EQ(s->alarms().rules().drvoHigh[2], 45.0);
    s.reset();

    after.writeString("Alarmi", "BatchStart", "31.02.2026 25:00:00");
    ASSERT_TRUE(after.save());
    s = start();
    EXPECT_EQ(s->startupProblems(),
              QStringList{"Alarmi: BatchStart=\"31.02.2026 25:00:00\" nije ispravno, uzeto \"\""});
    EXPECT_EQ(s->batch().Start(), clock.now());  // no scan, no chart yet
    s.reset();
    Clock::setInstance(nullptr);
}

// At most one mail per rule and recipient in the fold window: what comes meanwhile waits and goes
// in the next mail with its count; another rule is not held up; a recipient without "Alarmi"
// gets nothing. The sender answers later, as the real one does.
TEST(AlarmOutbox, OneMailPerRuleInTheFoldWindowWithTheCountFoldedIn) {
    QTemporaryDir dir;
    TMailUsers users;
    users[0] = {"Pera", "pera@example.test", true, false, false, false, false, 0, true};
    users[1] = {"Mika", "mika@example.test", true, true, false, false, false, 0, false};
    QList<TSMail> sent;
    QList<std::function<void(const QString&)>> answers;
    AlarmOutbox box({dir.path() + "/AlarmOutbox_1.ini", [] { return TMailHost{"localhost", "587", "kiln@example.test", "x"}; },
                     [&] { return users; }, [] { return TRegData{"Pilana", "", ""}; }, 1,
                     [&](const TSMail& m, std::function<void(const QString&)> done) {
                         sent << m;
                         answers << done;
                     },
                     {}});
    const auto answerAll = [&] {
        const auto pending = answers;
        answers.clear();
        for (const auto& done : pending)
            done(QString());
    };
    QDateTime now(QDate(2026, 12, 15), QTime(1, 0, 0));
    const auto change = [&](AlarmChange::Kind kind, const QString& rule, int minute) {
        AlarmChange c;
        c.kind = kind;
        c.rule = rule;
        c.source = "T/EMC 1";
        c.at = now.addSecs(minute * 60);
        c.text = rule + " " + alarmKindKey(kind);
        box.add(c, 30, c.at);
        answerAll();
    };
    const auto tickAt = [&](int minute) {
        box.tick(now.addSecs(minute * 60));
        answerAll();
    };
    change(AlarmChange::Kind::Raised, "high.temp", 0);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].To, "pera@example.test");
    change(AlarmChange::Kind::Cleared, "high.temp", 5);
    change(AlarmChange::Kind::Acknowledged, "high.temp", 6);  // not mailed
    change(AlarmChange::Kind::Raised, "high.temp", 10);
    change(AlarmChange::Kind::Raised, "link.lost", 12);
    EXPECT_EQ(sent.size(), 2);  // the other rule at once
    change(AlarmChange::Kind::Cleared, "high.temp", 20);
    for (int m = 21; m < 30; ++m)
        tickAt(m);
    EXPECT_EQ(sent.size(), 2);
    EXPECT_EQ(box.waiting(), 1);
    tickAt(30);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[2].Subject, "Pilana: alarm - high.temp cleared");
    ASSERT_EQ(sent[2].Body.size(), 5);
    EXPECT_TRUE(sent[2].Body[1].endsWith("\tprestao\thigh.temp cleared"));
    EXPECT_TRUE(sent[2].Body[2].endsWith("\taktiviran\thigh.temp raised"));
    EXPECT_EQ(sent[2].Body[4], "Spojeno u ovaj meil: 2 promena posle prve");
    EXPECT_EQ(box.waiting(), 0);
    EXPECT_FALSE(QFile::exists(dir.path() + "/AlarmOutbox_1.ini") &&
                 test::ReadFile(dir.path() + "/AlarmOutbox_1.ini").contains("[Alarm_"));
}

// A server that never takes a mail: the outbox holds its bound, the oldest giving way with a line
// each, and the newest waiting.
TEST(AlarmOutbox, BeyondItsBoundTheOldestMailsGiveWayWithALine) {
    QTemporaryDir dir;
    TMailUsers users;
    for (int i = 0; i < 10; ++i)
        users[size_t(i)] = {"U", QStringLiteral("u%1@example.test").arg(i), true, false, false, false, false, 0, true};
    QStringList lines;
    AlarmOutbox box({dir.path() + "/AlarmOutbox_1.ini", [] { return TMailHost{"localhost", "587", "kiln@example.test", "x"}; },
                     [&] { return users; }, [] { return TRegData{"Pilana", "", ""}; }, 1,
                     [&](const TSMail&, std::function<void(const QString&)> done) { done(QStringLiteral("odbijeno")); },
                     [&](const QString& line) { lines << line; }});
    const QDateTime now(QDate(2026, 12, 15), QTime(1, 0, 0));
    for (int rule = 1; rule <= 6; ++rule) {
        AlarmChange c;
        c.kind = AlarmChange::Kind::Raised;
        c.rule = QStringLiteral("rule.%1").arg(rule);
        c.source = "T/EMC 1";
        c.at = now.addSecs(rule);
        c.text = c.rule;
        box.add(c, 30, c.at);
    }
    EXPECT_EQ(box.waiting(), AlarmOutbox::kMaxMails);
    EXPECT_EQ(lines.filter(QStringLiteral("najstariji za u")).size(), 60 - AlarmOutbox::kMaxMails);
    EXPECT_EQ(lines.filter(QStringLiteral("(rule.1)")).size(), 10);
    EXPECT_EQ(box.entries().front().rule, QStringLiteral("rule.2"));
    box.tick(now.addSecs(10));
    EXPECT_EQ(test::ReadFile(dir.path() + "/AlarmOutbox_1.ini").count("[Alarm_"), AlarmOutbox::kMaxMails);
}

// A mail waiting out the spacing follows a change of the setting (30 → 1 min), and its subject is
// made when it goes out: the organisation as it is then, and the latest change folded in.
TEST(AlarmOutbox, AWaitingMailFollowsTheNewSpacingAndNamesTheLatestChange) {
    QTemporaryDir dir;
    TMailUsers users;
    users[0] = {"Pera", "pera@example.test", true, false, false, false, false, 0, true};
    TRegData reg{"", "", ""};
    QList<TSMail> sent;
    AlarmOutbox box({dir.path() + "/AlarmOutbox_1.ini", [] { return TMailHost{"localhost", "587", "kiln@example.test", "x"}; },
                     [&] { return users; }, [&] { return reg; }, 1,
                     [&](const TSMail& m, std::function<void(const QString&)> done) {
                         sent << m;
                         done(QString());
                     },
                     {}});
    const QDateTime t0(QDate(2026, 12, 15), QTime(1, 0, 0));
    const auto change = [&](AlarmChange::Kind kind, int minute, const QString& text) {
        AlarmChange c;
        c.kind = kind;
        c.rule = "high.temp";
        c.source = "T/EMC 1";
        c.at = t0.addSecs(minute * 60);
        c.text = text;
        box.add(c, 30, c.at);
    };
    change(AlarmChange::Kind::Raised, 0, "T/EMC 1: iznad");
    ASSERT_EQ(sent.size(), 1);
    change(AlarmChange::Kind::Cleared, 2, "T/EMC 1: ponovo ispod");
    change(AlarmChange::Kind::Raised, 3, "T/EMC 1: opet iznad");
    reg.Organisation = "Pilana";
    box.tick(t0.addSecs(5 * 60));
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(box.entries().value(0).notBefore, t0.addSecs(30 * 60));
    box.setFoldMinutes(1);
    box.tick(t0.addSecs(6 * 60));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].Subject, "Pilana: alarm - T/EMC 1: opet iznad");
    EXPECT_EQ(sent[1].Body.value(0), "Pilana - Kanal_1");
    EXPECT_EQ(sent[1].Body.last(), "Spojeno u ovaj meil: 1 promena posle prve");
}

} // namespace
} // namespace tev
