#pragma once

#include "engine/scan_view.h"
#include "model/text_table_model.h"
#include "protocol/slot_reading.h"

#include <array>

namespace tev {

class ModuleParamStore;

// Extra data roles of the measurement grid.
enum MeasureRole {
    // Column 1 of a wood row with a good reading: 1 drawn bold, 2 bold and red (over the limit).
    LimitMarkRole = Qt::UserRole + 1,
};

class MeasureGridModel : public TextTableModel {
    Q_OBJECT
public:
    MeasureGridModel(const SlotReadings& readings, const int16_t& limitWood, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    // The limit changed: the marks of the wood rows are redrawn.
    void limitChanged();

private:
    const SlotReadings& readings_;
    const int16_t& limitWood_;
};

// The three tables of the main window as text models, and the refresh of the sensor table and
// the measurement grid from the sensor store and the readings: what the scan shows. The readings
// are the scan's; the grid only shows them. User-interface thread only.
class ScanTables : public ScanView {
public:
    ScanTables(TFSensor& sensors, const ModuleParamStore& params, const SlotReadings& readings,
               const int16_t& limitWood);

    TextTableModel& sensorModel() { return sensorModel_; }
    TextTableModel& probeModel() { return probeModel_; }
    MeasureGridModel& measureModel() { return measureModel_; }

    bool RefreshSensorRow(int n) override;
    void RefreshSensorTable() override;
    void ClearSensorRow(int n);
    void ClearSensorTable() override;
    void RefreshMeasureRow(int slot) override;
    void ClearMeasureGrid() override;
    void ShowProbeRow(int n) override;
    void ShowProbeList() override;
    // Column titles 3 and 4 of the grid: "V" and "RSSI" for the RF module, empty for the 08 module.
    void SetMeasureTitles(bool rf) override;

    // The "Sel" box of sensor-table row n.
    bool Selected(int n) const override;
    void SelectAll(bool on);
    // The rows an export of `columns` writes: "Sel" checked and the first of the columns not empty.
    std::vector<int> ExportedRows(const std::vector<int>& columns) const;

private:
    TFSensor& sensors_;
    const ModuleParamStore& params_;
    const SlotReadings& readings_;
    TextTableModel sensorModel_;
    TextTableModel probeModel_;
    MeasureGridModel measureModel_;
};

} // namespace tev
