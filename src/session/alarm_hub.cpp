#include "alarm_hub.h"

#include "base/clock.h"
#include "base/ini_file.h"
#include "base/settings_store.h"
#include "services/alarm_history.h"
#include "services/alarm_state.h"
#include "session/read_model.h"
#include "session/session.h"

#include <QFile>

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
    connect(&s_.readModel(), &ReadModel::probeStored, this,
            [this](int slot) { engine_.reading(slot, s_.readModel().probe(slot).reading, Clock::instance().now()); });
    connect(&s_, &Session::mailTicked, this, &AlarmHub::Tick);
    connect(&s_.scan(), &ScanController::runningChanged, this, [this](bool running) {
        if (running)
            engine_.scanStarted();
    });
}

bool AlarmHub::LoadRules(IniFile& ini, QStringList* notes) {
    AlarmRules rules;
    const bool existed = ReadAlarmRules(ini, rules, notes);
    engine_.setRules(rules);
    outbox_.setFoldMinutes(rules.mailFoldMinutes);
    return existed;
}

Result<> AlarmHub::SetRules(const AlarmRules& rules) {
    engine_.setRules(rules);
    // Mails already waiting follow the new spacing, not the one they were queued under.
    outbox_.setFoldMinutes(rules.mailFoldMinutes);
    outbox_.tick(Clock::instance().now());
    IniFile ini(s_.configFile());
    QString error;
    if (!ini.load(&error))
        return Failure{error};
    WriteAlarmRules(ini, rules);
    if (!ini.save(&error))
        return Failure{error};
    return {};
}

QString AlarmHub::HistoryFile() const { return AlarmHistoryPath(s_.workingDir(), s_.channel()); }
// The channel number keeps programs that share a working folder apart: channel 3 uses
// AlarmOutbox_3.ini.
QString AlarmHub::OutboxFile() const {
    return s_.workingDir() + QStringLiteral("/AlarmOutbox_") + QString::number(s_.channel()) + QStringLiteral(".ini");
}

QString AlarmHub::StateFile() const {
    return s_.workingDir() + QStringLiteral("/AlarmState_") + QString::number(s_.channel()) + QStringLiteral(".ini");
}

// The working folder and channel must be set before this call, as both file names are built from
// them. The outbox needs its file name before it can load.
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

// Session calls this after stopping the timer and before shutting the mail sender down. Changes
// arriving later still reach the state file, the log and the history, but not the outbox.
void AlarmHub::Stop() {
    stopped_ = true;
    outbox_.stop();
}

// A name of blanks counts as none. The last resort is a fixed word, so an acknowledgement is not
// left without a name.
QString AlarmHub::OperatorName() const {
    if (!s_.regData().Name.trimmed().isEmpty())
        return s_.regData().Name.trimmed();
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QStringLiteral("operater") : user;
}

bool AlarmHub::Acknowledge(const QString& rule, const QString& source, const QString& by) {
    return engine_.acknowledge(rule, source, by.isEmpty() ? OperatorName() : by, Clock::instance().now());
}

void AlarmHub::Tick() {
    if (stopped_)
        return;
    const QDateTime now = Clock::instance().now();
    const LinkSnapshot link = s_.readModel().link();
    engine_.linkState(link.scanning, link.healthy, now);
    // The module as the scan found it (kind and software version): a lost link is the link's alarm,
    // so only another module or another version behind the link is a change of state.
    if (const std::optional<QString> module = s_.readModel().module().identity; link.scanning && module)
        engine_.moduleState(*module, now);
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
}

} // namespace tev
