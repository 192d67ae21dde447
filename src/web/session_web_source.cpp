#include "session_web_source.h"

#include "session/alarm_hub.h"
#include "session/drying_estimates.h"
#include "session/read_model.h"

#include "base/clock.h"
#include "session/session.h"
#include "services/archive_files.h"
#include "services/archive_period.h"
#include "model/table_layout.h"

#include <QFileInfo>

namespace tev {

namespace {

// The low byte is red: 0x00FF8000 gives r=00, g=80, b=ff and so "#0080ff". The padding to two
// digits keeps the six-digit form, and the top byte is ignored.
QString CssColor(int32_t bgr) {
    const int r = bgr & 0xff, g = (bgr >> 8) & 0xff, b = (bgr >> 16) & 0xff;
    return QStringLiteral("#%1%2%3").arg(r, 2, 16, QLatin1Char('0')).arg(g, 2, 16, QLatin1Char('0')).arg(b, 2, 16, QLatin1Char('0'));
}

// Unlike the measured series, the limit line takes its width and colour from here and not from the
// view's settings.
constexpr int kLimitLineWidth = 2;
const QString kLimitColor = QStringLiteral("#ff0000");

} // namespace

SessionWebSource::SessionWebSource(Session& session, QObject* parent) : WebSource(parent), s_(session) {
    connect(&s_.tables().measureModel(), &QAbstractItemModel::dataChanged, this, &WebSource::changed);
    connect(&s_, &Session::chartChanged, this, &WebSource::changed);
    connect(&s_.alarms().engine(), &AlarmEngine::alarmChanged, this, &WebSource::changed);
    connect(&s_.readModel(), &ReadModel::stateChanged, this, &WebSource::changed);
    connect(&s_.log(), &EventLog::lineAdded, this, &WebSource::logLine);
}

int SessionWebSource::channel() const { return s_.channel(); }

WebStatus SessionWebSource::status() const {
    const ReadModel& model = s_.readModel();
    WebStatus st;
    st.channel = s_.channel();
    st.time = Clock::instance().now();
    st.caption = s_.regData().Name.isEmpty() ? QStringLiteral("TEV-cn") : s_.regData().Name;
    const ModuleSnapshot module = model.module();
    st.moduleLabel = module.label;
    st.rfModule = module.rf;
    st.moduleType = module.type;
    st.moduleVersion = module.version;
    const LinkSnapshot link = model.link();
    st.scanning = link.scanning;
    st.linkOpen = link.open;
    st.linkFailure = link.failure;
    st.linkText = link.text();
    st.lastTx = link.lastTx;
    st.lastRx = link.lastRx;
    st.lastScan = link.lastScan;
    st.limitWood = s_.options().LimitWood / 10.0;

    MeasureGridModel& grid = s_.tables().measureModel();
    for (int c = 1; c <= 4; ++c)
        st.columns << grid.columnTitle(c);
    const auto probes = model.probes();
    for (int n = 1; n <= kProbeSlots; ++n) {
        const ProbeSnapshot& snap = probes[size_t(n)];
        WebProbe p;
        p.slot = n;
        p.label = snap.label;
        p.name = snap.name;
        p.kind = snap.kind;
        p.address = snap.address;
        p.serialNumber = snap.serialNumber;
        p.status = snap.reading.Status;
        for (int c = 1; c <= 4; ++c)
            p.cells[size_t(c - 1)] = grid.cell(n - 1, c);
        p.limitMark = grid.data(grid.index(n - 1, 1), LimitMarkRole).toInt();
        p.value1 = snap.value1;
        p.value2 = snap.value2;
        p.battery = snap.battery;
        p.rssi = snap.rssi;
        p.lastHeard = snap.lastHeard;
        if (n > kAirProbeSlots && s_.alarms().rules().targetMoisture)
            p.estimate = s_.estimates().Text(n - kAirProbeSlots);
        st.probes.push_back(p);
    }
    for (int i = 0; i < kMeasuredSeries; ++i)
        st.series.push_back({SeriesName(i), CssColor(s_.view().LineColor[size_t(i)]), int(s_.view().LineDeblj[size_t(i)])});
    st.series.push_back({QStringLiteral("Limit"), kLimitColor, kLimitLineWidth});
    QList<OpenAlarm> open = s_.alarms().engine().openAlarms();
    std::sort(open.begin(), open.end(),
              [](const OpenAlarm& a, const OpenAlarm& b) { return a.raised.raisedAt < b.raised.raisedAt; });
    for (const OpenAlarm& a : open)
        st.alarms.push_back({a.raised.rule, a.raised.source, a.raised.text, a.raised.raisedAt, a.acknowledged, a.by,
                             a.acknowledgedAt});
    return st;
}

// `from` holds, per series, the index of the first point wanted: with 100 points and 97 the result
// is points 97, 98 and 99. An index at or past the end gives an empty list.
std::array<std::vector<WebPoint>, kWebSeries> SessionWebSource::chartFrom(const std::array<size_t, kWebSeries>& from) const {
    std::array<std::vector<WebPoint>, kWebSeries> out;
    for (int i = 0; i < kWebSeries; ++i) {
        const auto& pts = s_.chart().series(i);
        for (size_t k = from[size_t(i)]; k < pts.size(); ++k)
            out[size_t(i)].push_back({pts[k].x, pts[k].y});
    }
    return out;
}

QStringList SessionWebSource::logTail() const { return s_.log().lines(); }

WebArchivePlace SessionWebSource::archive() const {
    WebArchivePlace a;
    // The year's file name with a place-holder year that no channel number can contain.
    constexpr int kMarkYear = 9999;
    const QFileInfo sample(YearArchivePath(s_.workingDir(), s_.channel(), kMarkYear));
    a.dir = sample.absolutePath();
    // A name like "a-9999.txt" becomes "a-%1.txt", into which the reader of the archive puts a
    // year. Only the file name is changed, so digits in the folder's path are left alone.
    a.namePattern = sample.fileName().replace(QString::number(kMarkYear), QStringLiteral("%1"));
    a.delimiter = DelimiterChar(s_.options().Delimiter);
    return a;
}

} // namespace tev
