#include "plant_payloads.h"

#include "base/iso_time.h"
#include "model/table_layout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

namespace tev {

namespace {

QJsonValue Opt(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

QJsonValue TextOrNull(const QString& t) { return t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t); }

// QJsonObject keeps its keys sorted, so equal contents give equal bytes. PlantLink relies on this
// when it compares a new module or link text with the last one sent.
QByteArray Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// One quantity of a probe as Home Assistant sees it.
struct Quantity {
    const char* key;          // field of the reading's JSON, also the last part of the unique id
    const char* title;        // the entity's name within the device
    const char* unit;
    const char* deviceClass;  // nullptr: none
    int precision;
};

// The slot number alone decides the keys, so a removal names the same topics as the announcement
// without knowing the probe. Slots 1 to 4 use "emc" and the others "moisture", the same boundary
// as in Value1Key(); if the two disagreed, the template would look for a field the reading does
// not have.
std::vector<Quantity> QuantitiesOf(int slot) {
    const bool air = slot <= 4;
    return {
        air ? Quantity{"emc", "EMC", "%", "moisture", 1} : Quantity{"moisture", "vlaga drveta", "%", "moisture", 1},
        {"temperature", "temperatura", "°C", "temperature", 1},
        {"battery", "baterija", "V", "voltage", 1},
        {"rssi", "RSSI", "dBm", "signal_strength", 0},
    };
}

// Shared by announcement and removal, so both hit the same retained message. Discovery prefix
// "homeassistant", node id "tev_1", slot 3 and key "emc" give
// "homeassistant/sensor/tev_1/slot3_emc/config".
QString DiscoveryTopic(const DiscoveryDevice& d, int slot, const char* key) {
    return d.discoveryPrefix + QStringLiteral("/sensor/") + d.nodeId + QStringLiteral("/slot") + QString::number(slot) +
           QLatin1Char('_') + QLatin1String(key) + QStringLiteral("/config");
}

} // namespace

namespace topic {
QString status(const QString& prefix) { return prefix + QStringLiteral("/status"); }
QString module(const QString& prefix) { return prefix + QStringLiteral("/module"); }
QString link(const QString& prefix) { return prefix + QStringLiteral("/link"); }
// The prefix is joined as it stands, so it must not end in a slash: "tev/1" and slot 5 give
// "tev/1/probe/5".
QString probe(const QString& prefix, int slot) { return prefix + QStringLiteral("/probe/") + QString::number(slot); }
QString alarm(const QString& prefix) { return prefix + QStringLiteral("/alarm"); }
} // namespace topic

QString PlantTimeText(const QDateTime& t) {
    return IsoTimeText(t);
}

QString Value1Key(int slot) { return slot <= 4 ? QStringLiteral("emc") : QStringLiteral("moisture"); }

QByteArray ReadingPayload(const PlantReading& r) {
    QJsonObject o{
        {QStringLiteral("time"), PlantTimeText(r.time)},
        {QStringLiteral("slot"), r.slot},
        {QStringLiteral("label"), r.label},
        {QStringLiteral("name"), r.name},
        {QStringLiteral("kind"), r.kind},
        {QStringLiteral("address"), TextOrNull(r.address)},
        {QStringLiteral("serialNumber"), TextOrNull(r.serialNumber)},
        {QStringLiteral("status"), QLatin1String(ReadingStatusName(r.status))},
        {Value1Key(r.slot), Opt(r.value1)},
        {QStringLiteral("temperature"), Opt(r.value2)},
        {QStringLiteral("battery"), Opt(r.battery)},
        {QStringLiteral("rssi"), r.rssi ? QJsonValue(*r.rssi) : QJsonValue(QJsonValue::Null)},
    };
    return Compact(o);
}

// Type and version are null while no module is detected, whatever `m` holds in them; the remaining
// fields are written as given.
QByteArray ModulePayload(const PlantModule& m, const QString& host) {
    return Compact({
        {QStringLiteral("detected"), m.detected},
        {QStringLiteral("type"), m.detected ? QJsonValue(m.type) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("version"), m.detected ? QJsonValue(m.version) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("rf"), m.rf},
        {QStringLiteral("label"), m.label},
        {QStringLiteral("channel"), m.channel},
        {QStringLiteral("host"), host},
    });
}

QByteArray LinkPayload(const PlantLinkState& l) {
    return Compact({
        {QStringLiteral("scanning"), l.scanning},
        {QStringLiteral("open"), l.open},
        {QStringLiteral("failure"), l.failure},
        {QStringLiteral("text"), l.text},
    });
}

QByteArray AlarmPayload(const AlarmChange& a, int channel) {
    QJsonObject o{
        {QStringLiteral("event"), alarmKindKey(a.kind)},
        {QStringLiteral("rule"), a.rule},
        {QStringLiteral("source"), a.source},
        {QStringLiteral("time"), PlantTimeText(a.at)},
        {QStringLiteral("raisedAt"), PlantTimeText(a.raisedAt)},
        {QStringLiteral("value"), Opt(a.value)},
        {QStringLiteral("limit"), Opt(a.limit)},
        {QStringLiteral("text"), a.text},
        {QStringLiteral("channel"), channel},
    };
    // "by" exists only in an acknowledgement; for the other kinds the field is absent, not null.
    if (a.kind == AlarmChange::Kind::Acknowledged)
        o.insert(QStringLiteral("by"), a.by);
    // A probe's alarm names the probe as the window does ("T/EMC 2"); the slot is its topic's number.
    static const QStringList probes = ProbeSlotNames();
    // The list counts from 0 and slots from 1, so a source found at index 2 is slot 3. A source
    // that is no probe name gives -1 and the message has no "slot" field.
    if (const qsizetype i = probes.indexOf(a.source); i >= 0)
        o.insert(QStringLiteral("slot"), int(i) + 1);
    return Compact(o);
}

std::vector<DiscoveryMessage> ProbeDiscovery(const DiscoveryDevice& d, int slot, const QString& slotName) {
    std::vector<DiscoveryMessage> out;
    // The same device object goes into each sensor's message; its identifier is what makes Home
    // Assistant group them under one device.
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{QStringLiteral("tevrf_") + d.nodeId}},
        {QStringLiteral("name"), d.deviceName},
        {QStringLiteral("manufacturer"), QStringLiteral("TEV")},
        {QStringLiteral("model"), d.model.isEmpty() ? QStringLiteral("TEV module") : d.model},
        {QStringLiteral("sw_version"), d.swVersion},
    };
    for (const Quantity& q : QuantitiesOf(slot)) {
        // arg() also replaces markers inside text inserted earlier, so a node id with "%2" in it
        // would spoil the result; PlantLink lets only letters, digits, '_' and '-' through. Node
        // id "tev_1", slot 3 and "emc" give "tevrf_tev_1_slot3_emc".
        const QString uid = QStringLiteral("tevrf_%1_slot%2_%3").arg(d.nodeId).arg(slot).arg(QLatin1String(q.key));
        QJsonObject o{
            {QStringLiteral("name"), slotName + QLatin1Char(' ') + QString::fromUtf8(q.title)},
            {QStringLiteral("unique_id"), uid},
            {QStringLiteral("object_id"), uid},
            {QStringLiteral("state_topic"), topic::probe(d.topicPrefix, slot)},
            {QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(q.key))},
            {QStringLiteral("unit_of_measurement"), QString::fromUtf8(q.unit)},
            {QStringLiteral("state_class"), QStringLiteral("measurement")},
            {QStringLiteral("suggested_display_precision"), q.precision},
            {QStringLiteral("availability_topic"), topic::status(d.topicPrefix)},
            {QStringLiteral("payload_available"), QString::fromLatin1(kOnline)},
            {QStringLiteral("payload_not_available"), QString::fromLatin1(kOffline)},
            {QStringLiteral("device"), device},
        };
        // A quantity without a class leaves the field out instead of sending an empty one.
        if (q.deviceClass)
            o.insert(QStringLiteral("device_class"), QLatin1String(q.deviceClass));
        out.push_back({DiscoveryTopic(d, slot, q.key), Compact(o)});
    }
    return out;
}

// Only the discovery prefix, the node id and the slot matter here, so `d` must carry the ids under
// which the sensors were announced. The empty payload makes the broker drop the retained message
// and Home Assistant remove the entity.
std::vector<DiscoveryMessage> ProbeDiscoveryRemoval(const DiscoveryDevice& d, int slot) {
    std::vector<DiscoveryMessage> out;
    for (const Quantity& q : QuantitiesOf(slot))
        out.push_back({DiscoveryTopic(d, slot, q.key), QByteArray()});
    return out;
}

} // namespace tev
