#include "alarm_hub.h"

#include "base/clock.h"
#include "base/ini_file.h"
#include "base/settings_store.h"
#include "link/visible_text.h"
#include "services/alarm_history.h"
#include "session/session.h"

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
               [this] { return s_.RegData; }, 1,
               [this](const TSMail& mail, std::function<void(const QString&)> done) {
                   // The outbox file keeps it: at exit it is not the report outbox's to keep.
                   s_.mailSender.SendMail(mail, MailSender::AtExit::Drop, std::move(done));
               },
               [this](const QString& line) { s_.Log(line); }}) {
    connect(&engine_, &AlarmEngine::alarmChanged, this, &AlarmHub::changed);
    connect(&s_.scan, &ScanController::readingStored, this, [this](int slot) {
        if (slot >= 1 && slot <= kProbeSlots)
            engine_.reading(slot, s_.tables.Readings[size_t(slot)], Clock::instance().now());
    });
    connect(&s_.scan, &ScanController::moduleLabel, this, [this](const QString& label) { moduleLabel_ = label; });
    connect(&s_.TimerMail, &QTimer::timeout, this, &AlarmHub::Tick);
}

bool AlarmHub::LoadRules(IniFile& ini, QStringList* notes) {
    AlarmRules rules;
    const bool existed = ReadAlarmRules(ini, rules, notes);
    engine_.setRules(rules);
    return existed;
}

bool AlarmHub::SetRules(const AlarmRules& rules, QString* error) {
    engine_.setRules(rules);
    IniFile ini(s_.ConfigFile);
    if (!ini.load(error))
        return false;
    WriteAlarmRules(ini, rules);
    return ini.save(error);
}

QString AlarmHub::HistoryFile() const { return AlarmHistoryPath(s_.WorkingDir, s_.Channel); }
QString AlarmHub::OutboxFile() const {
    return s_.WorkingDir + QStringLiteral("/AlarmOutbox_") + QString::number(s_.Channel) + QStringLiteral(".ini");
}

void AlarmHub::Start() {
    stopped_ = false;
    outbox_.setFile(OutboxFile(), s_.Channel);
    outbox_.load(Clock::instance().now());
}

void AlarmHub::Stop() {
    stopped_ = true;
    outbox_.stop();
}

QString AlarmHub::OperatorName() const {
    if (!s_.RegData.Name.trimmed().isEmpty())
        return s_.RegData.Name.trimmed();
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("operater") : user;
}

bool AlarmHub::Acknowledge(const QString& rule, const QString& source, const QString& by) {
    return engine_.acknowledge(rule, source, by.isEmpty() ? OperatorName() : by, Clock::instance().now());
}

QString AlarmHub::moduleStateText() const {
    if (s_.scan.engine().CommFailure.load())
        return QStringLiteral("bez veze");
    return moduleLabel_;
}

void AlarmHub::Tick() {
    if (stopped_)
        return;
    const QDateTime now = Clock::instance().now();
    const CommEngine& e = s_.scan.engine();
    const bool scanning = s_.scan.running();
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
    s_.Log(AlarmLogLine(change));
    QString error;
    if (!AppendAlarmHistory(HistoryFile(), change, &error))
        s_.Log(QStringLiteral("greška - upis ") + HistoryFile() + QStringLiteral(": ") + error);
    if (!stopped_)
        outbox_.add(change, engine_.rules().mailFoldMinutes, change.at);
}

} // namespace tev
