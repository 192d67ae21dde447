#include "port_list.h"

#include "link/serial_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tev {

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

QList<PortListEntry> ListSerialPorts(const QString& sysClassTty, const QString& dev) {
    // What the serial-port library knows about each device, for a readable name.
    QHash<QString, QSerialPortInfo> known;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        known.insert(info.portName(), info);
    // Stable names: /dev/serial/by-id/<adapter> -> ../../ttyUSB0.
    QHash<QString, QString> byId;
    const QDir idDir(dev + QStringLiteral("/serial/by-id"));
    for (const QFileInfo& link : idDir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString target = QFileInfo(link.symLinkTarget()).fileName();
        if (!target.isEmpty() && !byId.contains(target))
            byId.insert(target, link.filePath());
    }
    QList<PortListEntry> list;
    const QDir ttys(sysClassTty);
    for (const QString& name : ttys.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString node = ttys.filePath(name);
        // Virtual terminals, pseudo-terminals and the console have no device behind them.
        if (!QFileInfo::exists(node + QStringLiteral("/device")))
            continue;
        // The kernel keeps placeholders for on-board UARTs that are not there: port type 0.
        QFile type(node + QStringLiteral("/type"));
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0")
            continue;
        const QString path = dev + QLatin1Char('/') + name;
        PortListEntry e;
        e.portName = byId.value(name, path);
        QStringList parts;
        const auto info = known.constFind(name);
        if (info != known.cend()) {
            if (!info->description().isEmpty())
                parts << info->description();
            if (!info->manufacturer().isEmpty())
                parts << info->manufacturer();
        }
        if (e.portName != path)
            parts << name;
        parts << e.portName;
        e.displayName = parts.join(QStringLiteral(" - "));
        e.state = ProbePort(e.portName);
        list << e;
    }
    return list;
}

} // namespace tev
