#pragma once

#include "base/result.h"
#include "services/alarm_engine.h"
#include "services/alarm_outbox.h"

#include <QObject>

namespace tev {

class IniFile;
class Session;

// The alarms of one running program: the rules from the channel file, the engine fed by the read
// model and the clock, and every change written to the log, the history file and the alarm outbox
// (the drying estimates and the batch report are classes of their own: DryingEstimates, DryingBatch).
// Windows, the web page and the plant link listen to engine().alarmChanged.
class AlarmHub : public QObject {
    Q_OBJECT
public:
    explicit AlarmHub(Session& session);

    AlarmEngine& engine() { return engine_; }
    const AlarmEngine& engine() const { return engine_; }
    AlarmOutbox& outbox() { return outbox_; }
    const AlarmRules& rules() const { return engine_.rules(); }

    // Start-up: the rules from the channel file already loaded (true when the section was there);
    // lines about bad values go to `notes`.
    bool LoadRules(IniFile& ini, QStringList* notes);
    // The dialog's rules: in force at once, and written to the channel file unless it cannot be.
    Result<> SetRules(const AlarmRules& rules);
    // Start-up, once the shared settings are read: the mails the last run left.
    void Start();
    // Exit: no more alarm mails are handed to the sender; the outbox file keeps the rest.
    void Stop();
    // The operator's acknowledgement, with the name the program knows the operator by.
    bool Acknowledge(const QString& rule, const QString& source, const QString& by = QString());

    // One tick of the clock: link, module, time rules, outbox.
    void Tick();
    QString HistoryFile() const;
    QString OutboxFile() const;
    // The alarms open at this moment, kept so that the next start goes on with the same alarms
    // (and their acknowledgements) instead of raising and mailing them again.
    QString StateFile() const;
    // Who acknowledges from this program: the channel's user name, else the system's user.
    QString OperatorName() const;

private:
    void changed(const AlarmChange& change);
    void saveState();
    void loadState();

    Session& s_;
    AlarmEngine engine_;
    AlarmOutbox outbox_;
    bool stopped_ = false;
};

} // namespace tev
