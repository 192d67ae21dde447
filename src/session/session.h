#pragma once

#include "base/clock.h"
#include "base/event_log.h"
#include "base/records.h"
#include "engine/module_commands.h"
#include "engine/module_params.h"
#include "engine/scan_controller.h"
#include "link/link_control.h"
#include "model/chart_data.h"
#include "model/scan_tables.h"
#include "protocol/sensor_store.h"
#include "protocol/slot_reading.h"
#include "services/archive_timer.h"
#include "services/mail_schedule.h"
#include "services/mail_sender.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <memory>

namespace tev {

class AlarmHub;
class DryingBatch;
class DryingEstimates;
class ReadModel;

// The application-wide state of one running instance and the start-up and exit steps that need no
// window. The main window (or the headless front end) owns one and runs the steps in order, with
// its own steps in between. Its parts are reached through the accessors; the settings records are
// handed out to the windows that edit them.
class Session : public QObject {
    Q_OBJECT
public:
    // The workbook target of the export; false when the rows were not written, with the reason in
    // `error` (the exporter's words, WorkbookFailureText gives the operator's).
    using WorkbookExport = std::function<bool(const QString& workbook, const QStringList& header,
                                              const QList<QStringList>& rows, QString* error)>;

    explicit Session(QObject* parent = nullptr);
    ~Session() override;

    // Where this instance works: its channel, working folder and channel file (set by the start-up).
    int channel() const { return channel_; }
    const QString& workingDir() const { return workingDir_; }
    const QString& configFile() const { return configFile_; }
    // A session without the start-up (tests, tools): the channel and the two places by hand.
    void setLocation(int channel, const QString& workingDir, const QString& configFile = QString());
    QString SharedFile() const { return workingDir_ + QStringLiteral("/Settings.ini"); }
    // Reports not sent before the last exit, for the next start.
    QString OutboxFile() const {
        return workingDir_ + QStringLiteral("/Outbox_") + QString::number(channel_) + QStringLiteral(".ini");
    }

    // The settings records, as read at start and saved at exit.
    TCommSetup& commSetup() { return commSetup_; }  // live: the scan reads it under the link's lock
    const TCommSetup& commSetup() const { return commSetup_; }
    TCommSetupB& commSetupB() { return commSetupB_; }
    TView& view() { return view_; }
    const TView& view() const { return view_; }
    TOptions& options() { return options_; }
    const TOptions& options() const { return options_; }
    TRegData& regData() { return regData_; }
    const TRegData& regData() const { return regData_; }
    TMailHost& mailHost() { return mailHost_; }
    TMailUsers& mailUsers() { return mailUsers_; }
    // What the start-up found wrong with the settings files (also in the log and on standard output).
    const QStringList& startupProblems() const { return startupProblems_; }

    // The parts of the running program.
    EventLog& log() { return log_; }
    const EventLog& log() const { return log_; }
    Link& link() { return link_; }
    const Link& link() const { return link_; }
    TFSensor& sensors() { return sensors_; }
    ModuleParamStore& params() { return params_; }
    const ModuleParamStore& params() const { return params_; }
    ScanTables& tables() { return tables_; }
    ScanController& scan() { return scan_; }
    // Every operator action on the module, off the user-interface thread.
    ModuleCommands& commands() { return commands_; }
    ChartData& chart() { return chart_; }
    const ChartData& chart() const { return chart_; }
    MailSender& mailSender() { return mailSender_; }
    // The readings of the probe slots: what the grid shows, the chart plots and the archive and the
    // report write.
    const SlotReadings& readings() const { return readings_; }

    void setWorkbookExport(WorkbookExport target) { workbookExport_ = std::move(target); }
    // What the daily report carries besides its own lines: more lines, and files by recipient.
    void setReportExtraLines(std::function<QStringList()> lines) { mailSchedule_.setExtraLines(std::move(lines)); }
    void setReportAttachments(MailSchedule::Attach attach) { mailSchedule_.setAttachments(std::move(attach)); }

    // The probes, the module and the link as the web, the plant link and the alarms read them.
    const ReadModel& readModel() const { return *readModel_; }
    ReadModel& readModel() { return *readModel_; }
    // The alarm rules, their engine, history and mails.
    AlarmHub& alarms() { return *alarms_; }
    // The time to the drying target per wood probe, and the drying batch with its report.
    DryingEstimates& estimates() { return *estimates_; }
    const DryingEstimates& estimates() const { return *estimates_; }
    DryingBatch& batch() { return *batch_; }

