#pragma once

namespace tev {

// What the scan shows as it goes: the sensor table, the probe list and the readings of the
// measurement grid (the readings themselves are the scan's). The tables above the engine implement it; the scan only says what changed.
// User-interface thread only.
class ScanView {
public:
    virtual ~ScanView() = default;

    virtual bool RefreshSensorRow(int n) = 0;
    virtual void RefreshSensorTable() = 0;
    virtual void ClearSensorTable() = 0;
    virtual void RefreshMeasureRow(int slot) = 0;
    virtual void ClearMeasureGrid() = 0;
    virtual void ShowProbeRow(int n) = 0;
    virtual void ShowProbeList() = 0;
    // The module kind is known: the grid's battery and RSSI columns are for the RF module only.
    virtual void SetMeasureTitles(bool rf) = 0;
    // The operator's choice of slot n for the scan ("Sel").
    virtual bool Selected(int n) const = 0;
};

} // namespace tev
