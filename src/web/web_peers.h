#pragma once

#include <QJsonArray>
#include <QString>

namespace tev {

// Every running copy with a web server leaves a small file next to the channel locks, so each copy
// can show the others: "TEV-RFConfigurator_<n>.web", JSON {"channel", "pid", "address", "port", "tls"}.
// It is written whole, removed at exit, and one whose process is gone is ignored.
struct WebPeer {
    int channel = 0;
    qint64 pid = 0;
    QString address;  // the address the copy listens on ("0.0.0.0" for every address)
    int port = 0;
    bool tls = false;
};

QString WebPeerFile(const QString& lockDir, int channel);
bool WriteWebPeer(const QString& lockDir, const WebPeer& peer, QString* error = nullptr);
void RemoveWebPeer(const QString& lockDir, int channel);
// The other copies that run now (not `ownChannel`), by channel; never more than the eight channels.
QJsonArray ReadWebPeers(const QString& lockDir, int ownChannel);

} // namespace tev
