#pragma once

#include "protocol/slot_reading.h"
#include "services/alarm_event.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace tev {

// One stored reading of one probe slot, as it goes to the broker.
struct PlantReading {
    int slot = 0;            // 1..14
    QString label;           // "A 3", "D 1"
    QString name;            // "T/EMC 3", "Drvo 1"
    QString kind;            // "EMC", "Drvo", ... (empty: no probe)
    QString address;         // the probe address the slot is given, "10 21 1 33" (empty: none)
    QString serialNumber;    // the serial number the sensor reported, "010 021 001 033" (empty: none)
    ReadingStatus status = ReadingStatus::None;
    QDateTime time;
    std::optional<double> value1;   // EMC (air) or wood moisture, %
    std::optional<double> value2;   // temperature, °C
    std::optional<double> battery;  // V
    std::optional<int> rssi;
    bool air() const { return slot >= 1 && slot <= 4; }
};

struct PlantModule {
    bool detected = false;
    QString type;     // "TEV-RF"
    QString version;  // "6.01"
    bool rf = false;
    QString label;    // as the status bar shows it
    int channel = 0;
    bool operator==(const PlantModule&) const = default;
};

struct PlantLinkState {
    bool scanning = false;
    bool open = false;
    bool failure = false;
    QString text;
    bool operator==(const PlantLinkState&) const = default;
};

// The topics under the copy's prefix.
namespace topic {
QString status(const QString& prefix);   // "online" / "offline", retained, the last will
QString module(const QString& prefix);   // retained
QString link(const QString& prefix);     // retained
QString probe(const QString& prefix, int slot);
QString alarm(const QString& prefix);
} // namespace topic

inline const QByteArray kOnline = QByteArrayLiteral("online");
inline const QByteArray kOffline = QByteArrayLiteral("offline");

// "2024-05-06T10:20:28+02:00": always the offset, never "Z".
QString PlantTimeText(const QDateTime& t);
// The field names of a probe's readings ("emc" or "moisture", "temperature", "battery", "rssi").
QString Value1Key(int slot);

QByteArray ReadingPayload(const PlantReading& r);
QByteArray ModulePayload(const PlantModule& m, const QString& host);
QByteArray LinkPayload(const PlantLinkState& l);
QByteArray AlarmPayload(const AlarmChange& a, int channel);

// Home Assistant's MQTT discovery: one retained config message per sensor.
struct DiscoveryMessage {
    QString topic;
    QByteArray payload;
};
struct DiscoveryDevice {
    QString discoveryPrefix;  // "homeassistant"
    QString topicPrefix;      // the copy's prefix
    QString nodeId;           // unique per copy: cleaned client id
    QString deviceName;       // "TEV kiln-pc kanal 1"
    QString model;            // module type and version, when known
    QString swVersion;        // the program's version
};
// The sensors of one probe slot of `kind` (air: EMC, temperature, battery, RSSI; wood: moisture,
// temperature, battery, RSSI).
std::vector<DiscoveryMessage> ProbeDiscovery(const DiscoveryDevice& d, int slot, const QString& slotName);
// An empty retained payload takes a slot's sensors away again.
std::vector<DiscoveryMessage> ProbeDiscoveryRemoval(const DiscoveryDevice& d, int slot);

} // namespace tev
