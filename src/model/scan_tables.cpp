#include "scan_tables.h"

#include "base/number_text.h"
#include "engine/module_params.h"
#include "model/table_layout.h"

namespace tev {

// The first, untitled column holds the row names, which makes five columns. Both references are
// kept, not copied, so the readings and the limit must outlive the model.
MeasureGridModel::MeasureGridModel(const SlotReadings& readings, const int16_t& limitWood, QObject* parent)
    : TextTableModel(kProbeSlots, QStringList{QString()} + MeasureColumnTitles(), {}, parent), readings_(readings),
      limitWood_(limitWood) {}

QVariant MeasureGridModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::TextAlignmentRole && index.column() > 0)
        return int(Qt::AlignCenter);
    // The mark is computed on demand and never stored. Slots 1 to 4 have none; with a limit of
    // 180, a good reading of 181 gives 2 and one of 180 gives 1.
    if (role == LimitMarkRole) {
        const int slot = index.row() + 1;
        if (index.column() != 1 || slot <= 4)
            return {};
        // Readings are indexed by the slot number itself, not by the row: row 4 reads element 5.
        const TSlotReading& r = readings_[size_t(slot)];
        if (!r.Value1Ready || r.Value1Error)
            return {};
        return r.Value1 > limitWood_ ? 2 : 1;
    }
    if (role == Qt::ToolTipRole && index.column() == 1 && estimates_.contains(index.row() + 1))
        return estimates_.value(index.row() + 1);
    return TextTableModel::data(index, role);
}

// An unchanged text returns early, and since a missing entry compares as empty, setting an empty
// text on a fresh slot stores nothing.
void MeasureGridModel::setEstimateText(int slot, const QString& text) {
    if (estimates_.value(slot) == text)
        return;
    estimates_.insert(slot, text);
    emit dataChanged(index(slot - 1, 1), index(slot - 1, 1), {Qt::ToolTipRole});
}

// Row 4 is slot 5, the first that can carry a mark. The stored texts don't change with the limit,
// so setCell() would never announce this.
void MeasureGridModel::limitChanged() { emit dataChanged(index(4, 1), index(kProbeSlots - 1, 1), {LimitMarkRole}); }

ScanTables::ScanTables(TFSensor& sensors, const ModuleParamStore& params, const SlotReadings& readings,
                       const int16_t& limitWood)
    : sensors_(sensors), params_(params), readings_(readings), sensorModel_(kSensorSlots, SensorColumnTitles(), SensorRowTitles()),
      probeModel_(kProbeSlots, {QStringLiteral("Sonda"), QStringLiteral("SN sensor")}, {}),
      measureModel_(readings, limitWood) {
    sensorModel_.setCheckColumn(0);
    const QStringList probeNames = ProbeSlotNames();
    const QStringList measureRows = MeasureRowTitles();
    // Both name lists hold 14 entries, 4 and then 10, and are indexed without a check, so
    // kProbeSlots must not exceed that.
    for (int r = 0; r < kProbeSlots; ++r) {
        probeModel_.setCell(r, 0, probeNames[r]);
        measureModel_.setCell(r, 0, measureRows[r]);
    }
}

bool ScanTables::Selected(int n) const { return sensorModel_.checked(n - 1); }

void ScanTables::SelectAll(bool on) {
    for (int r = 0; r < kSensorSlots; ++r)
        sensorModel_.setChecked(r, on);
}

// An empty column list gives no rows. The result holds 1-based row numbers in ascending order.
std::vector<int> ScanTables::ExportedRows(const std::vector<int>& columns) const {
    std::vector<int> rows;
    for (int n = 1; n <= sensorModel_.rowCount(); ++n)
        if (Selected(n) && !columns.empty() && !sensorModel_.cell(n - 1, columns.front()).isEmpty())
            rows.push_back(n);
    return rows;
}

void ScanTables::ClearSensorRow(int n) {
    if (n < 1 || n > kSensorSlots)
        return;
    // Clearing a row also checks its box again, so a choice made earlier does not survive. Column
    // 0 is left out of the text clearing because it holds the box.
    sensorModel_.setChecked(n - 1, true);
    sensorModel_.clearRow(n - 1, 1, kSensorDataColumns - 1);
}

void ScanTables::ClearSensorTable() {
    for (int n = 1; n <= kSensorSlots; ++n)
        ClearSensorRow(n);
}

