#pragma once

#include <QHostAddress>
#include <QJsonArray>
#include <QString>

namespace tev {

// Every running copy with a web server leaves a small file next to the channel locks, so each copy
// can show the others: "TEV-RFConfigurator_<n>.web", JSON {"channel", "pid", "address", "port", "tls"}.
// It is written whole, removed at exit, and one whose process is gone is ignored.
struct WebPeer {
    int channel = 0;
    qint64 pid = 0;
    // The address the copy listens on: "0.0.0.0" every IPv4 address, "::" every IPv6 address,
    // "*" every address of both.
    QString address;
    int port = 0;
    bool tls = false;
};

QString WebPeerFile(const QString& lockDir, int channel);
bool WriteWebPeer(const QString& lockDir, const WebPeer& peer, QString* error = nullptr);
void RemoveWebPeer(const QString& lockDir, int channel);
// The other copies that run now (not `ownChannel`), by channel; never more than the eight channels.
QJsonArray ReadWebPeers(const QString& lockDir, int ownChannel);
// Of `peers` (as ReadWebPeers gives them) those that a client which reached this copy by the name
// in its Host header can reach too, each with the "url" to reach it by: a copy on loopback only
// from a loopback name, one on every address of a family by the client's own name in that family
// (or this PC's loopback one when the client came by loopback), one on a single other address by
// that address.
QJsonArray PeersReachableFrom(const QJsonArray& peers, const QByteArray& hostHeader);
// The address of the peer file for a listening address.
QString WebPeerAddress(const QHostAddress& address);

} // namespace tev
