#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tev::test {

// A program started by a test with a plain fork and exec: QProcess's vfork-style start confuses the
// thread sanitizer, and QProcess wants an event loop on the thread that owns it.
struct Child {
    pid_t pid = -1;
    int toChild = -1;   // its standard input
    int fromChild = -1; // its standard output, unless it goes to a file
};

struct ChildSetup {
    QList<QPair<QByteArray, QByteArray>> env; // set in its environment
    QString outFile;                          // its standard output, instead of a pipe
    QString errFile;                          // its standard error, instead of ours
};

// `argv[0]` is the program's path. Everything the child needs is prepared before the fork, so the
// child only redirects and execs (safe also when other threads of the test are running).
inline Child StartChild(const QStringList& argv, const ChildSetup& setup = {}) {
    std::vector<QByteArray> args;
    for (const QString& a : argv)
        args.push_back(QFile::encodeName(a));
    std::vector<QByteArray> env;
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        bool replaced = false;
        for (const auto& [key, value] : setup.env)
            replaced = replaced || entry.startsWith(key + '=');
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [key, value] : setup.env)
        env.push_back(key + '=' + value);
    std::vector<char*> argp, envp;
    for (QByteArray& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    for (QByteArray& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const QByteArray outName = QFile::encodeName(setup.outFile), errName = QFile::encodeName(setup.errFile);

    Child c;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return c;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return c;
    }
    c.pid = ::fork();
    if (c.pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        const int o =
            outName.isEmpty() ? out[1] : ::open(outName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, STDOUT_FILENO);
        if (!errName.isEmpty())
            ::dup2(::open(errName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        ::execve(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (c.pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return c;
    }
    c.toChild = in[1];
    if (outName.isEmpty())
        c.fromChild = out[0];
    else
        ::close(out[0]);
    return c;
}

// Whether process `pid` has a handler of its own for `signal` (the kernel's record of it), so a test
// can send it once the program listens instead of after a guessed pause.
inline bool CatchesSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signal - 1) & 1);
        }
    return false;
}

} // namespace tev::test
