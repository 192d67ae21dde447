#pragma once

#include <QList>
#include <QString>

namespace tev {

// State of a listed serial port. Disabled ports have no counterpart on Linux and are never listed
// as such there; Disconnected is kept for the dialog's sake and never returned.
enum class PortState { Unknown = 0, Disabled = 1, Free = 2, Used = 3, Disconnected = 4 };

// "---", "disabled", "free", "used", "disconnected".
QString PortStateText(PortState state);

struct PortListEntry {
    QString displayName;  // Windows: the device's friendly name; elsewhere description, maker and path
    QString portName;     // what goes into the settings: "COM3" on Windows, elsewhere the device path
    PortState state = PortState::Unknown;
};

#ifdef Q_OS_WIN
// Every port device Windows has, through SetupAPI (loaded at run time, so that the program starts
// without it): each device's name, its "PortName" ("COMx" when that is missing or no COM name),
// and its state: disabled by its configuration flags, else free when it opens now and used when it
// does not, "---" when its flags cannot be read. Where SetupAPI lists no port at all (Wine) the
// ports the system maps to devices are listed, and the COM names that exist, with their states.
QList<PortListEntry> ListSerialPorts();
#else
// Every serial device the system knows, with its state at this moment: free when it opens for
// reading and writing now, used when it does not (held by a program, or gone), unknown when this
// user may not open it at all. Devices are taken from the kernel's tty class (every tty backed by
// a device: USB adapters ttyUSB*/ttyACM*, on-board UARTs that exist, others); a device with a
// stable name under <dev>/serial/by-id is listed by that name, which survives replugging and
// reordering. `sysClassTty` and `dev` are the system's folders unless a test gives others.
QList<PortListEntry> ListSerialPorts(const QString& sysClassTty = QStringLiteral("/sys/class/tty"),
                                     const QString& dev = QStringLiteral("/dev"));
#endif

// The state of one port by trying it, as ListSerialPorts does.
PortState ProbePort(const QString& portName);

} // namespace tev
