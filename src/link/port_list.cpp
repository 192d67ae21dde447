#include "port_list.h"

#include "link/serial_port.h"

#include <QFile>
#include <QSerialPortInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tev {

QString PortStateText(PortState state) {
    switch (state) {
    case PortState::Disabled: return QStringLiteral("disabled");
    case PortState::Free: return QStringLiteral("free");
    case PortState::Used: return QStringLiteral("used");
    case PortState::Disconnected: return QStringLiteral("disconnected");
    case PortState::Unknown: break;
    }
    return QStringLiteral("---");
}

PortState ProbePort(const QString& portName) {
    const QByteArray path = QFile::encodeName(SerialDevicePath(portName));
    // O_NONBLOCK: a modem line without carrier must not hold up the list.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return (errno == EACCES || errno == EPERM) ? PortState::Unknown : PortState::Used;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free ? PortState::Free : PortState::Used;
}

QList<PortListEntry> ListSerialPorts() {
    QList<PortListEntry> list;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortListEntry e;
        e.portName = info.systemLocation();
        QStringList parts;
        if (!info.description().isEmpty())
            parts << info.description();
        if (!info.manufacturer().isEmpty())
            parts << info.manufacturer();
        parts << e.portName;
        e.displayName = parts.join(QStringLiteral(" - "));
        e.state = ProbePort(e.portName);
        list << e;
    }
    return list;
}

} // namespace tev
