#include "session.h"
#include "base/stale_temp_files.h"

#include "session/alarm_hub.h"
#include "session/drying_batch.h"
#include "session/drying_estimates.h"
#include "session/read_model.h"

#include "base/clock.h"
#include "base/documents_folder.h"
#include "base/version_info.h"
#include "services/archive_files.h"
#include "services/archive_period.h"
#include "services/text_export.h"
#include "services/workbook_path.h"
#include "link/line_settings.h"
#include "link/visible_text.h"
#include "base/command_line.h"
#include "base/ini_file.h"
#include "base/settings_store.h"

#include <QDir>

namespace tev {

Session::Session(QObject* parent) : QObject(parent) {
    log_.bindEnabled(&options_.EnableLogFile);
    connect(&timerArhiv_, &QTimer::timeout, this, [this] {
        archive_.TimerArhivTimer();
        emit archiveTicked(archive_.lastTick());
    });
    connect(&timerMail_, &QTimer::timeout, this, [this] {
        mailSchedule_.TimerMailTimer();
        emit mailTicked();
    });
    // A mail that did not go out is worth a line; the password never appears in it.
    connect(&mailSender_, &MailSender::mailFailed, this, [this](const QString& to, const QString& reason) {
        Log(QStringLiteral("Mail error: ") + VisibleText(to) + QStringLiteral(" - ") + VisibleText(reason));
    });
    readModel_ = std::make_unique<ReadModel>(*this);
    alarms_ = std::make_unique<AlarmHub>(*this);
    estimates_ = std::make_unique<DryingEstimates>(*this);
    batch_ = std::make_unique<DryingBatch>(*this);
    // The scan goes by the "Sel" boxes as the operator leaves them.
    connect(&tables_.sensorModel(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.contains(Qt::CheckStateRole))
                    scan_.planChanged();
            });
    connect(&tables_.sensorModel(), &QAbstractItemModel::modelReset, &scan_, &ScanController::planChanged);
    connect(&commands_, &ModuleCommands::finished, this, &Session::threadsMayHaveStopped);
    connect(&scan_, &ScanController::stopped, this, [this](bool wasConnected) {
        if (exiting_)
            connectedAtExit_ = connectedAtExit_ || wasConnected;
        threadsMayHaveStopped();
    });
}

Session::~Session() = default;

ArchiveTimer::Work Session::archiveWork() {
    return {[this] { return ArchivingCondition(); },
            [this] { return int(options_.PeriodMinutes); },
            [this] { return options_.DnevnaArhiva; },
            [this](const QDateTime& t) { ExportTable(t); },
            [this](const QDateTime& t) { WriteDailyArchive(t); },
            [this](const QDateTime& t) { AddChartPoints(t); },
            [this](const QDateTime& t) { WriteYearArchive(t); },
            [this](const QDateTime& t) { WriteLogFile(nullptr, t); },
            nullptr};
}

MailSchedule::Source Session::mailSource() {
    return {[this] { return SharedFile(); },
            [this] { return commSetup_.Connected; },
            [this] { return regData_; },
            &readings_,
            [this](const TSMail& m) { mailSender_.SendMail(m); },
            [this](const QString& l) { Log(l); }};
}

void Session::setLocation(int channel, const QString& workingDir, const QString& configFile) {
    channel_ = channel;
    workingDir_ = workingDir;
    configFile_ = configFile;
}

void Session::BeginStartup(int channel, const QStringList& args, const QString& programDir,
                           const QString& documentsDir) {
    channel_ = channel;
    link_.state().GatewayUser = QStringLiteral("TEV-cn") + QString::number(channel);
    sensors_.withLock([](TFSensor& store) { store.Clear(); });
    log_.clear();
    options_.EnableLogFile = true;
    const QDateTime now = Clock::instance().now();
    Log(QStringLiteral("Start session: ") + DateText(now) + QLatin1Char(' ') + TimeText(now));

    const QString docs = documentsDir.isEmpty() ? DocumentsFolder() : documentsDir;
    const QString defaultDir =
        docs + QLatin1Char('/') + VersionString(QStringLiteral("CompanyName")) + QLatin1Char('/') +
        VersionString(QStringLiteral("FileDescription"));
    const QString configName = VersionString(QStringLiteral("InternalName")) + QLatin1Char('_') +
                               QString::number(channel) + QStringLiteral(".cli");
    const FileLocations loc = ApplyCommandLine(args, programDir, defaultDir, configName);
    workingDir_ = loc.workingDir;
    configFile_ = loc.configFile;
    // Nothing installs the default folder on this platform, so the first start makes it.
    if (workingDir_ == defaultDir && !QDir(workingDir_).exists())
        QDir().mkpath(workingDir_);

    // From here on every line goes straight to the running log file.
    QString error;
    if (!log_.open(workingDir_, channel_, &error))
        log_.Notice(QStringLiteral("greška - Log: ") + error);

    // Said the way the system writes its paths (on Windows with backslashes), as the operator
    // types them.
    Log(QStringLiteral("WorkingDir : ") + QDir::toNativeSeparators(workingDir_));
    Log(QStringLiteral("ConfigFile : ") + QDir::toNativeSeparators(configFile_));
}

