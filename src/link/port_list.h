#pragma once

#include <QList>
#include <QString>

namespace tev {

// State of a listed serial port. Disabled ports have no counterpart on Linux and are never listed
// as such; Disconnected is kept for the dialog's sake and never returned.
enum class PortState { Unknown = 0, Disabled = 1, Free = 2, Used = 3, Disconnected = 4 };

// "---", "disabled", "free", "used", "disconnected".
QString PortStateText(PortState state);

struct PortListEntry {
    QString displayName;  // description, maker and device path
    QString portName;     // what goes into the settings: the device path
    PortState state = PortState::Unknown;
};

// Every serial port the system knows, with its state at this moment: free when it opens for
// reading and writing now, used when it does not (held by a program, or gone), unknown when this
// user may not open it at all.
QList<PortListEntry> ListSerialPorts();

// The state of one port by trying it, as ListSerialPorts does.
PortState ProbePort(const QString& portName);

} // namespace tev
