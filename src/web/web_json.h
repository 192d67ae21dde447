#pragma once

#include "web/web_state.h"

#include <QJsonObject>

namespace tev {

// The JSON forms of the API: numbers as numbers (null when there is no good reading), times in
// ISO 8601 with the offset, names that stay.
QJsonObject StatusJson(const WebStatus& s);
// The open alarms of a status.
QJsonArray AlarmsJson(const WebStatus& s);
// The chart's points from `since` on, per line: {"name", "color", "width", "points": [[time, value|null], ...]}.
QJsonObject ReadingsJson(const WebState& state, double sinceSeconds);
// The points the last update added (with its gaps), in the same form.
QJsonObject NewPointsJson(const WebState& state);
QJsonObject LogJson(const WebState& state, int lines);

// One Server-Sent Events message.
QByteArray SseEvent(const QByteArray& event, const QJsonObject& data);
// What changed from one status (StatusJson) to the next, for a page that holds the one before:
// "set", a merge patch (RFC 7386) of everything but the probes; "probes", the probes that changed
// whole, by their index ("0" for the first), when their count is the same (else they are in "set").
// Empty when nothing changed.
QJsonObject StatusChanges(const QJsonObject& before, const QJsonObject& after);

} // namespace tev
