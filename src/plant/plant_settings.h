#pragma once

#include <QString>
#include <QStringList>

namespace tev {

class SecretBox;

// The plant link's options: channel file, section "MQTT". Off by default. An empty client id or
// topic prefix means the default worked out on the PC that runs the copy (host name and channel),
// so a channel file copied to another kiln PC never makes two clients with one id.
struct TPlantOptions {
    QString Section = QStringLiteral("MQTT");
    bool Enabled = false;
    QString Host = QStringLiteral("localhost");
    int Port = 1883;
    QString ClientId;     // empty: "<host>-<channel>"
    QString User;
    QString Password;     // plain in memory; stored protected by the per-user key
    QString CAFile;       // PEM; TLS when named
    QString Certificate;  // optional client certificate (PEM), with Key
    QString Key;
    QString TopicPrefix;  // empty: "tevrf/<host>/<channel>"
    bool Discovery = true;
    QString DiscoveryPrefix = QStringLiteral("homeassistant");
};

constexpr int kMqttDefaultPort = 1883;

// The PC's host name as it goes into ids and topics: lower case, only letters, digits, '-' and '_'.
QString PlantHostName();
QString DefaultClientId(int channel, const QString& host = PlantHostName());
QString DefaultTopicPrefix(int channel, const QString& host = PlantHostName());
QString EffectiveClientId(const TPlantOptions& o, int channel);
QString EffectiveTopicPrefix(const TPlantOptions& o, int channel);

// What is wrong with the options, one line each (empty: fit to use). Checked by the dialog before
// it closes and by the reader, which puts the default in place of a bad value.
QStringList PlantOptionProblems(const TPlantOptions& o);

// Reads the section (missing keys are added with their defaults). A value that cannot be used takes
// its default and adds a line to `notes` ("greška - [MQTT] Port=70000 van opsega 1..65535, uzeto
// 1883"); a stored password that no longer unprotects reads as none and `problem` says so.
bool ReadPlantOptions(const QString& channelFile, TPlantOptions& r, const SecretBox& box, QStringList* notes = nullptr,
                      QString* problem = nullptr);
// Writes the section; the password is stored protected. A password that cannot be protected is not
// written (the file keeps the old one) and `problem` says why.
bool WritePlantOptions(const QString& channelFile, const TPlantOptions& r, const SecretBox& box,
                       QString* problem = nullptr);

// "--set-mqtt-password -c<channel file>": reads the broker password from standard input (one line,
// not echoed on a terminal) and stores it protected in the file's "MQTT" section, for a copy without
// windows (the service). Returns the exit code; messages go to standard error.
int SetMqttPasswordCommand(const QStringList& args);

} // namespace tev
