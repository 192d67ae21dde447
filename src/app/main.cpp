#include "base/channel_lock.h"
#include "base/clock.h"
#include "base/documents_folder.h"
#include "base/exit_signals.h"
#include "base/platform_arguments.h"
#include "base/runtime_setup.h"
#include "app/headless.h"
#include "gui/drying_report.h"
#include "gui/main_window.h"
#include "plant/plant_link.h"
#include "plant/plant_settings.h"
#include "services/workbook_export.h"
#include "services/workbook_path.h"
#include "web/web_service.h"
#include "web/web_settings.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// The workbook target of the export (Excel on Windows, LibreOffice Calc elsewhere): a command
// whose end comes back to the session's thread.
void addWorkbookExport(tev::Session& s) {
    auto* exporter = new tev::WorkbookExporter(&s);
    s.setWorkbookExport([&s, exporter](const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                                       tev::Session::WorkbookDone done) {
        const QDateTime now = tev::Clock::instance().now();
        exporter->start(workbook, header, rows, tev::DateText(now), tev::TimeText(now),
                        [&s, workbook, done = std::move(done)](const QString& error) {
                            if (!error.isEmpty())
                                s.Log(QStringLiteral("Excel: ") + tev::WorkbookLogText(workbook, error));
                            done(error.isEmpty(), error);
                        });
    });
}

void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// On Windows the program is a GUI-subsystem one and starts without a console. Its output goes where
// the starter sent it (a pipe or a file); else into the console of the command prompt it was started
// from; else, when it runs without windows and `own` is set, into a console of its own.
void useConsole([[maybe_unused]] bool own) {
#ifdef Q_OS_WIN
    const auto sent = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
    };
    const bool out = sent(STD_OUTPUT_HANDLE), err = sent(STD_ERROR_HANDLE), in = sent(STD_INPUT_HANDLE);
    if (out && err)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && !(own && AllocConsole()))
        return;
    if (!out)
        (void)!std::freopen("CONOUT$", "w", stdout);
    if (!err)
        (void)!std::freopen("CONOUT$", "w", stderr);
    if (!in)
        (void)!std::freopen("CONIN$", "r", stdin);
#endif
}

// Bad command line, bad instance name, no display, an unusable lock folder: starting again the same way cannot help (the
// service does not restart on it).
constexpr int kUsageError = 2;

constexpr char kNoDisplayHint[] =
    "tevrf: the window needs a display; to run the channel without windows start it with --headless,\n"
    "or as the service: sudo systemctl enable --now tevrf@<channel>\n";

// A password is read when a channel starts: one that runs keeps the old one until it starts again.
void sayRestartNeeded(const char* what) {
    std::fprintf(stderr,
                 "tevrf: a copy of this channel that is running uses the new %s after its next start "
                 "(the service: sudo systemctl restart tevrf@<channel>)\n",
                 what);
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
bool displayNamed() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Qt ends the program with an abort when the display it was given does not answer; say what to do
// instead and end with the usage status.
void noDisplayHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplayHint, stderr);
        std::fflush(stderr);
        std::_Exit(kUsageError);
    }
}
#endif

} // namespace

constexpr char kUsage[] =
    "Usage: tevrf [-r | -R] [-c<file> | -c <file>] [--channel <n>] [--headless] [--web ADDRESS:PORT]\n"
    "  -r, -R          the working folder is the program's own folder\n"
    "  -c<file>        the channel file (a bare name goes into the working folder)\n"
    "  --channel <n>   take exactly channel n (1..8) instead of the first free one\n"
    "  --headless      no windows: scan, archive, export and mail; SIGTERM ends the session\n"
    "  --web ADDRESS:PORT  serve the live page and JSON API there (127.0.0.1:8081, *:8081, [::1]:8081);\n"
    "                  any address but the loopback one needs the password set in the options\n"
    "  --set-web-password -c<file>  read the web password from standard input and store it\n"
    "  --set-mqtt-password -c<file>  read the MQTT broker's password from standard input and store it\n"
    "  --help, --version\n";

