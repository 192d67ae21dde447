#include "sim_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

namespace tev::test {

// Windows has no pseudo-terminals: under Wine the simulator's line is one that a Linux bridge holds
// and links a COM name of the Wine prefix to; ptyPath() is that name ("COM10").
SimProcess::SimProcess(QStringList args, bool withPty) : withPty_(withPty) {
    args << QStringLiteral("--port") << QStringLiteral("0") << QStringLiteral("--journal") << journalPath();
    if (withPty)
        args << QStringLiteral("--pty") << QStringLiteral("--pace") << QStringLiteral("--pty-bridge")
             << QStringLiteral(TEVRF_PTY_BRIDGE);
    process_ = new QProcess;
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QStringLiteral(TEVRF_SIM_BINARY), args);
    if (!process_->waitForStarted(15000))
        return;
    pid_ = pid_t(process_->processId());
    QByteArray text;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000 && !ok() && process_->state() == QProcess::Running) {
        if (!process_->waitForReadyRead(200))
            continue;
        text.append(process_->readAllStandardOutput());
        // Whole lines only: a pipe may hand over half of one.
        for (const QByteArray& line : text.left(text.lastIndexOf('\n') + 1).split('\n')) {
            if (line.startsWith("gateway "))
                port_ = line.mid(line.lastIndexOf(':') + 1).trimmed().toInt();
            else if (line.startsWith("pty "))
                ptyPath_ = QString::fromLocal8Bit(line.mid(4).trimmed());
        }
    }
}

SimProcess::~SimProcess() {
    if (process_->state() == QProcess::Running) {
        control("quit");
        if (!process_->waitForFinished(2000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
    delete process_;
}

void SimProcess::control(const QByteArray& line) {
    process_->write(line + '\n');
    process_->waitForBytesWritten(1000);
    // The simulator says when the line has taken effect (a bound only for a simulator that hung).
    const QByteArray done = "done " + line.trimmed();
    QElapsedTimer t;
    t.start();
    while (!said_.contains(done) && t.elapsed() < kControlWaitMs && process_->state() == QProcess::Running) {
        if (process_->waitForReadyRead(200))
            said_.append(process_->readAllStandardOutput());
    }
    // What came before the acknowledgement has been seen.
    const qsizetype at = said_.indexOf(done);
    if (at >= 0)
        said_.remove(0, at + done.size());
}

QStringList SimProcess::journal() const {
    QFile f(journalPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace tev::test
