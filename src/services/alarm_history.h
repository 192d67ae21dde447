#pragma once

#include "services/alarm_event.h"

#include <QString>

namespace tev {

// The alarm history file of a channel: "Alarmi_<channel>.txt" in the working folder.
QString AlarmHistoryPath(const QString& workingDir, int channel);

// One change as a history line (without its line end): date, time, what happened, rule, source,
// value, limit, who acknowledged and the text, separated by tabs; tabs and line ends inside the
// texts become blanks, so a line is always one change.
QString AlarmHistoryLine(const AlarmChange& change);
// The change as a log line: "Alarm aktiviran: <text>", "Alarm potvrđen (<who>): <text>", ...
QString AlarmLogLine(const AlarmChange& change);
// "aktiviran", "potvrđen", "prestao"
QString AlarmKindText(AlarmChange::Kind kind);

// Appends the change's line to the file with one write, so the file only ever holds whole lines
// (CR LF ended); false with `error` when it cannot.
bool AppendAlarmHistory(const QString& path, const AlarmChange& change, QString* error = nullptr);

} // namespace tev
