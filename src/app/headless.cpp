/*
 * Runs a scan session without windows, from start-up to exit code. The event loop carries the work
 * once the scan is started; an exit signal runs the session's exit sequence and quits the loop,
 * and rc, shared with that handler, becomes 1 when the log cannot be written.
 */
#include "headless.h"

#include "base/documents_folder.h"
#include "base/exit_signals.h"
#include "session/session.h"

#include <QCoreApplication>

#include <cstdio>

namespace tev {

int RunHeadless(int argc, char** argv, int channel, const std::function<void(Session&)>& configure) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tevrf"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    // Declared after app, so it is destroyed first, while the application object still exists.
    Session session;
    session.log().setEcho(true);
    if (configure)
        configure(session);
    // Watched from the start, so a signal during the start-up still runs the exit sequence.
    int rc = 0;
    if (!WatchExitSignals(&app, [&] {
            QString error;
            const TView& v = session.view();
            if (!session.ExitSequence(v.Left, v.Top, v.Height, v.Width, &error)) {
                std::fprintf(stderr, "tevrf: the log file could not be written: %s\n", qPrintable(error));
                rc = 1;
            }
            app.quit();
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
