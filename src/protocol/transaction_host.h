#pragma once

#include <QString>

namespace tev {

// What the transactions need from the program around them, so that the core knows no windows:
// the log, the TX/RX lamps, the Esc key, the progress bar of the menu loops and the scan's pause
// hand-shake. Every hook does nothing by default.
class TransactionHost {
public:
    virtual ~TransactionHost() = default;
    virtual void log(const QString& /*line*/) {}
    virtual void markTx() {}
    virtual void markRx() {}
    virtual bool escPressed() { return false; }
    // The menu loops: show the progress bar and busy cursor, step it, hide both.
    virtual void progressBegin(int /*maximum*/) {}
    virtual void progressStep() {}
    virtual void progressEnd() {}
    // Lets the window handle pending events between two slots of a loop.
    virtual void processEvents() {}
    virtual void sleepMs(int ms);
    // The scan's hand-shake around an operator action that uses the link.
    virtual void pausePolling() {}
    virtual void resumePolling() {}
};

} // namespace tev
