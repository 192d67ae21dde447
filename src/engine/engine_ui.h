#pragma once

#include <QString>

namespace tev {

// What the communication thread asks of the user-interface side. Every call runs on the
// user-interface thread while the communication thread waits for it.
class EngineUi {
public:
    virtual ~EngineUi() = default;
    virtual void logLine(const QString& line) = 0;
    virtual void setStatusText(const QString& text) = 0;   // LCont
    virtual void setModuleLabel(const QString& text) = 0;  // LID
    virtual void setParamMenuEnabled(bool on) = 0;
    // After detection: the RF module's menu items, grid titles and the grid emptied.
    virtual void moduleDetected(bool rf) = 0;
    virtual int woodTypeIndex() = 0;
    virtual void setWoodTypeIndex(int index) = 0;
    // The next slot to scan after `start` (ScanRF step 1); false when no selected slot was found.
    virtual bool chooseSlot(int start, int& slot) = 0;
    virtual void refreshSensorRow(int n) = 0;
    // StoreReading and RefreshMeasureRow in one call, so no one sees a half-written reading.
    virtual void storeAndShowReading(int slot, bool store) = 0;
    virtual void showProbeRow(int n) = 0;
};

} // namespace tev
