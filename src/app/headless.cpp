#include "headless.h"

#include "app/documents_folder.h"
#include "app/session.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace tev {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    (void)!::write(signalPipe[1], &c, 1);
}

} // namespace

int RunHeadless(int argc, char** argv, int channel, const std::function<void(Session&)>& configure) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tevrf"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        std::perror("tevrf: socketpair");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    Session session;
    session.log.setEcho(true);
    if (configure)
        configure(session);
    try {
        session.StartHeadless(channel, args, QCoreApplication::applicationDirPath());
    } catch (const DocumentsFolderError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    int rc = 0;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        (void)!::read(signalPipe[0], &c, 1);
        notifier.setEnabled(false);
        QString error;
        const TView& v = session.View;
        if (!session.ExitSequence(v.Left, v.Top, v.Height, v.Width, &error)) {
            std::fprintf(stderr, "tevrf: the log file could not be written: %s\n", qPrintable(error));
            rc = 1;
        }
        app.quit();
    });
    app.exec();
    return rc;
}

} // namespace tev
