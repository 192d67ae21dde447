#include "session_web_source.h"

#include "session/alarm_hub.h"

#include "base/clock.h"
#include "session/session.h"
#include "services/archive_files.h"
#include "services/archive_period.h"
#include "model/table_layout.h"

#include <QFileInfo>

namespace tev {

namespace {

QString CssColor(int32_t bgr) {
    const int r = bgr & 0xff, g = (bgr >> 8) & 0xff, b = (bgr >> 16) & 0xff;
    return QStringLiteral("#%1%2%3").arg(r, 2, 16, QLatin1Char('0')).arg(g, 2, 16, QLatin1Char('0')).arg(b, 2, 16, QLatin1Char('0'));
}

constexpr int kLimitLineWidth = 2;
const QString kLimitColor = QStringLiteral("#ff0000");

} // namespace

SessionWebSource::SessionWebSource(Session& session, QObject* parent) : WebSource(parent), s_(session) {
    MeasureGridModel& grid = s_.tables().measureModel();
    // A refreshed grid row ends with a change of its limit mark alone (one cell); the limit's own
    // change marks all wood rows at once.
    connect(&grid, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                if (tl == br && tl.column() == 1 && roles.size() == 1 && roles.first() == LimitMarkRole)
                    rowRefreshed(tl.row() + 1);
                emit changed();
            });
    connect(&s_, &Session::chartChanged, this, &WebSource::changed);
    connect(&s_.alarms().engine(), &AlarmEngine::alarmChanged, this, &WebSource::changed);
    ScanController& scan = s_.scan();
    connect(&scan, &ScanController::runningChanged, this, &WebSource::changed);
    connect(&scan, &ScanController::rfModuleDetected, this, &WebSource::changed);
    connect(&scan, &ScanController::statusText, this, [this](const QString& t) {
        linkText_ = t;
        emit changed();
    });
    connect(&scan, &ScanController::moduleLabel, this, [this](const QString& t) {
        moduleLabel_ = t;
        emit changed();
    });
    // The lamps flicker with every frame: only the moment is kept, shown with the next change.
    connect(&scan.lamps(), &Lamps::txChanged, this, [this](bool lit) {
        if (lit)
            lastTx_ = Clock::instance().now();
    });
    connect(&scan.lamps(), &Lamps::rxChanged, this, [this](bool lit) {
        if (lit)
            lastRx_ = Clock::instance().now();
    });
    connect(&s_.log(), &EventLog::lineAdded, this, &WebSource::logLine);
}

void SessionWebSource::rowRefreshed(int slot) {
    if (slot < 1 || slot > kProbeSlots)
        return;
    const QDateTime now = Clock::instance().now();
    lastScan_ = now;
    if (s_.readings()[size_t(slot)].Answered())
        lastHeard_[size_t(slot)] = now;
}

int SessionWebSource::channel() const { return s_.channel(); }

WebStatus SessionWebSource::status() const {
    WebStatus st;
    st.channel = s_.channel();
    st.time = Clock::instance().now();
    st.caption = s_.regData().Name.isEmpty() ? QStringLiteral("TEV-cn") : s_.regData().Name;
    st.moduleLabel = moduleLabel_;
    const bool detected = s_.params().value(2) != 0;
    st.rfModule = s_.params().IsRFModule();
    if (detected) {
        st.moduleType = s_.params().DeviceTypeName();
        st.moduleVersion = FormatParamValue(s_.params().row(2), s_.params().value(2));
    }
    CommEngine& engine = s_.scan().engine();
    st.scanning = s_.scan().running();
    st.linkOpen = st.scanning && engine.PollState.load() > Connect;
    st.linkFailure = engine.CommFailure.load();
    st.linkText = linkText_;
    st.lastTx = lastTx_;
    st.lastRx = lastRx_;
    st.lastScan = lastScan_;
    st.limitWood = s_.options().LimitWood / 10.0;

    MeasureGridModel& grid = s_.tables().measureModel();
    for (int c = 1; c <= 4; ++c)
        st.columns << grid.columnTitle(c);
    const QStringList labels = MeasureRowTitles();
    const QStringList names = ProbeSlotNames();
    std::array<uint8_t, kProbeSlots + 1> kinds{};
    std::array<QString, kProbeSlots + 1> addresses, serialNumbers;
    s_.sensors().withLock([&](const TFSensor& store) {
        for (int n = 1; n <= kProbeSlots; ++n) {
            kinds[size_t(n)] = store.Probes(n).Kind;
            addresses[size_t(n)] = store.ProbeText(n);
            serialNumbers[size_t(n)] = SerialNumberText(store.State(n));
        }
    });
    for (int n = 1; n <= kProbeSlots; ++n) {
        const TSlotReading& r = s_.readings()[size_t(n)];
        WebProbe p;
        p.slot = n;
        p.label = labels.value(n - 1);
        p.name = names.value(n - 1);
        p.kind = kinds[size_t(n)] != 0 ? KindName(kinds[size_t(n)]) : QString();
        p.address = addresses[size_t(n)];
        p.serialNumber = serialNumbers[size_t(n)];
        p.status = r.Status;
        for (int c = 1; c <= 4; ++c)
            p.cells[size_t(c - 1)] = grid.cell(n - 1, c);
        p.limitMark = grid.data(grid.index(n - 1, 1), LimitMarkRole).toInt();
        p.value1 = r.GoodValue(1);
        p.value2 = r.GoodValue(2);
        if (r.HoldsProbe() && st.rfModule) {
            p.battery = r.Battery / 10.0;
            p.rssi = r.Rssi;
        }
        p.lastHeard = lastHeard_[size_t(n)];
        if (n > kAirProbeSlots && s_.alarms().rules().targetMoisture)
            p.estimate = s_.alarms().EstimateText(n - kAirProbeSlots);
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
    a.namePattern = sample.fileName().replace(QString::number(kMarkYear), QStringLiteral("%1"));
    a.delimiter = DelimiterChar(s_.options().Delimiter);
    return a;
}

} // namespace tev
