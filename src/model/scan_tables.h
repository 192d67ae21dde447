#pragma once

#include "protocol/sensor_store.h"
#include "model/text_table_model.h"

#include <array>

namespace tev {

class ModuleParamStore;

// The converted reading of one probe slot, in tenths.
struct TSlotReading {
    int32_t Status = 0;  // 0 none, 1 ok, 2 out
    int16_t Value1 = 0;
    bool Value1Ready = false;
    bool Value1Error = false;
    int16_t Value2 = 0;
    bool Value2Ready = false;
    bool Value2Error = false;
    uint16_t Battery = 0;
    int16_t Rssi = 0;
};

// Extra data roles of the measurement grid.
enum MeasureRole {
    // Column 1 of a wood row with a good reading: 1 drawn bold, 2 bold and red (over the limit).
    LimitMarkRole = Qt::UserRole + 1,
};

class MeasureGridModel : public TextTableModel {
    Q_OBJECT
public:
    MeasureGridModel(const std::array<TSlotReading, kProbeSlots + 1>& readings, const int16_t& limitWood,
                     QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    // The limit changed: the marks of the wood rows are redrawn.
    void limitChanged();

private:
    const std::array<TSlotReading, kProbeSlots + 1>& readings_;
    const int16_t& limitWood_;
};

// The three tables of the main window as text models, and the refresh of the sensor table and
// the measurement grid from the sensor store. User-interface thread only.
class ScanTables {
public:
    ScanTables(TFSensor& sensors, const ModuleParamStore& params, const int16_t& limitWood);

    TextTableModel& sensorModel() { return sensorModel_; }
    TextTableModel& probeModel() { return probeModel_; }
    MeasureGridModel& measureModel() { return measureModel_; }

    // Readings[1..14]; index 0 is unused.
    std::array<TSlotReading, kProbeSlots + 1> Readings{};

    bool RefreshSensorRow(int n);
    void RefreshSensorTable();
    void ClearSensorRow(int n);
    void ClearSensorTable();
    void StoreReading(int n);
    void RefreshMeasureRow(int slot);
    void ClearMeasureGrid();
    void ShowProbeRow(int n);
    void ShowProbeList();
    // Column titles 3 and 4 of the grid: "V" and "RSSI" for the RF module, empty for the 08 module.
    void SetMeasureTitles(bool rf);

    // The "Sel" box of sensor-table row n.
    bool Selected(int n) const;
    void SelectAll(bool on);

private:
    TFSensor& sensors_;
    const ModuleParamStore& params_;
    TextTableModel sensorModel_;
    TextTableModel probeModel_;
    MeasureGridModel measureModel_;
};

// Number texts of the tables: printf patterns with the user's decimal separator.
QString FormatNumber(const char* pattern, double value);
// Halves to the even neighbour, as the conversions of the grid round.
int RoundHalfEven(double value);

} // namespace tev
