#include "web_json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace tev {

namespace {

QJsonValue Number(const std::optional<double>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

// For fields where an empty text means unknown. Texts that don't pass through here go out as empty
// strings.
QJsonValue TextOrNull(const QString& t) { return t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t); }

QJsonValue Time(const QDateTime& t) { return t.isValid() ? QJsonValue(IsoText(t)) : QJsonValue(QJsonValue::Null); }

const char* LimitName(int mark) {
    switch (mark) {
    case 1: return "within";
    case 2: return "over";
    default: return "none";
    }
}

// Keeps the order of `points` and includes one exactly at `since`. Each point is tested by itself,
// so the result does not depend on the points being sorted.
QJsonArray Points(const auto& points, double since) {
    QJsonArray a;
    for (const WebPoint& p : points) {
        if (p.t < since)
            continue;
        // A NaN value marks a gap and goes out as null with its time, so the chart can break the
        // line there. JSON has no form for NaN.
        a.append(QJsonArray{IsoText(p.t), std::isnan(p.v) ? QJsonValue(QJsonValue::Null) : QJsonValue(p.v)});
    }
    return a;
}

// Returns an empty object when the status has no description for line `i`. The callers then still
// add "points", so the entry keeps its place in the array without name, color or width.
QJsonObject SeriesHead(const WebStatus& s, int i) {
    QJsonObject o;
    if (size_t(i) < s.series.size()) {
        o[QStringLiteral("name")] = s.series[size_t(i)].name;
        o[QStringLiteral("color")] = s.series[size_t(i)].color;
        o[QStringLiteral("width")] = s.series[size_t(i)].width;
    }
    return o;
}

} // namespace

QJsonObject StatusJson(const WebStatus& s) {
    QJsonObject module{{QStringLiteral("label"), s.moduleLabel},
                       {QStringLiteral("type"), s.moduleType},
                       {QStringLiteral("version"), s.moduleVersion},
                       {QStringLiteral("rf"), s.rfModule}};
    QJsonObject lamps{
        {QStringLiteral("tx"), QJsonObject{{QStringLiteral("meaning"), QStringLiteral("TX: okvir poslat modulu")},
                                           {QStringLiteral("last"), Time(s.lastTx)}}},
        {QStringLiteral("rx"), QJsonObject{{QStringLiteral("meaning"), QStringLiteral("RX: odgovor primljen od modula")},
                                           {QStringLiteral("last"), Time(s.lastRx)}}}};
    QJsonObject link{{QStringLiteral("scanning"), s.scanning},
                     {QStringLiteral("open"), s.linkOpen},
                     {QStringLiteral("failure"), s.linkFailure},
                     {QStringLiteral("text"), s.linkText},
                     {QStringLiteral("lamps"), lamps}};
    QJsonArray probes;
    for (const WebProbe& p : s.probes) {
        QJsonArray cells;
        for (const QString& c : p.cells)
            cells.append(c);
        const bool air = p.slot <= 4;
        QJsonObject readings{
            {air ? QStringLiteral("emc") : QStringLiteral("moisture"), Number(p.value1)},
            {QStringLiteral("temperature"), Number(p.value2)},
            {QStringLiteral("battery"), Number(p.battery)},
            {QStringLiteral("rssi"), p.rssi ? QJsonValue(*p.rssi) : QJsonValue(QJsonValue::Null)}};
        probes.append(QJsonObject{{QStringLiteral("slot"), p.slot},
                                  {QStringLiteral("label"), p.label},
                                  {QStringLiteral("name"), p.name},
                                  {QStringLiteral("kind"), p.kind},
                                  {QStringLiteral("address"), TextOrNull(p.address)},
                                  {QStringLiteral("serialNumber"), TextOrNull(p.serialNumber)},
                                  {QStringLiteral("status"), QLatin1String(ReadingStatusName(p.status))},
                                  {QStringLiteral("cells"), cells},
                                  {QStringLiteral("limit"), QLatin1String(LimitName(p.limitMark))},
                                  {QStringLiteral("readings"), readings},
                                  {QStringLiteral("lastHeard"), Time(p.lastHeard)},
                                  {QStringLiteral("estimate"), p.estimate}});
    }
    QJsonArray columns;
    for (const QString& c : s.columns)
        columns.append(c);
    return {{QStringLiteral("channel"), s.channel},
            {QStringLiteral("caption"), s.caption},
            {QStringLiteral("time"), Time(s.time)},
            {QStringLiteral("module"), module},
            {QStringLiteral("link"), link},
            {QStringLiteral("scan"), QJsonObject{{QStringLiteral("last"), Time(s.lastScan)}}},
            {QStringLiteral("limitWood"), s.limitWood},
            {QStringLiteral("columns"), columns},
            {QStringLiteral("probes"), probes},
            {QStringLiteral("alarms"), AlarmsJson(s)}};
}

