#include "session.h"

#include "session/alarm_hub.h"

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

#include <QCoreApplication>
#include <QDir>
#include <QThread>

namespace tev {

Session::Session(QObject* parent) : QObject(parent) {
    log.bindEnabled(&Options.EnableLogFile);
    connect(&TimerArhiv, &QTimer::timeout, this, [this] { archive.TimerArhivTimer(); });
    connect(&TimerMail, &QTimer::timeout, this, [this] { mailSchedule.TimerMailTimer(); });
    // A mail that did not go out is worth a line; the password never appears in it.
    connect(&mailSender, &MailSender::mailFailed, this, [this](const QString& to, const QString& reason) {
        Log(QStringLiteral("Mail error: ") + VisibleText(to) + QStringLiteral(" - ") + VisibleText(reason));
    });
    alarms_ = std::make_unique<AlarmHub>(*this);
}

Session::~Session() = default;

void Session::BeginStartup(int channel, const QStringList& args, const QString& programDir,
                           const QString& documentsDir) {
    Channel = channel;
    link.state().GatewayUser = QStringLiteral("TEV-cn") + QString::number(channel);
    Sensors.withLock([](TFSensor& store) { store.Clear(); });
    log.clear();
    Options.EnableLogFile = true;
    const QDateTime now = Clock::instance().now();
    Log(QStringLiteral("Start session: ") + DateText(now) + QLatin1Char(' ') + TimeText(now));

    const QString docs = documentsDir.isEmpty() ? DocumentsFolder() : documentsDir;
    const QString defaultDir =
        docs + QLatin1Char('/') + VersionString(QStringLiteral("CompanyName")) + QLatin1Char('/') +
        VersionString(QStringLiteral("FileDescription"));
    const QString configName = VersionString(QStringLiteral("InternalName")) + QLatin1Char('_') +
                               QString::number(channel) + QStringLiteral(".cli");
    const FileLocations loc = ApplyCommandLine(args, programDir, defaultDir, configName);
    WorkingDir = loc.workingDir;
    ConfigFile = loc.configFile;
    // Nothing installs the default folder on this platform, so the first start makes it.
    if (WorkingDir == defaultDir && !QDir(WorkingDir).exists())
        QDir().mkpath(WorkingDir);

    // From here on every line goes straight to the running log file.
    QString error;
    if (!log.open(WorkingDir, Channel, &error))
        log.Notice(QStringLiteral("greška - Log: ") + error);

    Log(QStringLiteral("WorkingDir : ") + WorkingDir);
    Log(QStringLiteral("ConfigFile : ") + ConfigFile);
}

void Session::Problem(const QString& text) {
    StartupProblems << text;
    log.Notice(text);
}

void Session::LoadChannelSettings() {
    // One read and at most one write for the four records.
    IniFile ini(ConfigFile);
    QString error;
    const bool readable = ini.load(&error);
    if (!readable)
        Problem(QStringLiteral("greška - čitanje ") + ConfigFile + QStringLiteral(": ") + error +
                QStringLiteral(" (podrazumevana podešavanja; fajl se ne menja)"));
    QStringList notes;
    const auto logNotes = [&] {
        for (const QString& n : notes)
            Problem(n);
        notes.clear();
    };
    CommSetup.Section = QStringLiteral("Comm");
    Log(ReadCommSetup(ini, CommSetup, Channel, &notes) ? QStringLiteral("čitanje - komunikacionih podešavanja")
                                                       : QStringLiteral("inicijalizacija - komunikacionih podešavanja"));
    logNotes();
    // The line parameters go word for word into the gateway's set-up line: only the offered ones.
    for (const QString& line : CheckLineSettings(CommSetup))
        Problem(line);
    CommSetupB.Section = QStringLiteral("CommView");
    Log(ReadCommSetupB(ini, CommSetupB, &notes) ? QStringLiteral("čitanje - dozvole komunikacionih podešavanja")
                                                : QStringLiteral("inicijalizacija - dozvole komunikacionih podešavanja"));
    logNotes();
    View.Section = QStringLiteral("View");
    Log(ReadView(ini, View, &notes) ? QStringLiteral("čitanje - konfiguracije")
                                    : QStringLiteral("inicijalizacija - kofiguracije"));
    logNotes();
    Options.Section = QStringLiteral("Options");
    const bool existed = ReadOptions(ini, Options, Channel, &notes);
    Log(existed ? QStringLiteral("čitanje - opcija") : QStringLiteral("inicijalizacija - opcija"));
    logNotes();
    // The alarm rules have no line of their own: only a bad value is worth one.
    alarms_->LoadRules(ini, &notes);
    logNotes();
    if (readable && ini.isModified() && !ini.save(&error))
        log.Notice(QStringLiteral("greška - upis ") + ConfigFile + QStringLiteral(": ") + error);
}

void Session::LoadSharedSettings() {
    const QString shared = SharedFile();
    // The readers never write a file they cannot read; say why it is not used.
    IniFile probe(shared);
    QString error;
    if (!probe.load(&error))
        Problem(QStringLiteral("greška - čitanje ") + shared + QStringLiteral(": ") + error +
                QStringLiteral(" (podrazumevana podešavanja; fajl se ne menja)"));
    ReadRegData(shared, Channel, RegData);
    QString passProblem;
    ReadMailHost(shared, MailHost, &passProblem);
    if (!passProblem.isEmpty())
        Log(QStringLiteral("Mail: ") + passProblem);
    ReadMailUsers(shared, MailUsers);
    // Reports a hanging server kept from going out before the last exit.
    mailSender.setOutbox(OutboxFile());
    for (const QString& line : mailSender.SendOutbox(MailHost))
        Log(line);
    alarms_->Start();
}

void Session::PrepareFolders() {
    Options.PeriodMinutes = static_cast<uint16_t>(PeriodMinutesOf(Options.PeriodArhiv));
    for (const char* name : {"Vals", "Baza"}) {
        const QString dir = WorkingDir + QLatin1Char('/') + QLatin1String(name);
        if (!QDir(dir).exists())
            QDir().mkdir(dir);
    }
}

void Session::SaveChannelSettings(int left, int top, int height, int width) {
    View.Left = left;
    View.Top = top;
    View.Height = height;
    View.Width = width;
    // One read and one write for the three records; a file that cannot be read or is read-only is
    // left as it is.
    IniFile ini(ConfigFile);
    bool ok = ini.load();
    if (ok) {
        WriteCommSetup(ini, CommSetup);
        WriteView(ini, View);
        WriteOptions(ini, Options);
        ok = ini.save();
    }
    Log(ok ? QStringLiteral("upis - komunikacionih podešavanja") : QStringLiteral("greška - upis komunikacionih podešavanja"));
    Log(ok ? QStringLiteral("upis - izgleda") : QStringLiteral("greška - upis izgleda"));
    Log(ok ? QStringLiteral("upis - opcija") : QStringLiteral("greška - opcija"));
}

void Session::StopThreads() {
    TimerMail.stop();
    commands.cancel();
    commands.waitIdle();
    CommEngine& engine = scan.engine();
    engine.WaitForReady(ScanController::pump());
    engine.PollRequest = RequestStop;
    if (engine.active())
        engine.deactivate(ScanController::pump());
}

void Session::CloseLink() {
    if (CommSetup.Connected)
        CommSetup.Connected = link.LinkClose();
}

void Session::LogEndSession() {
    if (!Options.EnableLogFile)
        return;
    const QDateTime now = Clock::instance().now();
    Log(QStringLiteral("End session: ") + DateText(now) + QLatin1Char(' ') + TimeText(now));
}

bool Session::WriteLogFile(QString* error, const QDateTime& now) {
    return log.WriteLogFile(WorkingDir, Channel, now, error);
}

} // namespace tev