void Session::Problem(const QString& text) {
    startupProblems_ << text;
    log_.Notice(text);
}

void Session::RemoveStaleSaves(const QString& file, int minAgeSeconds) {
    for (const QString& name : RemoveStaleTempFiles(file, minAgeSeconds))
        Log(QStringLiteral("Uklonjen zaostali privremeni fajl prekinutog upisa: ") + name);
}

void Session::LoadChannelSettings() {
    // Saves killed half-way: the channel is this copy's alone (its lock is held), so every one left.
    RemoveStaleSaves(configFile_, 0);
    // One read and at most one write for the four records.
    IniFile ini(configFile_);
    QString error;
    const bool readable = ini.load(&error);
    if (!readable)
        Problem(QStringLiteral("greška - čitanje ") + configFile_ + QStringLiteral(": ") + error +
                QStringLiteral(" (podrazumevana podešavanja; fajl se ne menja)"));
    QStringList notes;
    const auto logNotes = [&] {
        for (const QString& n : notes)
            Problem(n);
        notes.clear();
    };
    commSetup_.Section = QStringLiteral("Comm");
    Log(ReadCommSetup(ini, commSetup_, channel_, &notes) ? QStringLiteral("čitanje - komunikacionih podešavanja")
                                                       : QStringLiteral("inicijalizacija - komunikacionih podešavanja"));
    logNotes();
    // The line parameters go word for word into the gateway's set-up line: only the words of what
    // they mean.
    for (const QString& line : CheckLineSettings(commSetup_))
        Problem(line);
    commSetupB_.Section = QStringLiteral("CommView");
    Log(ReadCommSetupB(ini, commSetupB_, &notes) ? QStringLiteral("čitanje - dozvole komunikacionih podešavanja")
                                                : QStringLiteral("inicijalizacija - dozvole komunikacionih podešavanja"));
    logNotes();
    view_.Section = QStringLiteral("View");
    Log(ReadView(ini, view_, &notes) ? QStringLiteral("čitanje - konfiguracije")
                                    : QStringLiteral("inicijalizacija - kofiguracije"));
    logNotes();
    options_.Section = QStringLiteral("Options");
    const bool existed = ReadOptions(ini, options_, channel_, &notes);
    Log(existed ? QStringLiteral("čitanje - opcija") : QStringLiteral("inicijalizacija - opcija"));
    logNotes();
    // The alarm rules have no line of their own: only a bad value is worth one.
    alarms_->LoadRules(ini, &notes);
    batch_->LoadStart(ini, &notes);
    logNotes();
    if (readable && ini.isModified() && !ini.save(&error))
        log_.Notice(QStringLiteral("greška - upis ") + configFile_ + QStringLiteral(": ") + error);
}

void Session::LoadSharedSettings() {
    const QString shared = SharedFile();
    // The shared file may be in a save of another channel's copy at this moment: only old ones.
    RemoveStaleSaves(shared, kStaleSharedSaveSeconds);
    // The readers never write a file they cannot read; say why it is not used.
    IniFile probe(shared);
    QString error;
    if (!probe.load(&error))
        Problem(QStringLiteral("greška - čitanje ") + shared + QStringLiteral(": ") + error +
                QStringLiteral(" (podrazumevana podešavanja; fajl se ne menja)"));
    ReadRegData(shared, channel_, regData_);
    QString passProblem;
    ReadMailHost(shared, mailHost_, &passProblem);
    // Whatever the log switch says: a key made private, or a password that must be entered again,
    // is for the operator to hear of once.
    if (!passProblem.isEmpty())
        log_.Notice(QStringLiteral("Mail: ") + passProblem);
    ReadMailUsers(shared, mailUsers_);
    // Reports a hanging server kept from going out before the last exit.
    mailSender_.setOutbox(OutboxFile());
    for (const QString& line : mailSender_.SendOutbox(mailHost_))
        Log(line);
    alarms_->Start();
}

