#include "headless.h"

#include "base/documents_folder.h"
#include "base/exit_signals.h"
#include "session/session.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace tev {

int RunHeadless(int argc, char** argv, int channel, const std::function<void(Session&)>& configure) {
    // The caller may bring its own application (one that can paint the reports).
    std::unique_ptr<QCoreApplication> own;
    if (!QCoreApplication::instance())
        own = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *QCoreApplication::instance();
    QCoreApplication::setApplicationName(QStringLiteral("tevrf"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    Session session;
    session.log().setEcho(true);
    if (configure)
        configure(session);
    // Watched from the start, so a signal during the start-up still runs the exit sequence.
    int rc = 0;
    QObject::connect(&session, &Session::exited, &app, [&](bool ok, const QString& error) {
        if (!ok) {
            std::fprintf(stderr, "tevrf: the log file could not be written: %s\n", qPrintable(error));
            rc = 1;
        }
        app.quit();
    });
    if (!WatchExitSignals(&app, [&] {
            const TView& v = session.view();
            session.ExitSequence(v.Left, v.Top, v.Height, v.Width);
        }))
        return 1;
    try {
        session.StartHeadless(channel, args, QCoreApplication::applicationDirPath());
    } catch (const DocumentsFolderError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    app.exec();
    return rc;
}

} // namespace tev
