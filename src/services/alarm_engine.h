#pragma once

#include "services/alarm_event.h"
#include "services/alarm_rules.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>

#include <array>
#include <optional>

namespace tev {

// An alarm that is open now: raised and not yet cleared.
struct OpenAlarm {
    AlarmChange raised;      // the change that raised it (text, value, limit, raisedAt)
    bool acknowledged = false;
    QString by;              // who acknowledged it
    QDateTime acknowledgedAt;
};

// Rule keys of the alarms, as they appear in the history file, the mails and the API.
namespace alarm_rule {
QString high(AlarmSeries series);  // "high.emc", "high.temp", "high.drvo"
QString low(AlarmSeries series);   // "low.emc", ...
inline QString linkLost() { return QStringLiteral("link.lost"); }
inline QString probeSilent() { return QStringLiteral("probe.silent"); }
inline QString batteryLow() { return QStringLiteral("battery.low"); }
inline QString moduleState() { return QStringLiteral("module.state"); }
inline QString targetReached() { return QStringLiteral("target.reached"); }
} // namespace alarm_rule

// The probe slot's name as the operator knows it: "T/EMC 1".."T/EMC 4", "Drvo 1".."Drvo 10".
QString ProbeName(int slot);

// Watches the readings as they are stored and the state of the link and the module against the
// alarm rules, and says every change in an alarm's life with alarmChanged: raised, acknowledged,
// cleared. One alarm per (rule, source) at a time; a limit alarm is raised only after the value
// stayed past the limit for the hold time and clears only once it is back by the hysteresis, so
// a value wandering about its limit raises it once. Every time comes from the caller (the injected
// clock). User-interface thread only.
class AlarmEngine : public QObject {
    Q_OBJECT
public:
    // A battery alarm clears once the voltage is this much above the limit again.
    static constexpr double kBatteryHysteresisV = 0.1;
    // This run's changes kept for the batch report and the window.
    static constexpr int kKeptChanges = 5000;

    explicit AlarmEngine(QObject* parent = nullptr);

    void setRules(const AlarmRules& rules) { rules_ = rules; }
    const AlarmRules& rules() const { return rules_; }

    // Slot 1..14's reading, as it was just stored.
    void reading(int slot, const TSlotReading& reading, const QDateTime& at);
    // Once a tick: whether the scan runs and whether the link answers.
    void linkState(bool scanning, bool healthy, const QDateTime& at);
    // The module's state as the operator would name it; a change after the first is an alarm.
    void moduleState(const QString& state, const QDateTime& at);
    // Once a tick: the rules that go off by time alone (a probe not heard).
    void tick(const QDateTime& now);
    // The operator's acknowledgement; false when no such alarm is open or it was acknowledged.
    bool acknowledge(const QString& rule, const QString& source, const QString& by, const QDateTime& at);

    // The scan (re)started: the readings of before no longer tell the state of the wood, so the
    // target waits for a reading of every probe in this scan.
    void scanStarted();
    // The alarms the last run left open, taken back without a word: they were said then. One
    // whose condition no longer holds clears with the next reading or tick, as any other.
    void restore(const QList<OpenAlarm>& open);

    QList<OpenAlarm> openAlarms() const { return open_.values(); }
    bool hasOpen() const { return !open_.isEmpty(); }
    bool hasUnacknowledged() const;
    // This run's changes, oldest first (at most kKeptChanges).
    const QList<AlarmChange>& changes() const { return changes_; }

signals:
    void alarmChanged(const tev::AlarmChange& change);

private:
    struct Pending {
        QDateTime since;
    };
    static QString key(const QString& rule, const QString& source);
    void checkLimit(const QString& rule, const QString& source, bool past, bool inside, double value, double limit,
                    int holdMinutes, const QString& raiseText, const QString& clearText, const QDateTime& at);
    void raise(const QString& rule, const QString& source, const QString& text, const QDateTime& at,
               std::optional<double> value = std::nullopt, std::optional<double> limit = std::nullopt);
    void clear(const QString& rule, const QString& source, const QString& text, const QDateTime& at,
               std::optional<double> value = std::nullopt, std::optional<double> limit = std::nullopt);
    void publish(const AlarmChange& change);
    void checkTarget(const QDateTime& at);

    AlarmRules rules_;
    QMap<QString, OpenAlarm> open_;
    QMap<QString, Pending> pending_;
    QList<AlarmChange> changes_;
    // When each probe was last heard, in ms since the epoch: the silence check runs every second,
    // and comparing local times there cost a time-zone lookup (a file's status) for each probe.
    std::array<std::optional<qint64>, kProbeSlots + 1> lastHeardMs_{};
    // The latest good wood moisture per wood probe (1..10), % ; NaN when none.
    std::array<double, kWoodProbes + 1> wood_{};
    // Where this scan's round began, the slot read last and how often the order wrapped; the
    // target waits for a full round since the scan started.
    int firstSlot_ = 0;
    int lastSlot_ = 0;
    int wraps_ = 0;
    bool fullRound_ = false;
    QDateTime linkLostSince_;
    bool linkWatched_ = false;
    QString moduleState_;
};

} // namespace tev
