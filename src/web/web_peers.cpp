#include "web_peers.h"

#include "base/channel_lock.h"
#include "base/atomic_file.h"
#include "web/web_auth.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "base/posix_io.h"

namespace tev {

namespace {

constexpr qint64 kMaxPeerFileBytes = 4096;

bool ProcessAlive(qint64 pid) {
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    // A process that may not be opened is alive all the same; an ended one has an exit code.
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
#else
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

// A plain file of at most a few bytes, never through a link.
QByteArray ReadSmallFile(const QString& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO placed under this name; O_NOFOLLOW makes it
    // fail on a link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    QByteArray data;
    // Type and size are checked on the open descriptor, so they describe the very file that is
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxPeerFileBytes) {
        data.resize(qsizetype(st.st_size));
        const ssize_t n = ::read(fd, data.data(), size_t(data.size()));
        data.resize(n > 0 ? qsizetype(n) : 0);
    }
    ::close(fd);
    return data;
}

// Stands for listening on every address of both families, which the text "::" alone could not tell
// from IPv6 only. It is not a parsable address, so readers must test for it separately.
constexpr char kEveryAddress[] = "*";

} // namespace

QString WebPeerAddress(const QHostAddress& address) {
    // Qt writes both the dual-stack and the IPv6-only wildcard as "::".
    return address.protocol() == QAbstractSocket::AnyIPProtocol ? QString::fromLatin1(kEveryAddress)
                                                                 : address.toString();
}

QString WebPeerFile(const QString& lockDir, int channel) {
    return lockDir + QLatin1Char('/') + ChannelLock::lockFileName(channel) + QStringLiteral(".web");
}

bool WriteWebPeer(const QString& lockDir, const WebPeer& peer, QString* error) {
    const QJsonObject o{{QStringLiteral("channel"), peer.channel},
                        {QStringLiteral("pid"), peer.pid},
                        {QStringLiteral("address"), peer.address},
                        {QStringLiteral("port"), peer.port},
                        {QStringLiteral("tls"), peer.tls}};
    return writeFileAtomically(WebPeerFile(lockDir, peer.channel), QJsonDocument(o).toJson(QJsonDocument::Compact),
                               error);
}

// A missing file is no error. When a copy ends without calling this, its file stays behind and
// ReadWebPeers drops it by the dead pid.
void RemoveWebPeer(const QString& lockDir, int channel) { QFile::remove(WebPeerFile(lockDir, channel)); }

QJsonArray ReadWebPeers(const QString& lockDir, int ownChannel) {
    QJsonArray peers;
    if (lockDir.isEmpty())
        return peers;
    for (int n = 1; n <= kChannelCount; ++n) {
        if (n == ownChannel)
            continue;
        // A missing, oversized or malformed file ends as an empty object, whose port 0 fails the
        // check below.
        const QJsonObject o = QJsonDocument::fromJson(ReadSmallFile(WebPeerFile(lockDir, n))).object();
        const int port = o.value(QStringLiteral("port")).toInt();
        const QString address = o.value(QStringLiteral("address")).toString();
        // The channel inside must match the one in the file name. The pid is read as a double
        // because JSON numbers are doubles, exact far beyond any pid.
        if (o.value(QStringLiteral("channel")).toInt() != n || port < 1 || port > 65535 ||
            (QHostAddress(address).isNull() && address != QLatin1String(kEveryAddress)) ||
            !ProcessAlive(qint64(o.value(QStringLiteral("pid")).toDouble())))
            continue;
        peers.append(QJsonObject{{QStringLiteral("channel"), n},
                                 {QStringLiteral("address"), address},
                                 {QStringLiteral("port"), port},
                                 {QStringLiteral("tls"), o.value(QStringLiteral("tls")).toBool()}});
    }
    return peers;
}

// Adds a "url" to each peer the client can be expected to reach and leaves the others out. The
// same peer can get different links for different clients, as the host depends on the name they
// used for this server.
QJsonArray PeersReachableFrom(const QJsonArray& peers, const QByteArray& hostHeader) {
    QJsonArray out;
    const auto name = HostHeaderName(hostHeader);
    if (!name)
        return out;
    const bool loopbackPage = LoopbackHostName(*name);
    QHostAddress page;
    const bool pageIsAddress = page.setAddress(QString::fromLatin1(*name));
    // The name goes into the links: only a host name's letters, never a path or a user part.
    static const QRegularExpression kHostName(QStringLiteral("^[a-z0-9]([a-z0-9._-]*[a-z0-9.])?$"));
    // Addresses are accepted before the pattern is tried, since an IPv6 one contains colons that
    // it refuses. Lower case is enough because HostHeaderName has already lowered the name.
    if (!pageIsAddress && !kHostName.match(QString::fromLatin1(*name)).hasMatch())
        return out;
    const auto loopbackOf = [](QAbstractSocket::NetworkLayerProtocol family) {
        return QHostAddress(family == QAbstractSocket::IPv6Protocol ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost)
            .toString();
    };
    for (const QJsonValue& v : peers) {
        QJsonObject p = v.toObject();
        const QString text = p.value(QStringLiteral("address")).toString();
        const QHostAddress address(text);
        QString host;  // as in a URL, brackets added below
        if (text == QLatin1String(kEveryAddress)) {
            host = QString::fromLatin1(*name);
        } else if (address.isLoopback()) {
            // From another machine, a loopback link would lead the client to itself, so the peer
            // is left out.
            if (!loopbackPage)
                continue;
            host = address.toString();
        } else if (address == QHostAddress(QHostAddress::AnyIPv4) || address == QHostAddress(QHostAddress::AnyIPv6)) {
            // A wildcard of one family accepts only that family. For an IPv4 wildcard, a page
            // opened by IPv4 address keeps that address, one opened as "localhost" gets the IPv4
            // loopback address, and one opened by a non-loopback IPv6 address gets no link.
            const auto family = address.protocol();
            if (pageIsAddress && page.protocol() == family)
                host = QString::fromLatin1(*name);
            else if (loopbackPage)
                host = loopbackOf(family);
            else if (!pageIsAddress)
                host = QString::fromLatin1(*name);  // a name: the client's resolver picks the family
            else
                continue;
        } else {
            host = address.toString();
        }
        // Only an IPv6 address has a colon here; without brackets its end could not be told from
        // the port.
        if (host.contains(QLatin1Char(':')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        p.insert(QStringLiteral("url"), (p.value(QStringLiteral("tls")).toBool() ? QStringLiteral("https://")
                                                                                  : QStringLiteral("http://")) +
                                            host + QLatin1Char(':') +
                                            QString::number(p.value(QStringLiteral("port")).toInt()) + QLatin1Char('/'));
        out.append(p);
    }
    return out;
}

} // namespace tev
