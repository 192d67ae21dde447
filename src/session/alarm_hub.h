#pragma once

#include "services/alarm_engine.h"
#include "services/alarm_outbox.h"
#include "services/drying_estimate.h"

#include <QObject>

#include <functional>

namespace tev {

class IniFile;
class Session;

// The alarms of one running program: the rules from the channel file, the engine fed by the scan
// and the clock, and every change written to the log, the history file and the alarm outbox.
// Windows, the web page and the plant link listen to engine().alarmChanged.
class AlarmHub : public QObject {
    Q_OBJECT
public:
    explicit AlarmHub(Session& session);

    AlarmEngine& engine() { return engine_; }
    const AlarmEngine& engine() const { return engine_; }
    AlarmOutbox& outbox() { return outbox_; }
    const AlarmRules& rules() const { return engine_.rules(); }

    // Start-up: the rules and the marked batch start from the channel file already loaded (true
    // when the section was there); lines about bad values go to `notes`.
    bool LoadRules(IniFile& ini, QStringList* notes);
    // The dialog's rules: in force at once and written to the channel file; false with `error`
    // when the file could not be written.
    bool SetRules(const AlarmRules& rules, QString* error = nullptr);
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
    // The time to the drying target per wood probe (1..10), from the chart's minute points; the
    // grid's tooltips follow it.
    void UpdateEstimates();
    const std::array<DryingEstimate, kWoodProbes + 1>& estimates() const { return estimates_; }
    // What the grid, the web page and the report say about wood probe 1..10: empty when it is no
    // probe of the target (or no target is set), "dostignut" when its reading is at or below the
    // target already, "—" when the data does not allow an estimate, else the estimate.
    QString EstimateText(int probe) const;
    // The report's lines about the estimates: "Drvo 3: do cilja 12.0 % 14 h (±3 h)".
    QStringList EstimateLines() const;

    // The drying batch: from the start the operator marked (kept in the channel file, so it
    // outlives the run), else the last start of the scan, else the first chart point of the run.
    void MarkBatchStart();
    QDateTime BatchStart() const;
    // Writes the batch report (PDF) to `path`; set by the front end that can draw it.
    using BatchReport = std::function<bool(const QString& path, const QDateTime& from, const QDateTime& to, QString* error)>;
    void setBatchReport(BatchReport report) { batchReport_ = std::move(report); }
    // The batch report into the working folder ("Izvestaj_<channel>_<yyyymmdd_hhmmss>.pdf"); its
    // path, or empty with `error`.
    QString WriteBatchReport(QString* error = nullptr);

private:
    void changed(const AlarmChange& change);
    void mailBatchReport();
    void saveState();
    void loadState();
    bool measuredSince(const QDateTime& from) const;

    Session& s_;
    AlarmEngine engine_;
    AlarmOutbox outbox_;
    std::array<DryingEstimate, kWoodProbes + 1> estimates_{};
    bool stopped_ = false;
    QDateTime batchStart_;
    QDateTime scanStart_;
    BatchReport batchReport_;
};

} // namespace tev