// Also used by StatusJson, so alarms look the same alone and inside a status. An invalid
// acknowledgedAt becomes null; `acknowledged` tells the state directly.
QJsonArray AlarmsJson(const WebStatus& s) {
    QJsonArray alarms;
    for (const WebAlarm& a : s.alarms)
        alarms.append(QJsonObject{{QStringLiteral("rule"), a.rule},
                                  {QStringLiteral("source"), a.source},
                                  {QStringLiteral("text"), a.text},
                                  {QStringLiteral("raised"), Time(a.raisedAt)},
                                  {QStringLiteral("acknowledged"), a.acknowledged},
                                  {QStringLiteral("by"), a.by},
                                  {QStringLiteral("acknowledgedAt"), Time(a.acknowledgedAt)}});
    return alarms;
}

// Always gives kWebSeries entries, even for lines without points, so a line's index here matches
// its index in NewPointsJson. "since" repeats the start that was applied.
QJsonObject ReadingsJson(const WebState& state, double sinceSeconds) {
    QJsonArray series;
    for (int i = 0; i < kWebSeries; ++i) {
        QJsonObject o = SeriesHead(state.status(), i);
        o[QStringLiteral("points")] = Points(state.series(i), sinceSeconds);
        series.append(o);
    }
    return {{QStringLiteral("since"), IsoText(sinceSeconds)}, {QStringLiteral("series"), series}};
}

QJsonObject NewPointsJson(const WebState& state) {
    QJsonArray series;
    for (int i = 0; i < kWebSeries; ++i) {
        QJsonObject o = SeriesHead(state.status(), i);
        // No time is below minus infinity, so every added point passes, gaps included.
        o[QStringLiteral("points")] = Points(state.added()[size_t(i)], -INFINITY);
        series.append(o);
    }
    return {{QStringLiteral("series"), series}};
}

// Gives the last `lines` entries, oldest first. With 120 entries and `lines` 50, `first` is 70 and
// entries 70 to 119 go out.
QJsonObject LogJson(const WebState& state, int lines) {
    QJsonArray a;
    const auto& log = state.log();
    // The comparison must come before the subtraction: with fewer entries than asked for, the
    // unsigned difference would wrap to a huge index. A negative `lines` converts to a huge count
    // and so gives the whole log.
    const size_t first = log.size() > size_t(lines) ? log.size() - size_t(lines) : 0;
    for (size_t i = first; i < log.size(); ++i)
        a.append(log[i]);
    return {{QStringLiteral("lines"), a}};
}

// The blank line at the end completes the message; without it the client keeps waiting. Compact
// JSON has no raw line breaks, those inside strings being escaped, so one "data:" line holds it
// all. `event` must not contain a line break either.
QByteArray SseEvent(const QByteArray& event, const QJsonObject& data) {
    return QByteArrayLiteral("event: ") + event + QByteArrayLiteral("\ndata: ") +
           QJsonDocument(data).toJson(QJsonDocument::Compact) + QByteArrayLiteral("\n\n");
}

} // namespace tev
