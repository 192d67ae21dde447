#pragma once

#include "services/alarm_engine.h"

#include <QList>
#include <QStringList>

namespace tev {

class IniFile;

// The open alarms with their acknowledgements, as AlarmState_<channel>.ini keeps them between
// runs: one section "Alarm_<n>" per alarm.
void WriteAlarmState(IniFile& ini, const QList<OpenAlarm>& open);
// The alarms a file holds; a section without its rule, source or time of raising, or with a
// value or limit that is no finite number, is left out with a line in `notes`. The file's name
// begins each line.
QList<OpenAlarm> ReadAlarmState(const IniFile& ini, const QString& name, QStringList* notes);

} // namespace tev