void Session::PrepareFolders() {
    options_.PeriodMinutes = static_cast<uint16_t>(PeriodMinutesOf(options_.PeriodArhiv));
    for (const char* name : {"Vals", "Baza"}) {
        const QString dir = workingDir_ + QLatin1Char('/') + QLatin1String(name);
        if (!QDir(dir).exists())
            QDir().mkdir(dir);
    }
}

void Session::SaveChannelSettings(int left, int top, int height, int width) {
    view_.Left = left;
    view_.Top = top;
    view_.Height = height;
    view_.Width = width;
    // One read and one write for the three records; a file that cannot be read or is read-only is
    // left as it is.
    IniFile ini(configFile_);
    bool ok = ini.load();
    if (ok) {
        WriteCommSetup(ini, commSetup_);
        WriteView(ini, view_);
        WriteOptions(ini, options_);
        ok = ini.save();
    }
    Log(ok ? QStringLiteral("upis - komunikacionih podešavanja") : QStringLiteral("greška - upis komunikacionih podešavanja"));
    Log(ok ? QStringLiteral("upis - izgleda") : QStringLiteral("greška - upis izgleda"));
    Log(ok ? QStringLiteral("upis - opcija") : QStringLiteral("greška - opcija"));
}

void Session::StopThreads(std::function<void()> then) {
    timerMail_.stop();
    commands_.cancel();
    afterStop_ = std::move(then);
    // The thread closes the link as it ends; the exit saves the Connected it had before.
    scan_.endThread();
}

void Session::threadsMayHaveStopped() {
    if (!afterStop_ || commands_.busy() || scan_.stopping())
        return;
    std::exchange(afterStop_, nullptr)();
}

void Session::CloseLink() {
    // The scan's thread closed the link as it ended: the record says how that went.
    commSetup_.Connected = link_.settings().Connected;
}

void Session::LogEndSession() {
    if (!options_.EnableLogFile)
        return;
    const QDateTime now = Clock::instance().now();
    Log(QStringLiteral("End session: ") + DateText(now) + QLatin1Char(' ') + TimeText(now));
}

bool Session::WriteLogFile(QString* error, const QDateTime& now) {
    return log_.WriteLogFile(workingDir_, channel_, now, error);
}

} // namespace tev

