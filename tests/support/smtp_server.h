#pragma once

#ifdef _WIN32
#include "support/smtp_server_win.h"
#else

#include "support/child_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tev::test {

// The mail server in a child process (tests/services/smtp_server.py, python3-aiosmtpd), with its
// own CA in `dir`.
class SmtpServer {
public:
    SmtpServer(const QString& dir, QStringList args) {
        QStringList all{QStringLiteral(TEVRF_SMTP_SCRIPT), dir};
        all << args;
        const Child child = StartChild(QStringList{QStringLiteral("/usr/bin/python3")} + all);
        pid_ = child.pid;
        stdin_ = child.toChild;
        if (pid_ < 0)
            return;
        stdout_ = child.fromChild;
        const QByteArray line = readLine();
        if (line.startsWith("port "))
            port_ = line.mid(5).toInt();
    }
    ~SmtpServer() {
        if (stdin_ >= 0)
            close(stdin_);
        if (stdout_ >= 0)
            close(stdout_);
        if (pid_ > 0) {
            for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i)
                usleep(20000);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int port() const { return port_; }
    // A server started with --listen-later listens from now on; false when it did not say so.
    bool listen() { return stdin_ >= 0 && ::write(stdin_, "listen\n", 7) == 7 && readLine() == "listening"; }

private:
    static constexpr int kWaitMs = 30000;

    // The server's next line, without its end; empty after kWaitMs without one.
    QByteArray readLine() {
        for (int waited = 0; waited < kWaitMs && !said_.contains('\n');) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                waited += 100;
                continue;
            }
            char buf[128];
            const ssize_t n = read(stdout_, buf, sizeof buf);
            if (n <= 0)
                break;
            said_.append(buf, n);
        }
        const qsizetype end = said_.indexOf('\n');
        if (end < 0)
            return {};
        const QByteArray line = said_.left(end);
        said_.remove(0, end + 1);
        return line;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int port_ = 0;
    QByteArray said_;
};

} // namespace tev::test

#endif
