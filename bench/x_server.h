// A real X server for the benchmarks that show windows (Xvfb, from the xvfb package): what a window
// costs there includes the X server's own work, which the offscreen platform leaves out. Xvfb
// picks a free display itself (-displayfd) and takes no TCP connections.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

namespace tev::bench {

class XServer {
public:
    XServer() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            why_ = QStringLiteral("no Xvfb (package xvfb)");
            return;
        }
        // Its display number comes on standard output once it accepts clients.
        p_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QByteArray out;
        while (!out.contains('\n') && p_.waitForReadyRead(kStartMs))
            out += p_.readAllStandardOutput();
        bool number = false;
        const int display = out.trimmed().toInt(&number);
        if (!number) {
            why_ = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(p_.readAllStandardError()).trimmed();
            p_.kill();
            p_.waitForFinished();
            return;
        }
        display_ = QStringLiteral(":%1").arg(display);
    }
    ~XServer() {
        if (p_.state() != QProcess::NotRunning) {
            p_.terminate();
            if (!p_.waitForFinished(5000)) {
                p_.kill();
                p_.waitForFinished();
            }
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return !display_.isEmpty(); }
    QString why() const { return why_; }
    QString display() const { return display_; }
    qint64 pid() const { return p_.processId(); }
    // The environment of a program that shows its windows on this server.
    void addTo(QProcessEnvironment& env) const {
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }

private:
    static constexpr int kStartMs = 10000;
    QProcess p_;
    QString display_;
    QString why_;
};

} // namespace tev::bench
