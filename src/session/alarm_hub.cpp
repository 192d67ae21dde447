#include "alarm_hub.h"

#include "base/clock.h"
#include "base/ini_file.h"
#include "base/settings_store.h"
#include "link/visible_text.h"
#include "services/alarm_history.h"
#include "services/alarm_state.h"
#include "session/session.h"

#include <QFile>
#include <cmath>
#include <QFileInfo>

namespace tev {

AlarmHub::AlarmHub(Session& session)
    : QObject(&session),
      s_(session),
      outbox_({{},
               [this] {
                   TMailHost host;
                   ReadMailHost(s_.SharedFile(), host);
                   return host;
               },
               [this] {
                   TMailUsers users;
                   ReadMailUsers(s_.SharedFile(), users);
                   return users;
               },
               [this] { return s_.regData(); }, 1,
               [this](const TSMail& mail, std::function<void(const QString&)> done) {
                   // The outbox file keeps it: at exit it is not the report outbox's to keep.
                   s_.mailSender().SendMail(mail, MailSender::AtExit::Drop, std::move(done));
               },
               [this](const QString& line) { s_.Log(line); }}) {
    connect(&engine_, &AlarmEngine::alarmChanged, this, &AlarmHub::changed);
    connect(&s_.scan(), &ScanController::readingStored, this, [this](int slot) {
        if (slot >= 1 && slot <= kProbeSlots)
            engine_.reading(slot, s_.readings()[size_t(slot)], Clock::instance().now());
    });
    connect(&s_.scan(), &ScanController::moduleLabel, this, [this](const QString& label) {
        // "ID" is the panel's place-holder while the module is being found: no state yet.
        if (label != QStringLiteral("ID"))
            moduleLabel_ = label;
    });
    connect(&s_, &Session::mailTicked, this, &AlarmHub::Tick);
    connect(&s_, &Session::chartChanged, this, &AlarmHub::UpdateEstimates);
    connect(&s_.scan(), &ScanController::runningChanged, this, [this](bool running) {
        if (running) {
            scanStart_ = Clock::instance().now();
            engine_.scanStarted();
        }
    });
    s_.setReportExtraLines([this] { return EstimateLines(); });
}

void AlarmHub::UpdateEstimates() {
    const std::optional<double> target = engine_.rules().targetMoisture;
    const double now = double(Clock::instance().now().toSecsSinceEpoch());
    // The air's equilibrium moisture, where the air probes measure it: what the wood dries towards.
    std::optional<double> emc;
    double sum = 0;
    int count = 0;
    for (int a = 1; a <= kAirProbeSlots; ++a) {
        const TSlotReading& r = s_.readings()[size_t(a)];
        if (r.Status == 1 && r.Value1Ready && !r.Value1Error) {
            sum += r.Value1 / 10.0;
            ++count;
        }
    }
    if (count > 0)
        emc = sum / count;
    for (int p = 1; p <= kWoodProbes; ++p) {
        DryingEstimate e;
        if (target) {
            std::vector<std::pair<double, double>> points;
            for (const ChartPoint& c : s_.chart().series(kAirProbeSlots * 2 + p - 1))
                points.emplace_back(c.x, c.y);
            e = EstimateTimeToTarget(points, *target, now, emc);
        }
        estimates_[size_t(p)] = e;
        const QString text = EstimateText(p);
        s_.tables().measureModel().setEstimateText(
            kAirProbeSlots + p, text.isEmpty() ? QString() : QStringLiteral("Do cilja %1 %: %2").arg(QString::number(*target, 'f', 1), text));
    }
}

QString AlarmHub::EstimateText(int probe) const {
    const AlarmRules& rules = engine_.rules();
    if (!rules.targetMoisture || probe < 1 || probe > kWoodProbes)
        return {};
    if (!rules.targetProbes.isEmpty() && !rules.targetProbes.contains(probe))
        return {};
    const TSlotReading& r = s_.readings()[size_t(kAirProbeSlots + probe)];
    // The reading itself may be there before a curve can be fitted through enough of them.
    if (r.Status == 1 && r.Value1Ready && !r.Value1Error && r.Value1 / 10.0 <= *rules.targetMoisture)
        return QStringLiteral("dostignut");
    return estimates_[size_t(probe)].text();
}

QStringList AlarmHub::EstimateLines() const {
    const std::optional<double> target = engine_.rules().targetMoisture;
    if (!target)
        return {};
    QStringList lines;
    for (int p = 1; p <= kWoodProbes; ++p) {
        const QString text = EstimateText(p);
        if (s_.readings()[size_t(kAirProbeSlots + p)].Status != 0 && !text.isEmpty())
            lines << QStringLiteral("%1: do cilja %2 % %3")
                         .arg(ProbeName(kAirProbeSlots + p), QString::number(*target, 'f', 1), text);
    }
    return lines;
}

bool AlarmHub::LoadRules(IniFile& ini, QStringList* notes) {
    AlarmRules rules;
    const bool existed = ReadAlarmRules(ini, rules, notes);
    engine_.setRules(rules);
    batchStart_ = ReadBatchStart(ini, notes);
    outbox_.setFoldMinutes(rules.mailFoldMinutes);
    return existed;
}

bool AlarmHub::SetRules(const AlarmRules& rules, QString* error) {
    engine_.setRules(rules);
    // Mails already waiting follow the new spacing, not the one they were queued under.
    outbox_.setFoldMinutes(rules.mailFoldMinutes);
    outbox_.tick(Clock::instance().now());
    IniFile ini(s_.configFile());
    if (!ini.load(error))
        return false;
    WriteAlarmRules(ini, rules);
    return ini.save(error);
}

QString AlarmHub::HistoryFile() const { return AlarmHistoryPath(s_.workingDir(), s_.channel()); }
QString AlarmHub::OutboxFile() const {
    return s_.workingDir() + QStringLiteral("/AlarmOutbox_") + QString::number(s_.channel()) + QStringLiteral(".ini");
}

QString AlarmHub::StateFile() const {
    return s_.workingDir() + QStringLiteral("/AlarmState_") + QString::number(s_.channel()) + QStringLiteral(".ini");
}

void AlarmHub::Start() {
    stopped_ = false;
    outbox_.setFile(OutboxFile(), s_.channel());
    outbox_.load(Clock::instance().now());
    loadState();
}

void AlarmHub::saveState() {
    const QList<OpenAlarm> open = engine_.openAlarms();
    if (open.isEmpty()) {
        if (QFile::exists(StateFile()) && !QFile::remove(StateFile()))
            s_.Log(QStringLiteral("greška - brisanje ") + StateFile());
        return;
    }
    IniFile ini(StateFile());
    WriteAlarmState(ini, open);
    QString error;
    // Written whole or not at all: a torn file would bring back half an alarm.
    if (!ini.save(&error))
        s_.Log(QStringLiteral("greška - upis ") + StateFile() + QStringLiteral(": ") + error);
}

void AlarmHub::loadState() {
    if (!QFile::exists(StateFile()))
        return;
    IniFile ini(StateFile());
    QString error;
    if (!ini.load(&error)) {
        s_.Log(QStringLiteral("greška - čitanje ") + StateFile() + QStringLiteral(": ") + error);
        return;
    }
    QStringList notes;
    const QList<OpenAlarm> open = ReadAlarmState(ini, StateFile(), &notes);
    for (const QString& line : notes)
        s_.Log(line);
    engine_.restore(open);
    if (!open.isEmpty())
        s_.Log(QStringLiteral("Alarmi: %1 otvoren(ih) iz prethodnog rada").arg(open.size()));
}

void AlarmHub::Stop() {
    stopped_ = true;
    outbox_.stop();
}

QString AlarmHub::OperatorName() const {
    if (!s_.regData().Name.trimmed().isEmpty())
        return s_.regData().Name.trimmed();
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("operater") : user;
}

bool AlarmHub::Acknowledge(const QString& rule, const QString& source, const QString& by) {
    return engine_.acknowledge(rule, source, by.isEmpty() ? OperatorName() : by, Clock::instance().now());
}

// The module as the status panel names it (kind and software version): a lost link is the link's
// alarm, so only another module or another version behind the link is a change of state.
QString AlarmHub::moduleStateText() const { return moduleLabel_; }

void AlarmHub::Tick() {
    if (stopped_)
        return;
    const QDateTime now = Clock::instance().now();
    const CommEngine& e = s_.scan().engine();
    const bool scanning = s_.scan().running();
    engine_.linkState(scanning, !e.CommFailure.load() && e.ErrorCount.load() == 0, now);
    if (scanning) {
        const QString state = moduleStateText();
        if (!state.isEmpty())
            engine_.moduleState(state, now);
    }
    engine_.tick(now);
    outbox_.tick(now);
}

void AlarmHub::changed(const AlarmChange& change) {
    saveState();
    s_.Log(AlarmLogLine(change));
    QString error;
    if (!AppendAlarmHistory(HistoryFile(), change, &error))
        s_.Log(QStringLiteral("greška - upis ") + HistoryFile() + QStringLiteral(": ") + error);
    if (!stopped_)
        outbox_.add(change, engine_.rules().mailFoldMinutes, change.at);
    if (change.kind == AlarmChange::Kind::Raised && change.rule == alarm_rule::targetReached())
        mailBatchReport();
}

void AlarmHub::MarkBatchStart() {
    // Whole seconds, as the channel file keeps it: the report after a restart covers the same span.
    const QDateTime now = Clock::instance().now();
    batchStart_ = now.addMSecs(-now.time().msec());
    s_.Log(QStringLiteral("Početak šarže: ") + DateText(batchStart_) + QLatin1Char(' ') + TimeText(batchStart_));
    // Kept at once: a batch runs for days, across exits and crashes alike.
    IniFile ini(s_.configFile());
    QString error;
    bool ok = ini.load(&error);
    if (ok) {
        WriteBatchStart(ini, batchStart_);
        ok = ini.save(&error);
    }
    if (!ok)
        s_.Log(QStringLiteral("greška - upis ") + s_.configFile() + QStringLiteral(": ") + error);
}

QDateTime AlarmHub::BatchStart() const {
    if (batchStart_.isValid())
        return batchStart_;
    if (scanStart_.isValid())
        return scanStart_;
    const auto& first = s_.chart().series(0);
    if (!first.empty())
        return QDateTime::fromMSecsSinceEpoch(qint64(first.front().x * 1000));
    return Clock::instance().now();
}

QString AlarmHub::WriteBatchReport(QString* error) {
    if (!batchReport_) {
        if (error)
            *error = QStringLiteral("izveštaj se ne može nacrtati");
        return {};
    }
    const QDateTime now = Clock::instance().now();
    const QString path = s_.workingDir() + QStringLiteral("/Izvestaj_") + QString::number(s_.channel()) + QLatin1Char('_') +
                         now.toString(QStringLiteral("yyyyMMdd_hhmmss")) + QStringLiteral(".pdf");
    if (!batchReport_(path, BatchStart(), now, error))
        return {};
    s_.Log(QStringLiteral("Izveštaj o sušenju: ") + path);
    return path;
}

bool AlarmHub::measuredSince(const QDateTime& from) const {
    const double since = double(from.toSecsSinceEpoch());
    for (int p = 1; p <= kWoodProbes; ++p)
        for (const ChartPoint& c : s_.chart().series(kAirProbeSlots * 2 + p - 1))
            if (c.x >= since && !std::isnan(c.y))
                return true;
    return false;
}

void AlarmHub::mailBatchReport() {
    QString error;
    const QString path = WriteBatchReport(&error);
    if (path.isEmpty()) {
        s_.Log(QStringLiteral("greška - izveštaj o sušenju: ") + error);
        return;
    }
    // A report of a batch with no wood reading in it tells the recipients nothing.
    if (!measuredSince(BatchStart())) {
        s_.Log(QStringLiteral("Izveštaj o sušenju: nema merenja u periodu, ne šalje se"));
        return;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const TAttachment pdf{QFileInfo(path).fileName(), "application/pdf", f.readAll()};
    TMailHost host;
    ReadMailHost(s_.SharedFile(), host);
    TMailUsers users;
    ReadMailUsers(s_.SharedFile(), users);
    for (const TMailUser& u : users) {
        if (!u.Enable || !u.Alarmi || !IsValidMail(u.Mail))
            continue;
        TSMail m{host.MailUser, u.Mail.trimmed(), s_.regData().Organisation + QStringLiteral(": izveštaj o sušenju"),
                 {s_.regData().Organisation + QStringLiteral(" - ") + s_.regData().Name,
                  QStringLiteral("Cilj sušenja dostignut; izveštaj o šarži je u prilogu.")},
                 host.MailHost, host.MailPort, host.MailUser, host.MailPass, {pdf}};
        s_.mailSender().SendMail(m);
    }
}

} // namespace tev
