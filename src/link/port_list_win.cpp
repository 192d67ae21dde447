#include "port_list.h"

#include "link/serial_calls.h"

namespace tev {

namespace {

PortState StateOf(win32::PortCode code) { return PortState(int(code)); }

} // namespace

PortState ProbePort(const QString& portName) { return StateOf(win32::ProbeComm(portName.toLatin1().toStdString())); }

QList<PortListEntry> ListSerialPorts() {
    QList<PortListEntry> list;
    for (const win32::PortItem& item : win32::ListCommPorts())
        list << PortListEntry{QString::fromLocal8Bit(item.displayName), QString::fromLatin1(item.portName),
                              StateOf(item.state)};
    return list;
}

} // namespace tev
