#pragma once

#include "base/clock.h"
#include "base/event_log.h"
#include "engine/module_commands.h"
#include "services/archive_timer.h"
#include "engine/scan_controller.h"
#include "model/scan_tables.h"
#include "model/chart_data.h"
#include "link/link_control.h"
#include "services/mail_schedule.h"
#include "services/mail_sender.h"
#include "engine/module_params.h"
#include "protocol/sensor_store.h"
#include "base/records.h"

#include <QObject>
#include <QTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace tev {

class AlarmHub;

// The application-wide state of one running instance and the start-up and exit steps that need no
// window. The main window (or the headless front end) owns one and runs the steps in order, with
// its own steps in between.
class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(QObject* parent = nullptr);
    ~Session() override;

    int Channel = 1;
    QString WorkingDir;
    QString ConfigFile;

    TCommSetup CommSetup;
    TCommSetupB CommSetupB;
    TView View;
    TOptions Options;
    TRegData RegData;
    TMailHost MailHost;
    TMailUsers MailUsers;

    EventLog log;
    // What the start-up found wrong with the settings files (also in the log and on standard output).
    QStringList StartupProblems;
    std::atomic<bool> EscPressed{false};
    // The archive writer's busy flag and tick counter, watched by the exit sequence.
    std::atomic<bool> ArchiveBusy{false};
    std::atomic<int> TickCount{0};

    // The link to the module, over the live CommSetup.
    Link link{CommSetup};
    TFSensor Sensors;
    ModuleParamStore Params;
    ScanTables tables{Sensors, Params, Options.LimitWood};
    ScanController scan{link, Sensors, Params, tables, log, View};
    // Every operator action on the module, off the user-interface thread.
    ModuleCommands commands{link, Sensors, Params, tables, log, scan.engine(), scan.lamps(), EscPressed};
    ChartData chart;
    MailSender mailSender;
    MailSchedule mailSchedule{{[this] { return SharedFile(); }, [this] { return CommSetup.Connected; },
                               [this] { return RegData; }, &tables.Readings,
                               [this](const TSMail& m) { mailSender.SendMail(m); }, [this](const QString& l) { Log(l); }}};
    // One tick a second from start to exit: the mail schedule.
    QTimer TimerMail;
    // One tick a second from start-up to exit: archive lines, chart points, exports, midnight log.
    ArchiveTimer archive{{[this] { return ArchivingCondition(); }, [this] { return int(Options.PeriodMinutes); },
                          [this] { return Options.DnevnaArhiva; }, [this](const QDateTime& t) { ExportTable(t); },
                          [this](const QDateTime& t) { WriteDailyArchive(t); },
                          [this](const QDateTime& t) { AddChartPoints(t); },
                          [this](const QDateTime& t) { WriteYearArchive(t); },
                          [this](const QDateTime& t) { WriteLogFile(nullptr, t); }, nullptr},
                         TickCount};
    QTimer TimerArhiv;
    // The workbook target of the export (set by the program); false when the row was not written.
    std::function<bool(const QString& workbook, const QStringList& header, const QList<QStringList>& rows)>
        workbookExport;


    // The alarm rules, their engine, history and mails.
    AlarmHub& alarms() { return *alarms_; }

    void Log(const QString& text) { log.Log(text); }
    // A settings problem found at start: logged whatever the switch says, on standard output, and
    // kept in StartupProblems for the window to show.
    void Problem(const QString& text);
    // The minute's chart points from the readings (the archive timer's minute work).
    void AddChartPoints(const QDateTime& now = Clock::instance().now());
    // The scan runs, the link is healthy and (RF module) every slot has been seen.
    bool ArchivingCondition() const;
    void WriteDailyArchive(const QDateTime& now = Clock::instance().now());
    void WriteYearArchive(const QDateTime& now = Clock::instance().now());
    // The export of the sensor table's selected rows ("Save u Excel" and the periodic export).
    void MSaveToExcelClick() { ExportTable(Clock::instance().now()); }
    void ExportTable(const QDateTime& now);
    // Start-up step 23/30: the archive timer from its start state.
    void StartArchiveTimer();
    void StartMailTimer();
    // At exit: no more mail; a transfer in progress is cut off and unsent reports wait in the outbox.
    void StopMail();
    // The wood-moisture limit changed: the option, the limit line and the grid's marks.
    void SetLimitWood(int tenths);

signals:
    void chartChanged();

public:
    QString SharedFile() const { return WorkingDir + QStringLiteral("/Settings.ini"); }
    // Reports not sent before the last exit, for the next start.
    QString OutboxFile() const { return WorkingDir + QStringLiteral("/Outbox_") + QString::number(Channel) + QStringLiteral(".ini"); }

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

private:
    std::unique_ptr<AlarmHub> alarms_;
};

} // namespace tev
