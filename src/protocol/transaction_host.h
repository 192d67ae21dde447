#pragma once

#include <QString>

namespace tev {

// What the transactions need from the program around them, so that the core knows no windows:
// the log, the TX/RX lamps, the Esc key and the progress bar of the menu loops. Every hook does
// nothing by default.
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
    virtual void sleepMs(int ms);
};

} // namespace tev