bool ScanTables::RefreshSensorRow(int n) {
    if (n < 1 || n > kSensorSlots)
        return false;
    // The sensor record and its values come from a single call, and the whole row is then built
    // from these local copies.
    const auto [s, v] = sensors_.snapshot(n);
    if (s.Present == 0) {
        // An absent sensor empties its row, and false tells the caller there was nothing to show.
        ClearSensorRow(n);
        return false;
    }
    const int r = n - 1;
    TextTableModel& m = sensorModel_;
    m.setCell(r, 1, KindName(s.Kind));
    m.setCell(r, 2, QString::number(s.Ver));
    m.setCell(r, 3, SerialNumberText(s));
    m.setCell(r, 4, ModeBits(s.Mode));
    m.setCell(r, 5, QString::number(s.Count));
    m.setCell(r, 6, QString::asprintf("%d", s.Val1));
    m.setCell(r, 7, QString::number(s.Val2));
    m.setCell(r, 8, QString::number(s.Bat));
    m.setCell(r, 9, QString::number(s.Rssi));
    m.setCell(r, 10, QString::number(s.Temp));
    m.setCell(r, 11, QString::asprintf("%d", s.Res1));
    m.setCell(r, 12, QString::asprintf("%d", s.Res2));
    m.setCell(r, 13, QString::asprintf("%d", s.Res3));
    m.setCell(r, 14, QString::asprintf("%d", s.Res4));
    switch (v.ValState) {
    case 0: m.setCell(r, 15, QStringLiteral(" ")); break;
    case 1: m.setCell(r, 15, QStringLiteral("ok")); break;
    case 2: m.setCell(r, 15, QStringLiteral("out")); break;
    default: break;  // left as it was
    }
    m.setCell(r, 16, QString::asprintf("%5u", unsigned(v.Count)));
    // A value is shown only when the state is not 0, the value is ready and it has no error;
    // otherwise a blank replaces the old number. Values are kept in hundredths, so 2345 becomes
    // 23.45.
    const bool good1 = v.ValState != 0 && v.Val1Ready && !v.Val1Error;
    const bool good2 = v.ValState != 0 && v.Val2Ready && !v.Val2Error;
    m.setCell(r, 17, good1 ? FormatNumber("%4.2f", v.Val1 / 100.0) : QStringLiteral(" "));
    m.setCell(r, 18, good2 ? FormatNumber("%4.2f", v.Val2 / 100.0) : QStringLiteral(" "));
    return true;
}

void ScanTables::RefreshSensorTable() {
    for (int n = 1; n <= kSensorSlots; ++n)
        RefreshSensorRow(n);
}

void ScanTables::RefreshMeasureRow(int a) {
    if (a < 1 || a > kProbeSlots)
        return;
    const TSlotReading& r = readings_[size_t(a)];
    const int row = a - 1;
    MeasureGridModel& m = measureModel_;
    if (!r.HoldsProbe()) {
        m.clearRow(row, 1, 4);
        return;
    }
    if (params_.IsRFModule()) {
        m.setCell(row, 3, FormatNumber("%3.1f", r.Battery / 10.0));
        m.setCell(row, 4, QString::asprintf("%3d", r.Rssi));
    } else {
        m.clearRow(row, 3, 4);
    }
    m.setCell(row, 1, ReadingValueText(r, 1));
    m.setCell(row, 2, ReadingValueText(r, 2));
    // The limit mark follows the reading.
    emit m.dataChanged(m.index(row, 1), m.index(row, 1), {LimitMarkRole});
}

void ScanTables::ClearMeasureGrid() {
    for (int n = 1; n <= kProbeSlots; ++n)
        measureModel_.clearRow(n - 1, 1, 4);
}

void ScanTables::ShowProbeRow(int n) {
    if (n < 1 || n > kProbeSlots)
        return;
    // The text is made while the store is locked, and the cell is set after the lock is released,
    // so views react to the change without holding it.
    const QString text = sensors_.withLock([n](const TFSensor& store) { return store.ProbeText(n); });
    probeModel_.setCell(n - 1, 1, text);
}

void ScanTables::ShowProbeList() {
    for (int n = 1; n <= kProbeSlots; ++n)
        ShowProbeRow(n);
}

void ScanTables::SetMeasureTitles(bool rf) {
    measureModel_.setColumnTitle(3, rf ? QStringLiteral("V") : QString());
    measureModel_.setColumnTitle(4, rf ? QStringLiteral("RSSI") : QString());
}

} // namespace tev
