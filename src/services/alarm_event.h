#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tev {

// One change in an alarm's life, as every consumer sees it: the window's alarm list, the log,
// the alarm history file, the mail outbox, the web page and the plant link. An alarm is one rule
// on one source; at most one is open per (rule, source) at a time.
struct AlarmChange {
    enum class Kind { Raised, Acknowledged, Cleared };

    Kind kind = Kind::Raised;
    QString rule;                  // stable rule key, e.g. "high.emc" or "link.lost"
    QString source;                // what it is about, e.g. "probe 3", "module", "link"
    QDateTime at;                  // when the change happened (the injected clock, UTC)
    QDateTime raisedAt;            // when this alarm was raised (same as `at` for Raised)
    std::optional<double> value;   // the value that raised or cleared it, if there is one
    std::optional<double> limit;   // the limit it was measured against, if there is one
    QString text;                  // the operator's text, as shown and mailed
    QString by;                    // who acknowledged it (Acknowledged only)
};

inline QString alarmKindKey(AlarmChange::Kind kind)
{
    switch (kind) {
    case AlarmChange::Kind::Raised: return QStringLiteral("raised");
    case AlarmChange::Kind::Acknowledged: return QStringLiteral("acknowledged");
    case AlarmChange::Kind::Cleared: return QStringLiteral("cleared");
    }
    return {};
}

} // namespace tev
