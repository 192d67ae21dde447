#pragma once

#include "protocol/slot_reading.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tev {

// One probe row as the measurement grid shows it, with the numbers behind the texts.
struct WebProbe {
    int slot = 0;                 // 1..14
    QString label;                // "A 1" .. "D 10", the grid's row title
    QString name;                 // "T/EMC 1" .. "Drvo 10"
    QString kind;                 // the probe's kind name, empty when none
    QString address;              // the probe address the slot is given, as the probe list shows it; empty when none
    QString serialNumber;         // the serial number the sensor reported, as the sensor table shows it; empty when none
    ReadingStatus status = ReadingStatus::None;
    std::array<QString, 4> cells; // the grid's texts under "%", "°C", "V", "RSSI"
    int limitMark = 0;            // 0 none, 1 within the limit (bold), 2 over it (bold red)
    std::optional<double> value1; // percent (EMC or wood moisture), only a good reading
    std::optional<double> value2; // degrees Celsius, only a good reading
    std::optional<double> battery;  // volts
    std::optional<int> rssi;
    QDateTime lastHeard;          // the last answer with a reading; invalid when never
    QString estimate;             // wood probes: the time to the drying target, empty when none is set
};

// An open alarm.
struct WebAlarm {
    QString rule;
    QString source;
    QString text;
    QDateTime raisedAt;
    bool acknowledged = false;
    QString by;
    QDateTime acknowledgedAt;
};

// A measured line's look in the chart.
struct WebSeriesStyle {
    QString name;
    QString color;  // "#rrggbb"
    int width = 1;
};

// Everything the page and the status endpoint show, at one moment.
struct WebStatus {
    int channel = 0;
    QString caption;        // the window's caption: the user name or "TEV-cn"
    QString moduleLabel;    // as the status panel shows it ("ID" until a module is detected)
    QString moduleType;
    QString moduleVersion;  // empty until detected
    bool rfModule = true;
    bool scanning = false;  // the Start/Stop button reads "Stop"
    bool linkOpen = false;  // the scan holds the link
    bool linkFailure = false;
    QString linkText;       // the status panel's text
    QDateTime lastTx;       // the last frame sent (the TX lamp) and received (the RX lamp)
    QDateTime lastRx;
    QDateTime lastScan;     // the last grid row the scan refreshed
    double limitWood = 0;   // percent
    QStringList columns;    // the grid's column titles, "%" "°C" "V" "RSSI" (empty for the 08 module)
    std::vector<WebProbe> probes;
    std::vector<WebSeriesStyle> series;  // 18 measured lines, then the limit line
    std::vector<WebAlarm> alarms;        // the open alarms, oldest first
    QDateTime time;         // when this was taken
};

struct WebPoint {
    double t;  // seconds since the epoch
    double v;  // NaN: a gap
};

constexpr int kWebSeries = 19;  // the chart's 18 measured lines and the limit line

// What changed since the last hand-over: the status as a whole, the chart points appended since
// and the new log lines.
// Where the year archives are; never shown to a client.
struct WebArchivePlace {
    QString dir;          // the archive folder
    QString namePattern;  // the file name of a year with "%1" for the year
    QChar delimiter = QLatin1Char('\t');
};

struct WebUpdate {
    WebStatus status;
    WebArchivePlace archive;
    std::array<std::vector<WebPoint>, kWebSeries> newPoints;
    QStringList newLogLines;
};
using WebUpdatePtr = std::shared_ptr<const WebUpdate>;

// ISO 8601 with the local offset ("2024-05-06T07:08:09+02:00"); empty for an invalid moment.
QString IsoText(const QDateTime& t);
QString IsoText(double secondsSinceEpoch);

} // namespace tev

Q_DECLARE_METATYPE(tev::WebUpdatePtr)
