#include "sim_process.h"

#include <QElapsedTimer>
#include <QFile>

namespace tev::test {

SimProcess::SimProcess(QStringList args, bool withPty) : withPty_(withPty) {
    args << QStringLiteral("--port") << QStringLiteral("0") << QStringLiteral("--journal") << journalPath();
    if (withPty)
        args << QStringLiteral("--pty");
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(QStringLiteral(TEVRF_SIM_BINARY), args);
    if (!proc_.waitForStarted(10000))
        return;
    QElapsedTimer t;
    t.start();
    QByteArray out;
    while (t.elapsed() < 15000 && !ok()) {
        proc_.waitForReadyRead(200);
        out += proc_.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("gateway "))
                port_ = line.mid(line.lastIndexOf(':') + 1).toInt();
            else if (line.startsWith("pty "))
                ptyPath_ = QString::fromLocal8Bit(line.mid(4).trimmed());
        }
    }
}

SimProcess::~SimProcess() {
    if (proc_.state() != QProcess::NotRunning) {
        proc_.write("quit\n");
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
}

void SimProcess::control(const QByteArray& line) {
    proc_.write(line + '\n');
    proc_.waitForBytesWritten(1000);
    // Give the simulator a moment to take the line in before the next request.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100)
        proc_.waitForReadyRead(20);
}

QStringList SimProcess::journal() const {
    QFile f(journalPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace tev::test
