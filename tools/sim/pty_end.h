#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tev::sim {

// The simulator's end of the serial line the configurator opens. On Linux a pseudo-terminal's
// master (the simulator also holds the slave, so the line stays up while the configurator closes
// and reopens its port). On Windows, which has no pseudo-terminals, the line runs under Wine: a
// Linux bridge program (tests/support/pty_bridge.py) holds the pseudo-terminal, links a COM name of
// the Wine prefix to it and relays its master over a loopback connection, which is this end.
class PtyEnd {
public:
    PtyEnd() = default;
    ~PtyEnd() { close(); }
    PtyEnd(const PtyEnd&) = delete;
    PtyEnd& operator=(const PtyEnd&) = delete;

    // `link`: a path kept linked to the current line (Linux); `bridge`: the bridge program (Windows).
    bool open(const QString& link, const QString& bridge);
    // The far end hangs up and a new line comes up under the same name.
    bool reopen();
    void close();
    bool isOpen() const { return master_ != -1; }
    // What a socket notifier watches for the configurator's bytes.
    qintptr handle() const { return master_; }
    // What the configurator opens: the device's path, or the COM name under Wine.
    const QByteArray& name() const { return name_; }
    // > 0: bytes read; 0: nothing more now; < 0: the line failed.
    qint64 read(char* buf, qint64 size);
    qint64 write(const char* data, qint64 size);
    // The speed the configurator set on the line and the bits one character takes there (start bit,
    // data bits, parity bit, stop bits). False when the settings cannot be read.
    bool timing(int& baud, int& bitsPerChar);

private:
    qintptr master_ = -1;
    qintptr hold_ = -1;  // Linux: the slave; Windows: the bridge's control connection
    QByteArray name_;
    QString link_, bridge_;
};

} // namespace tev::sim
