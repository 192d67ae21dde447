#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#ifdef _WIN32
class QProcess;
#endif

namespace tev::test {

// tevrf-sim in a child process: the gateway on a free loopback port and, when asked, a
// pseudo-terminal whose answers come byte by byte at the line's speed (--pace). Control lines go to its standard input; its journal is readable.
// Started with a plain fork and exec (not QProcess, whose vfork-style start confuses the
// thread sanitizer).
class SimProcess {
public:
    explicit SimProcess(QStringList args = {}, bool withPty = false);
    ~SimProcess();

    bool ok() const { return port_ > 0 && (!withPty_ || !ptyPath_.isEmpty()); }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const QString& ptyPath() const { return ptyPath_; }
    // The parity word a test's line to the pseudo-terminal is set up with: under Wine none, since a
    // pseudo-terminal takes no parity bit and Wine refuses a line set-up that does not stick.
    static QString ptyParity() {
#ifdef _WIN32
        return QStringLiteral("NONE");
#else
        return QStringLiteral("EVEN");
#endif
    }
    // Sends a control line and returns once the simulator says it has taken effect.
    void control(const QByteArray& line);
    // The journal lines so far.
    QStringList journal() const;
    QString journalPath() const { return dir_.path() + QStringLiteral("/journal.txt"); }

private:
    QTemporaryDir dir_;
    pid_t pid_ = -1;
    int toSim_ = -1;
    int fromSim_ = -1;
    bool withPty_;
    int port_ = 0;
    QString ptyPath_;
    static constexpr int kControlWaitMs = 30000;
    QByteArray said_;  // its standard output not looked at yet
#ifdef _WIN32
    QProcess* process_ = nullptr;
#endif
};

} // namespace tev::test