namespace tev {

void Session::StartHeadless(int channel, const QStringList& args, const QString& programDir) {
    BeginStartup(channel, args, programDir);
    LoadChannelSettings();
    LoadSharedSettings();
    tables_.SelectAll(true);
    PrepareFolders();
    StartMailTimer();
    StartArchiveTimer();
    scan_.StartScan();
}

bool Session::ArchivingCondition() const {
    const CommEngine& e = const_cast<Session*>(this)->scan_.engine();
    if (!commSetup_.Connected || e.CommFailure.load())
        return false;
    if (!params_.IsRFModule())
        return true;
    return sensors_.withLock(
        [](const TFSensor& store) { return store.AllAddressesRead() && store.AllVisited(); });
}

void Session::WriteDailyArchive(const QDateTime& now) {
    if (!AppendArchiveLine(DailyArchivePath(workingDir_, channel_, now.date()), readings_,
                           DelimiterChar(options_.Delimiter), now))
        Log(QStringLiteral("Arhiva: linija nije upisana u ") + DailyArchivePath(workingDir_, channel_, now.date()));
}

void Session::WriteYearArchive(const QDateTime& now) {
    const QString path = YearArchivePath(workingDir_, channel_, now.date().year());
    const bool ok = AppendArchiveLine(path, readings_, DelimiterChar(options_.Delimiter), now);
    if (!ok)
        Log(QStringLiteral("Arhiva: linija nije upisana u ") + path);
}

void Session::ExportTable(const QDateTime& now, ExportDone done) {
    const QString stamp = DateText(now) + QLatin1Char(' ') + TimeText(now);
    const std::vector<int> columns = ExportedColumns(view_.ViewCol);
    const TextTableModel& table = tables_.sensorModel();
    const std::vector<int> rows = tables_.ExportedRows(columns);
    QStringList header;
    for (int c : columns)
        header << table.columnTitle(c);
    QList<QStringList> cells;
    for (int n : rows) {
        QStringList r;
        for (int c : columns)
            r << table.cell(n - 1, c);
        cells << r;
    }
    // The log holds the line as it always was; the operator is told the same, with the file and,
    // when known, why.
    const auto outcome = [this, stamp, done](bool ok, const QString& doneText, const QString& failed,
                                            const QString& file, const QString& why = QString()) {
        Log(stamp + (ok ? doneText : failed));
        QString told;
        if (!ok) {
            // The reason first: a long path is what the status bar cuts.
            told = stamp + failed + (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')) +
                   (file.isEmpty() ? QString() : QStringLiteral(": ") + QDir::toNativeSeparators(file));
            emit notice(told);
        }
        if (done)
            done(told);
    };
    if (options_.TipFile == 0) {
        if (options_.Excel.isEmpty())
            return outcome(false, QString(), QStringLiteral(" - nije definisan Excel file"), QString());
        // A bare name is a file of the working folder, wherever the program was started from.
        const QString workbook = WorkbookAbsolutePath(options_.Excel, workingDir_);
        const auto written = [outcome, workbook](bool ok, const QString& error) {
            outcome(ok, QStringLiteral(" - upis u log"), QStringLiteral(" - error log to Excel"), workbook,
                    ok ? QString() : WorkbookFailureText(workbook, error));
        };
        if (cells.isEmpty())
            return written(true, QString());
        if (!workbookExport_)
            return written(false, QString());
        // The rows as they are now; the office writes them while this thread goes on.
        workbookExport_(workbook, header, cells, written);
        return;
    }
    if (options_.TipFile != 1) {
        if (done)
            done(QString());
        return;
    }
    // One write and one flush to the disk for the whole export: one per row held the window for
    // as many flushes, and a failure halfway left half an export in the file.
    const QString file = ValueFilePath(workingDir_, channel_, now.date());
    const bool ok = ExportRowToText(file, header, cells, DelimiterChar(options_.Delimiter), now);
    outcome(ok, QStringLiteral(" - upis u log"), QStringLiteral(" - error log to Txt"), file);
}

namespace {

// A second of the program's clock in real milliseconds, for the one-second timers.
int OneClockSecondMs() { return int(std::max<qint64>(1, Clock::instance().realMs(1000))); }

// The one-second timers fire on the same whole seconds, so that a copy wakes once a second for
// both rather than twice at unrelated moments (each still ticks once a second); a faster clock
// (tests) keeps the finer kind.
void StartOneSecondTimer(QTimer& timer) {
    const int ms = OneClockSecondMs();
    timer.setTimerType(ms >= 1000 ? Qt::VeryCoarseTimer : Qt::CoarseTimer);
    timer.setInterval(ms);
    timer.start();
}

} // namespace

void Session::StartMailTimer() { StartOneSecondTimer(timerMail_); }

void Session::StopMail() {
    timerMail_.stop();
    alarms_->Stop();
    for (const QString& line : mailSender_.Shutdown())
        Log(line);
}

void Session::StartArchiveTimer() {
    archive_.reset();
    StartOneSecondTimer(timerArhiv_);
}

void Session::AddChartPoints(const QDateTime& now) {
    chart_.AddChartPoints(readings_, options_.LimitWood, now);
    emit chartChanged();
}

void Session::SetLimitWood(int tenths) {
    options_.LimitWood = int16_t(std::clamp(tenths, 0, 1000));
    chart_.AddLimitPoint(options_.LimitWood, Clock::instance().now());
    tables_.measureModel().limitChanged();
    emit chartChanged();
}

void Session::ExitSequence(int left, int top, int height, int width) {
    if (exiting_)
        return;
    exiting_ = true;
    exitPlace_ = {left, top, height, width};
    // Saved as it is now: a scan that runs and holds the link resumes at the next start.
    connectedAtExit_ = commSetup_.Connected;
    StopThreads([this] { FinishExit(); });
}

void Session::FinishExit() {
    StopMail();
    commSetup_.Connected = connectedAtExit_;
    SaveChannelSettings(exitPlace_.left, exitPlace_.top, exitPlace_.height, exitPlace_.width);
    CloseLink();
    LogEndSession();
    // The archive writer runs on this thread, between this thread's events: it is never halfway
    // through a line here.
    QString error;
    const bool ok = WriteLogFile(&error);
    exiting_ = false;
    emit exited(ok, error);
}

} // namespace tev
