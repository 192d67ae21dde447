#pragma once

#include "protocol/slot_reading.h"

#include <QString>

namespace tev {

// How the link fares, as the status panel shows it after a run of failures.
enum class LinkPhase {
    Working,       // "..."
    Busy,          // the link could not be opened: "comm busy !!!"
    RetryConnect,  // the line settings could not be applied: "retry connect !!!"
    Restart,       // the link could not be closed to open it anew: "please restart app !!!"
};
// The status panel's text of `phase`.
QString LinkPhaseText(LinkPhase phase);

// What the communication thread tells the user-interface side. The thread never calls these
// itself: each call is queued, in the order the thread made it, onto the thread of the receiver
// (the user-interface thread), and the thread goes on at once. Nothing here answers the thread.
class EngineUi {
public:
    virtual ~EngineUi() = default;
    virtual void logLine(const QString& line) = 0;
    virtual void setLinkPhase(LinkPhase phase) = 0;        // LCont
    virtual void setModuleLabel(const QString& text) = 0;  // LID
    virtual void setParamMenuEnabled(bool on) = 0;
    // After detection: the RF module's menu items, grid titles and the grid emptied.
    virtual void moduleDetected(bool rf) = 0;
    // The wood type the module has (item index 0..3), as the detection read it.
    virtual void setWoodTypeIndex(int index) = 0;
    // Slot n's state and values were read into the sensor store.
    virtual void refreshSensorRow(int n) = 0;
    // The reading of a probe slot as the thread took it; `store`: it goes into the readings (a slot
    // that answered or went silent), else only the grid's row is shown again.
    virtual void slotRead(int slot, const TSlotReading& reading, bool store) = 0;
    virtual void showProbeRow(int n) = 0;
    // The thread has ended after a stop; `wasConnected`: the scan held the link open until then
    // (the link is closed now).
    virtual void scanStopped(bool wasConnected) = 0;
};

} // namespace tev
