#pragma once

#include "protocol/sensor_store.h"

#include <QStringList>

#include <array>

namespace tev {

constexpr int kSensorDataColumns = 19;  // "Sel" and the 18 columns with a view flag
constexpr int kSerialColumn = 3;        // "sn      ", a data column index

// Titles of the sensor table's data columns, "Sel" first (trailing blanks are part of the titles).
const QStringList& SensorColumnTitles();
// The width rule of the sensor table: k = FontSize * 47 / 8; data column i gets base(i) * k / 1000.
std::array<int, kSensorDataColumns> SensorColumnWidths(int fontSize);
int SensorFixedColumnWidth();  // 20 once the row numbers are in
QStringList SensorRowTitles();  // "1".."42"

QStringList ProbeSlotNames();  // "T/EMC 1".."T/EMC 4", "Drvo 1".."Drvo 10"
QStringList MeasureRowTitles(); // "A 1".."A 4", "D 1".."D 10"
QStringList MeasureColumnTitles(); // "%", "°C", "V", "RSSI"

// The four wood types of module parameter 12, item k standing for the value k + 1.
const QStringList& WoodTypeItems();

} // namespace tev