    void Log(const QString& text) { log_.Log(text); }
    // A settings problem found at start: logged whatever the switch says, on standard output, and
    // kept in startupProblems for the window to show.
    void Problem(const QString& text);
    // The minute's chart points from the readings (the archive timer's minute work).
    void AddChartPoints(const QDateTime& now = Clock::instance().now());
    // The scan runs, the link is healthy and (RF module) every slot has been seen.
    bool ArchivingCondition() const;
    void WriteDailyArchive(const QDateTime& now = Clock::instance().now());
    void WriteYearArchive(const QDateTime& now = Clock::instance().now());
    // The export of the sensor table's selected rows ("Save u Excel" and the periodic export).
    // The failure told to the operator, empty when the export went well.
    QString MSaveToExcelClick() { return ExportTable(Clock::instance().now()); }
    // The export of the sensor table; returns the failure (also logged and given as notice), empty when it went well.
    QString ExportTable(const QDateTime& now);
    // Start-up step 23/30: the archive timer from its start state.
    void StartArchiveTimer();
    void StartMailTimer();
    // At exit: no more mail; a transfer in progress is cut off and unsent reports wait in the outbox.
    void StopMail();
    // The wood-moisture limit changed: the option, the limit line and the grid's marks.
    void SetLimitWood(int tenths);

    // Start-up steps 2 and 5 to 8: channel, log on, "Start session: ", working folder and channel
    // file from the documents folder and the command line. Throws DocumentsFolderError.
    // `documentsDir` empty means DocumentsFolder().
    void BeginStartup(int channel, const QStringList& args, const QString& programDir,
                      const QString& documentsDir = QString());
    // Step 9: the four channel-file records, each with its log line; from here on logging follows
    // the saved option.
    void LoadChannelSettings();
    // Step 11: the three records of the shared file.
    void LoadSharedSettings();
    // Steps 20 and 21: the export period and the folders "Vals" and "Baza".
    void PrepareFolders();

    // The start-up without windows (the headless front end): the same steps in the same order.
    void StartHeadless(int channel, const QStringList& args, const QString& programDir);
    // The exit sequence after the confirmation, without windows: threads stopped, settings saved
    // (with the given window place), link closed, "End session: " logged, log file written.
    bool ExitSequence(int left, int top, int height, int width, QString* error = nullptr);

    // Exit step 4: writes "Comm", "View" (with the window's place) and "Options", each with its line.
    void SaveChannelSettings(int left, int top, int height, int width);
    // Exit steps 2 and 3: a running operator action cancelled and waited for, the lamps and the scan stopped (the saved Connected keeps its value).
    void StopThreads();
    // Exit step 5: a link the scan held open is closed.
    void CloseLink();
    // Exit step 6.
    void LogEndSession();
    // Writes the log to a new file named for now; on failure `error` says why.
    bool WriteLogFile(QString* error = nullptr, const QDateTime& now = Clock::instance().now());

signals:
    void chartChanged();
    // A failure the operator must see where he looks (the export of the sensor table), besides its log line.
    void notice(const QString& text);
    // A tick of the archive timer, after its check.
    void archiveTicked(const QDateTime& at);  // at: the clock as that tick read it
    // A tick of the mail timer, after the report's check.
    void mailTicked();

private:
    ArchiveTimer::Work archiveWork();
    MailSchedule::Source mailSource();

    int channel_ = 1;
    QString workingDir_;
    QString configFile_;

    TCommSetup commSetup_;
    TCommSetupB commSetupB_;
    TView view_;
    TOptions options_;
    TRegData regData_;
    TMailHost mailHost_;
    TMailUsers mailUsers_;
    QStringList startupProblems_;

    EventLog log_;
    // Esc: the flag the operator actions' loops watch.
    std::atomic<bool> escPressed_{false};
    // The archive writer's busy flag and tick counter, watched by the exit sequence.
    std::atomic<bool> archiveBusy_{false};
    std::atomic<int> tickCount_{0};

    // The link to the module, over the live settings; the declaration order is the wiring order.
    Link link_{commSetup_};
    TFSensor sensors_;
    ModuleParamStore params_;
    SlotReadings readings_{};
    ScanTables tables_{sensors_, params_, readings_, options_.LimitWood};
    ScanController scan_{link_, sensors_, params_, readings_, tables_, log_, view_};
    ModuleCommands commands_{link_, sensors_, params_, tables_, log_, scan_.engine(), scan_.lamps(), escPressed_};
    ChartData chart_;
    MailSender mailSender_;
    MailSchedule mailSchedule_{mailSource()};
    // One tick a second from start to exit: the mail schedule.
    QTimer timerMail_;
    // One tick a second from start-up to exit: archive lines, chart points, exports, midnight log.
    ArchiveTimer archive_{archiveWork(), tickCount_};
    QTimer timerArhiv_;
    WorkbookExport workbookExport_;
    std::unique_ptr<ReadModel> readModel_;
    std::unique_ptr<AlarmHub> alarms_;
    std::unique_ptr<DryingEstimates> estimates_;
    std::unique_ptr<DryingBatch> batch_;
};

} // namespace tev