int main(int argc, char* argv[]) {
    tev::PrepareRuntime();
    bool headless = false;
    for (int i = 1; i < argc; ++i)
        headless = headless || std::strcmp(argv[i], "--headless") == 0;
    useConsole(headless);
    // Answered before a channel is taken or a display is needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("tevrf " TEVRF_FILE_VERSION "\n", stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--set-web-password") == 0) {
            QCoreApplication app(argc, argv);
            const int rc = tev::SetWebPasswordCommand(QCoreApplication::arguments());
            if (rc == 0)
                sayRestartNeeded("web password");
            return rc;
        }
        if (std::strcmp(argv[i], "--set-mqtt-password") == 0) {
            QCoreApplication app(argc, argv);
            const int rc = tev::SetMqttPasswordCommand(QCoreApplication::arguments());
            if (rc == 0)
                sayRestartNeeded("MQTT password");
            return rc;
        }
    }
    std::optional<int> requested;
    if (!tev::ParseChannelOption(argc, argv, &requested)) {
        std::fputs("tevrf: --channel takes a channel number from 1 to 8\n", stderr);
        return kUsageError;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Checked before a channel is taken, so the copy without a display holds none.
    if (!headless && !displayNamed()) {
        std::fputs("tevrf: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n", stderr);
        std::fputs(kNoDisplayHint, stderr);
        return kUsageError;
    }
#endif
    // The channel is chosen before anything else exists, so a ninth instance never opens a window.
    // A lock folder that cannot be used is said as what it is, not as eight taken channels.
    QString lockProblem;
    const QString lockDir = tev::ChannelLock::prepareLockDir(&lockProblem);
    std::unique_ptr<tev::ChannelLock> lock;
    if (!lockDir.isEmpty())
        lock = requested ? tev::ChannelLock::tryTake(lockDir, *requested, &lockProblem)
                         : tev::SelectChannel(lockDir, pauseMs, &lockProblem);
    if (!lockProblem.isEmpty()) {
        std::fprintf(stderr, "tevrf: %s\n", qPrintable(lockProblem));
        return kUsageError;
    }
    if (!lock) {
        if (requested)
            std::fprintf(stdout, "Channel %d is already in use!\n", *requested);
        else
            std::fputs("Program is already running!\n", stdout);
        std::fflush(stdout);
        return 1;
    }
    const int channel = lock->channel();
    // Instances started together come up one after the other; a copy given its channel need not wait.
    if (!requested)
        pauseMs((channel - 1) * 1000);

    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) {
            // The reports are drawn with Qt's painter, which wants a GUI application; without a
            // display it draws off screen.
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
            QGuiApplication app(argc, argv);
            return tev::RunHeadless(argc, argv, channel, [](tev::Session& s) {
                addWorkbookExport(s);
                tev::AttachReports(s);
                tev::AttachWebService(s, QCoreApplication::arguments());
                tev::AttachPlantLink(s);
            });
        }

    tev::PlatformArguments platform(argc, argv);
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QtMessageHandler previousHandler = qInstallMessageHandler(noDisplayHandler);
#endif
    QApplication app(platform.argc(), platform.argv());
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    qInstallMessageHandler(previousHandler);
#endif
    QApplication::setApplicationName(QStringLiteral("tevrf"));
    QStringList args = QApplication::arguments();
    args.removeFirst();

    tev::TFTEVRF window;
    addWorkbookExport(window.session());
    // Logout, shutdown or `kill`: the exit sequence without the confirmation, as in headless mode;
    // the program ends even when the log could not be written (its lines stay in the running file).
    int rc = 0;
    if (!tev::WatchExitSignals(&window, [&window, &rc] {
            window.RunExitSequence([&rc](bool ok, const QString& error) {
                if (!ok) {
                    std::fprintf(stderr, "tevrf: the log file could not be written: %s\n", qPrintable(error));
                    rc = 1;
                }
                // Also ends the loop of a dialog that was open.
                QApplication::exit(rc);
            });
        }))
        return 1;
    try {
        window.StartMainWindow(channel, args, QApplication::applicationDirPath());
    } catch (const tev::DocumentsFolderError& e) {
        QMessageBox::critical(nullptr, QStringLiteral("TEV-RF Configurator"), QString::fromUtf8(e.what()));
        return 1;
    }
    tev::AttachWebService(window.session(), args);
    tev::AttachPlantLink(window.session());
    window.show();
    // The operator of the window does not read standard output.
    if (!window.session().startupProblems().isEmpty()) {
        auto* box = new QMessageBox(QMessageBox::Warning, window.windowTitle(),
                                    window.session().startupProblems().join(QLatin1Char('\n')), QMessageBox::Ok, &window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    }

    // For start-up measurements: report once the window is on screen and its first paint is done.
    if (qEnvironmentVariableIsSet("TEVRF_QUIT_WHEN_SHOWN")) {
        QTimer::singleShot(0, &app, [&app] {
            std::fputs("tevrf: window shown\n", stdout);
            std::fflush(stdout);
            app.quit();
        });
    }
    const int loop = app.exec();
    return rc != 0 ? rc : loop;
}