namespace tev {

void Session::StartHeadless(int channel, const QStringList& args, const QString& programDir) {
    BeginStartup(channel, args, programDir);
    LoadChannelSettings();
    LoadSharedSettings();
    tables.SelectAll(true);
    PrepareFolders();
    StartMailTimer();
    StartArchiveTimer();
    scan.StartScan();
}

bool Session::ArchivingCondition() const {
    const CommEngine& e = const_cast<Session*>(this)->scan.engine();
    if (!CommSetup.Connected || e.CommFailure.load())
        return false;
    if (!Params.IsRFModule())
        return true;
    return Sensors.withLock(
        [](const TFSensor& store) { return store.AllAddressesRead() && store.AllVisited(); });
}

void Session::WriteDailyArchive(const QDateTime& now) {
    if (!AppendArchiveLine(DailyArchivePath(WorkingDir, Channel, now.date()), tables.Readings,
                           DelimiterChar(Options.Delimiter), now))
        Log(QStringLiteral("Arhiva: linija nije upisana u ") + DailyArchivePath(WorkingDir, Channel, now.date()));
}

void Session::WriteYearArchive(const QDateTime& now) {
    ArchiveBusy = true;
    const QString path = YearArchivePath(WorkingDir, Channel, now.date().year());
    const bool ok = AppendArchiveLine(path, tables.Readings, DelimiterChar(Options.Delimiter), now);
    ArchiveBusy = false;
    if (!ok)
        Log(QStringLiteral("Arhiva: linija nije upisana u ") + path);
}

void Session::ExportTable(const QDateTime& now) {
    const QString stamp = DateText(now) + QLatin1Char(' ') + TimeText(now);
    const std::vector<int> columns = ExportedColumns(View.ViewCol);
    const TextTableModel& table = tables.sensorModel();
    const std::vector<int> rows = tables.ExportedRows(columns);
    QStringList header;
    for (int c : columns)
        header << table.columnTitle(c);
    const auto rowCells = [&](int n) {
        QStringList r;
        for (int c : columns)
            r << table.cell(n - 1, c);
        return r;
    };
    bool ok = true;
    if (Options.TipFile == 0) {
        if (Options.Excel.isEmpty()) {
            Log(stamp + QStringLiteral(" - nije definisan Excel file"));
            return;
        }
        if (!rows.empty()) {
            QList<QStringList> cells;
            for (int n : rows)
                cells << rowCells(n);
            // A bare name is a file of the working folder, wherever the program was started from.
            ok = workbookExport && workbookExport(WorkbookAbsolutePath(Options.Excel, WorkingDir), header, cells);
        }
        Log(stamp + (ok ? QStringLiteral(" - upis u log") : QStringLiteral(" - error log to Excel")));
        return;
    }
    if (Options.TipFile != 1)
        return;
    const QString path = ValueFilePath(WorkingDir, Channel, now.date());
    for (int n : rows) {
        if (!ExportRowToText(path, header, rowCells(n), DelimiterChar(Options.Delimiter), now)) {
            ok = false;
            break;
        }
    }
    Log(stamp + (ok ? QStringLiteral(" - upis u log") : QStringLiteral(" - error log to Txt")));
}

namespace {

// A second of the program's clock in real milliseconds, for the one-second timers.
int OneClockSecondMs() { return int(std::max<qint64>(1, Clock::instance().realMs(1000))); }

} // namespace

void Session::StartMailTimer() {
    TimerMail.setInterval(OneClockSecondMs());
    TimerMail.start();
}

void Session::StopMail() {
    TimerMail.stop();
    alarms_->Stop();
    for (const QString& line : mailSender.Shutdown())
        Log(line);
}

void Session::StartArchiveTimer() {
    archive.reset();
    TimerArhiv.setInterval(OneClockSecondMs());
    TimerArhiv.start();
}

void Session::AddChartPoints(const QDateTime& now) {
    chart.AddChartPoints(tables.Readings, Options.LimitWood, now);
    emit chartChanged();
}

void Session::SetLimitWood(int tenths) {
    Options.LimitWood = int16_t(std::clamp(tenths, 0, 1000));
    chart.AddLimitPoint(Options.LimitWood, Clock::instance().now());
    tables.measureModel().limitChanged();
    emit chartChanged();
}

bool Session::ExitSequence(int left, int top, int height, int width, QString* error) {
    StopThreads();
    StopMail();
    SaveChannelSettings(left, top, height, width);
    CloseLink();
    LogEndSession();
    if (!WriteLogFile(error))
        return false;
    // Give a running archive write up to about six timer ticks to finish.
    const int ticksAtStart = TickCount.load();
    while (ArchiveBusy.load() && TickCount.load() - ticksAtStart <= 5) {
        QThread::msleep(1000);
        QCoreApplication::processEvents();
    }
    return true;
}

} // namespace tev
