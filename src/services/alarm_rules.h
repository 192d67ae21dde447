#pragma once

#include "protocol/slot_reading.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tev {

class IniFile;

// The measured quantities a limit watches: EMC and air temperature of the air probes, moisture of
// the wood probes.
enum class AlarmSeries { Emc, Temp, Drvo };
constexpr int kAlarmSeriesKinds = 3;
constexpr int kWoodProbes = kProbeSlots - kAirProbeSlots;

// High and low limit of one quantity (in % or °C; nothing = not watched), the hysteresis a value
// must come back by before the alarm clears, and how long it must stay past the limit before the
// alarm is raised.
struct AlarmLimit {
    std::optional<double> high;
    std::optional<double> low;
    double hysteresis = 0.5;
    int holdMinutes = 2;
};

// The alarm rules of one channel: the channel file's section "Alarmi". A limit set for one probe
// ("Drvo3High") overrides the limit of its kind ("DrvoHigh") for that probe.
struct AlarmRules {
    static constexpr double kDefaultHysteresis = 0.5;
    static constexpr int kDefaultHoldMinutes = 2;
    static constexpr int kDefaultLinkLostMinutes = 5;
    static constexpr int kDefaultProbeSilentMinutes = 30;
    static constexpr double kDefaultBatteryVolts = 3.0;
    static constexpr int kDefaultMailFoldMinutes = 30;
    // Longer than a week is a typing mistake, not a rule.
    static constexpr int kMaxMinutes = 7 * 24 * 60;

    std::array<AlarmLimit, kAlarmSeriesKinds> kind{};
    // Per probe: air probes 1..4 for EMC and Temp, wood probes 1..10 for Drvo; [0] unused.
    std::array<std::optional<double>, kAirProbeSlots + 1> emcHigh{}, emcLow{}, tempHigh{}, tempLow{};
    std::array<std::optional<double>, kWoodProbes + 1> drvoHigh{}, drvoLow{};

    int linkLostMinutes = kDefaultLinkLostMinutes;       // 0: not watched
    int probeSilentMinutes = kDefaultProbeSilentMinutes; // 0: not watched
    std::optional<double> batteryVolts = kDefaultBatteryVolts;
    bool moduleState = true;
    std::optional<double> targetMoisture;  // drying target, % (nothing: not watched)
    // The wood probes (1..10) the target is about; all wood probes with a reading when empty.
    QList<int> targetProbes;
    int mailFoldMinutes = kDefaultMailFoldMinutes;

    // The limit that applies to one series of one probe (probe: 1..4 air, 1..10 wood).
    AlarmLimit limitFor(AlarmSeries series, int probe) const;
};

QString AlarmSeriesKey(AlarmSeries series);  // "EMC", "Temp", "Drvo"

// The section's name in the channel file.
QString AlarmRulesSection();

// Reads the section; keys that are missing are written with their default. A value that does not
// read (letters, a negative time, a low limit above the high) is taken as its default and `notes`
// gets a line saying so. False when the section was missing and has been created.
bool ReadAlarmRules(IniFile& ini, AlarmRules& rules, QStringList* notes = nullptr);
void WriteAlarmRules(IniFile& ini, const AlarmRules& rules);

// The drying batch's start as the operator marked it: the section's key "BatchStart", local time
// "dd.mm.yyyy hh:nn:ss", empty for none. A missing key is written empty; a value that does not
// read is noted and taken as none.
QDateTime ReadBatchStart(IniFile& ini, QStringList* notes = nullptr);
void WriteBatchStart(IniFile& ini, const QDateTime& start);

// What is wrong with a set of rules as the dialog would take it, one line per fault; empty when
// the rules can be used.
QStringList CheckAlarmRules(const AlarmRules& rules);

// A decimal number as the rules are written ("30.5", "-2"); a comma is taken for the point.
std::optional<double> ParseAlarmNumber(const QString& text);
QString AlarmNumberText(double value);

} // namespace tev
