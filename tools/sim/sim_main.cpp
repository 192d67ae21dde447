// tevrf-sim: a simulated TEV module behind a TCP gateway and/or a pseudo-terminal.
//
// Control lines on standard input: "silent 1|0", "drop P", "corrupt P", "delay MS", "out SLOT 1|0",
// "probe SLOT A B C D" (the slot's probe address; 0 0 0 0: none), "late CMD ARG" (every answer to
// that request comes late, see below; "late off" ends it), "cut" (drop every gateway connection),
// "reopen" (hang up the pseudo-terminal and open a new one), "quit". Each line is acknowledged on
// standard output with "done " and the line once it has taken effect.
//
// A late answer misses the window the configurator waits in: it goes out only when the next request
// has reached the module, ahead of that request's own answer, as on a slow line. Through the gateway
// the request it belongs to gets ERROR=TimeOut (unless one of the gateway's retries catches it), and
// the gateway relays it with the next request's line: ANSWER=<late answer><own answer>END.
//
// With --pace the answers take the time they take on a real line: on the pseudo-terminal byte by
// byte at the speed and character size the line reads back (a pseudo-terminal keeps no parity bit, so
// 8E1 set on it reads back as 10 bits a character), after the request's own
// time on the line; through the gateway the answer line comes after both frames' line time.
#include "pty_end.h"
#include "sim_module.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#ifdef Q_OS_WIN
#include <iostream>
#include <string>
#else
#include <unistd.h>
#endif

namespace {

using tev::sim::Module;
using tev::sim::Outcome;

struct Faults {
    double drop = 0;
    double corrupt = 0;
    int delayMs = 0;
    bool silent = false;
    QSet<QPair<uint8_t, uint8_t>> late;  // (command, argument) of the requests answered late
};

class Simulator : public QObject {
public:
    Simulator(Module& module, Faults faults, quint32 seed, bool pace)
        : module_(module), faults_(faults), rng_(seed), pace_(pace) {
        clock_.start();
        ptyPacer_.setTimerType(Qt::PreciseTimer);
        ptyPacer_.setInterval(1);
        connect(&ptyPacer_, &QTimer::timeout, this, [this] { pacePty(); });
    }

    bool openJournal(const QString& path, bool bytes) {
        journalBytes_ = bytes;
        journal_.setFileName(path);
        return journal_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    }

    bool listen(const QString& host, quint16 port) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                serveClient(s);
        });
        if (!server_.listen(QHostAddress(host), port))
            return false;
        std::printf("gateway %s:%d\n", qPrintable(host), server_.serverPort());
        std::fflush(stdout);
        return true;
    }

    // With a link path the current pseudo-terminal is always reachable under that name, also after
    // "reopen" gave it a new device. The bridge serves the line under Wine (see pty_end.h).
    void setPtyLink(const QString& path) { ptyLink_ = path; }
    void setPtyBridge(const QString& path) { ptyBridge_ = path; }

    bool openPty() {
        if (!pty_.open(ptyLink_, ptyBridge_))
            return false;
        watchPty();
        return true;
    }

    // The far end hangs up: the configurator's port sees the line go down until it opens the new one.
    bool reopenPty() {
        if (!pty_.isOpen())
            return false;
        delete ptyNotifier_;
        ptyNotifier_ = nullptr;
        abandonPtyAnswer();
        ++ptyGeneration_;
        ptyInput_.clear();
        ptyLate_.clear();
        if (!pty_.reopen())
            return false;
        watchPty();
        return true;
    }

    void watchStdin() {
#ifdef Q_OS_WIN
        // The console or pipe is read on a thread of its own; each line runs on this one.
        std::thread([this] {
            std::string line;
            while (std::getline(std::cin, line)) {
                const QByteArray text = QByteArray::fromStdString(line).trimmed();
                QMetaObject::invokeMethod(this, [this, text] { command(text); }, Qt::QueuedConnection);
            }
        }).detach();
#else
        stdinNotifier_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(stdinNotifier_, &QSocketNotifier::activated, this, [this] {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) {
                stdinNotifier_->setEnabled(false);
                return;
            }
            control_.append(buf, n);
            qsizetype end;
            while ((end = control_.indexOf('\n')) >= 0) {
                command(control_.left(end).trimmed());
                control_.remove(0, end + 1);
            }
        });
#endif
    }

private:
    void command(const QByteArray& line) {
        const QList<QByteArray> w = line.split(' ');
        const QByteArray arg = w.value(1);
        if (w[0] == "silent")
            faults_.silent = arg != "0";
        else if (w[0] == "drop")
            faults_.drop = arg.toDouble();
        else if (w[0] == "corrupt")
            faults_.corrupt = arg.toDouble();
        else if (w[0] == "delay")
            faults_.delayMs = arg.toInt();
        else if (w[0] == "late" && arg == "off")
            faults_.late.clear();
        else if (w[0] == "late")
            faults_.late.insert({uint8_t(arg.toUInt(nullptr, 0)), uint8_t(w.value(2).toUInt(nullptr, 0))});
        else if (w[0] == "out")
            module_.setOut(arg.toInt(), w.value(2) != "0");
        else if (w[0] == "probe")
            module_.setProbe(arg.toInt(), {uint8_t(w.value(2).toInt()), uint8_t(w.value(3).toInt()),
                                           uint8_t(w.value(4).toInt()), uint8_t(w.value(5).toInt())});
        else if (w[0] == "cut") {
            for (const QPointer<QTcpSocket>& s : clients_)
                if (s)
                    s->abort();
        } else if (w[0] == "reopen") {
            if (!reopenPty())
                std::fprintf(stderr, "tevrf-sim: the pseudo-terminal could not be reopened\n");
        } else if (w[0] == "quit")
            QCoreApplication::quit();
        std::printf("done %s\n", line.constData());
        std::fflush(stdout);
    }

    // The module's answer to one frame with the faults applied; empty means no answer. `due`: how
    // many answers to earlier requests of the same client (gateway connection, pseudo-terminal) are
    // still to be sent. `late` tells that the answer is one to hold back until the next request.
    QByteArray process(const QByteArray& frame, const char* transport, int due, bool* late) {
        const qint64 in = clock_.elapsed();
        Outcome outcome;
        uint8_t cmd = 0, arg = 0;
        QByteArray data;
        QByteArray reply = module_.handleText(frame, &outcome, &cmd, &arg, &data);
        QByteArray result = outcome == Outcome::Answered      ? "answered"
                            : outcome == Outcome::ErrorAnswer ? "error"
                            : outcome == Outcome::NotForUs    ? "not-for-us"
                                                              : "malformed";
        if (!reply.isEmpty() && faults_.silent) {
            reply.clear();
            result = "silent";
        } else if (!reply.isEmpty() && rng_.generateDouble() < faults_.drop) {
            reply.clear();
            result = "dropped";
        } else if (!reply.isEmpty() && rng_.generateDouble() < faults_.corrupt) {
            // One nibble character changed: the check byte no longer fits.
            const int i = 2 + int(rng_.bounded(quint32(std::max<qsizetype>(reply.size() - 3, 1))));
            reply[i] = char(0x30 + ((reply[i] + 1) & 0x0F));
            result = "corrupted";
        }
        *late = !reply.isEmpty() && faults_.late.contains({cmd, arg});
        if (*late)
            result += " late";
        const bool overlapped = due > 0;
        // The bytes sent with the request (a written value, the wood type of an 08 wood input).
        if (!data.isEmpty())
            result += " data=" + data.toHex();
        journal(QStringLiteral("%1 %2 cmd=0x%3 arg=%4 %5 pending=%6")
                    .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), QLatin1String(transport))
                    .arg(cmd, 2, 16, QLatin1Char('0'))
                    .arg(arg)
                    .arg(QLatin1String(result))
                    .arg(overlapped ? 1 : 0) +
                (journalBytes_ ? QStringLiteral(" frame=") + QString::fromLatin1(frame.toHex()) : QString()));
        Q_UNUSED(in);
        return reply;
    }

    void journal(const QString& line) {
        if (journal_.isOpen())
            journal_.write(line.toUtf8() + '\n');
    }

    // Sends after `ns`; the request counts as pending for its client until then. The timer counts
    // whole milliseconds; the rest is slept out, so that a paced answer takes its line time to the
    // microsecond rather than up to a millisecond more.
    void later(int client, qint64 ns, const std::function<void()>& send) {
        ++pending_[client];
        const qint64 due = clock_.nsecsElapsed() + ns;
        QTimer::singleShot(int(ns / 1000000), Qt::PreciseTimer, this, [this, client, send, due] {
            const qint64 left = due - clock_.nsecsElapsed();
            if (left > 0)
                std::this_thread::sleep_for(std::chrono::nanoseconds(left));
            if (--pending_[client] == 0)
                pending_.remove(client);
            send();
        });
    }

    // Nanoseconds `chars` characters take on the gateway's serial line (11 bits each).
    qint64 gatewayLineNs(qsizetype chars) const {
        return pace_ && gatewayBaud_ > 0 ? qint64(chars) * 11 * 1000000000 / gatewayBaud_ : 0;
    }

    void serveClient(QTcpSocket* s) {
        clients_ << s;
        s->setProperty("simClient", ++clientCount_);
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::disconnected, this, [this, client = clientCount_] { gatewayLate_.remove(client); });
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            while (s->canReadLine()) {
                QByteArray line = s->readLine();
                line.chop(line.endsWith("\r\n") ? 2 : 1);
                gatewayLine(s, line);
            }
            if (s->bytesAvailable() > 8192)
                s->abort();
        });
    }

    void gatewayLine(QTcpSocket* s, const QByteArray& line) {
        // A frame line is journalled with its request; what else the gateway is told, here.
        if (journalBytes_ && !line.startsWith("BODY="))
            journal(QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QStringLiteral(" tcp line=") +
                    QString::fromLatin1(line.toHex()));
        QPointer<QTcpSocket> sock(s);
        auto reply = [sock](const QByteArray& l) {
            if (sock)
                sock->write(l + "\r\n");
        };
        if (line.startsWith("USER=")) {
            reply(line + " OK");
        } else if (line.startsWith("BAUD=")) {
            gatewayBaud_ = std::max(0, line.mid(5, line.indexOf(' ') - 5).toInt());
            const qsizetype ret = line.indexOf("RET=");
            retries_ = ret >= 0 ? std::max(1, line.mid(ret + 4).trimmed().toInt()) : 1;
            reply(line);
        } else if (line.startsWith("TOUT=")) {
            const QList<QByteArray> w = line.split(' ');
            receiveMs_ = w.value(0).mid(5).toInt();
            reply(line);
        } else if (line.startsWith("BODY=")) {
            const qsizetype end = line.lastIndexOf("END");
            const QByteArray frame = line.mid(5, end > 5 ? end - 5 : 0);
            const int client = s->property("simClient").toInt();
            // What the gateway's line brings within the window of an attempt: answers that came
            // late to earlier requests first, then this one's own unless it is late too.
            QByteArray answer;
            for (int attempt = 0; attempt < retries_ && answer.isEmpty(); ++attempt) {
                bool late = false;
                const QByteArray own = process(frame, "tcp", pending_.value(client), &late);
                answer = gatewayLate_.take(client);
                if (late)
                    gatewayLate_[client] = own;
                else
                    answer += own;
            }
            const QByteArray head = "BODY=" + frame + "END ";
            if (answer.isEmpty()) {
                // The gateway waits for the module as long as it was told, then says so.
                later(client, qint64(std::min(receiveMs_ * retries_, 2000)) * 1000000, [reply, head] { reply(head + "ERROR=TimeOut "); });
            } else {
                later(client, qint64(faults_.delayMs) * 1000000 + gatewayLineNs(frame.size() + answer.size()),
                      [reply, head, answer] { reply(head + "ANSWER=" + answer + "END "); });
            }
        } else {
            reply("ERROR=Unknown ");
        }
    }

    void watchPty() {
        ptyNotifier_ = new QSocketNotifier(pty_.handle(), QSocketNotifier::Read, this);
        connect(ptyNotifier_, &QSocketNotifier::activated, this, [this] { readPty(); });
        std::printf("pty %s\n", pty_.name().constData());
        std::fflush(stdout);
    }

    void readPty() {
        char buf[1024];
        qint64 n;
        while ((n = pty_.read(buf, sizeof buf)) > 0)
            ptyInput_.append(buf, n);
        if (n < 0)
            return;
        for (;;) {
            const qsizetype end = ptyInput_.indexOf(char(tev::kRequestEnd));
            if (end < 0)
                break;
            const QByteArray frame = ptyInput_.left(end + 1);
            ptyInput_.remove(0, end + 1);
            bool late = false;
            const QByteArray answer = process(frame, "pty", ptyDue_ ? 1 : 0, &late);
            // The configurator sends only when it is done waiting: an answer still due belongs to a
            // request it gave up on, and the line (half duplex) is its again.
            abandonPtyAnswer();
            // A late answer goes out now, into this request's window, ahead of its own answer.
            if (!ptyLate_.isEmpty())
                pty_.write(ptyLate_.constData(), ptyLate_.size());
            ptyLate_.clear();
            if (late)
                ptyLate_ = answer;
            else if (!answer.isEmpty())
                answerPty(answer, frame.size());
        }
        if (ptyInput_.size() > 4096)
            ptyInput_.clear();
    }

    // Sends `answer` on the pseudo-terminal after the delay (and, paced, after the request's own
    // time on the line), at once or byte by byte.
    void answerPty(const QByteArray& answer, qsizetype requestChars) {
        const int serial = ++ptyAnswerSerial_;
        ptyDue_ = true;
        // From the request's end: asking the line for its settings takes time of its own (a round
        // trip to the bridge under Wine).
        const qint64 requestEndNs = clock_.nsecsElapsed();
        qint64 delayNs = qint64(faults_.delayMs) * 1000000;
        ptyCharNs_ = 0;
        int baud = 0, bits = 0;
        if (pace_ && pty_.timing(baud, bits) && baud > 0) {
            ptyCharNs_ = double(bits) * 1e9 / baud;
            delayNs += qint64(double(requestChars) * ptyCharNs_);
        }
        // The answer's characters are timed from the request's end to the nanosecond, not from
        // whenever the timer (whole milliseconds) comes.
        const qint64 startNs = requestEndNs + delayNs;
        const qint64 waitNs = std::max<qint64>(0, startNs - clock_.nsecsElapsed());
        QTimer::singleShot(int(waitNs / 1000000), Qt::PreciseTimer, this, [this, serial, answer, startNs] {
            if (serial != ptyAnswerSerial_ || !pty_.isOpen())
                return;  // given up on, or the line was reopened
            if (ptyCharNs_ <= 0) {
                const qint64 left = startNs - clock_.nsecsElapsed();
                if (left > 0)
                    std::this_thread::sleep_for(std::chrono::nanoseconds(left));
                pty_.write(answer.constData(), answer.size());
                ptyDue_ = false;
                return;
            }
            ptyOut_ = answer;
            ptyOutSent_ = 0;
            ptyOutStartNs_ = startNs;
            ptyPacer_.start();
            pacePty();
        });
    }

    // Every byte whose time on the line has passed goes out.
    void pacePty() {
        if (ptyOut_.isEmpty() || !pty_.isOpen()) {
            ptyPacer_.stop();
            return;
        }
        const qint64 elapsed = std::max<qint64>(0, clock_.nsecsElapsed() - ptyOutStartNs_);
        qsizetype due = std::min<qsizetype>(ptyOut_.size(), qsizetype(double(elapsed) / ptyCharNs_));
        // The answer's end is what the reader waits for: its moment is slept out rather than left to
        // the next tick, which may come up to a millisecond after it.
        const qint64 endNs = qint64(double(ptyOut_.size()) * ptyCharNs_);
        if (due < ptyOut_.size() && endNs - elapsed < ptyPacer_.interval() * 1000000LL) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(endNs - elapsed));
            due = ptyOut_.size();
        }
        if (due > ptyOutSent_) {
            const qint64 n = pty_.write(ptyOut_.constData() + ptyOutSent_, due - ptyOutSent_);
            if (n > 0)
                ptyOutSent_ += n;
        }
        if (ptyOutSent_ >= ptyOut_.size()) {
            ptyOut_.clear();
            ptyPacer_.stop();
            ptyDue_ = false;
        }
    }

    void abandonPtyAnswer() {
        ++ptyAnswerSerial_;
        ptyOut_.clear();
        ptyPacer_.stop();
        ptyDue_ = false;
    }

    Module& module_;
    Faults faults_;
    QRandomGenerator rng_;
    QElapsedTimer clock_;
    QFile journal_;
    bool journalBytes_ = false;
    QTcpServer server_;
    QList<QPointer<QTcpSocket>> clients_;
    bool pace_ = false;
    int retries_ = 1;
    int receiveMs_ = 10;
    int gatewayBaud_ = 57600;
    int clientCount_ = 0;
    QHash<int, int> pending_;  // per gateway connection
    QHash<int, QByteArray> gatewayLate_;  // per gateway connection: the answer that came late
    QByteArray ptyLate_;
    // The pseudo-terminal's answer: due from the request until its last byte is out.
    bool ptyDue_ = false;
    int ptyAnswerSerial_ = 0;
    QByteArray ptyOut_;
    qsizetype ptyOutSent_ = 0;
    qint64 ptyOutStartNs_ = 0;
    double ptyCharNs_ = 0;
    QTimer ptyPacer_;
    tev::sim::PtyEnd pty_;
    int ptyGeneration_ = 0;
    QString ptyLink_;
    QString ptyBridge_;
    QByteArray ptyInput_;
    QByteArray control_;
    QSocketNotifier* ptyNotifier_ = nullptr;
    QSocketNotifier* stdinNotifier_ = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tevrf-sim"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Simulated TEV module behind a TCP gateway and a pseudo-terminal"));
    p.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"), "Gateway address.", "addr", "127.0.0.1");
    const QCommandLineOption port(QStringLiteral("port"), "Gateway port (0: any, -1: no gateway).", "n", "9099");
    const QCommandLineOption pty(QStringLiteral("pty"), "Also serve a pseudo-terminal (its path is printed).");
    const QCommandLineOption module(QStringLiteral("module"), "Generation: RF (version 601) or 08 (version 600).", "kind", "RF");
    const QCommandLineOption address(QStringLiteral("address"), "Unit address byte it answers to.", "byte", "0xA1");
    const QCommandLineOption redirector(QStringLiteral("redirector"), "Redirector address byte.", "byte", "0x41");
    const QCommandLineOption probes(QStringLiteral("probes"), "Probe slots with an address, from slot 1.", "n", "14");
    const QCommandLineOption speed(QStringLiteral("speed"), "Drying-run speed factor (3600: one hour a second).", "f", "1");
    const QCommandLineOption wood(QStringLiteral("wood-type"), "Module parameter 12 at start.", "n", "3");
    const QCommandLineOption jobs(QStringLiteral("job-seconds"), "Duration of a background request.", "s", "6");
    const QCommandLineOption drop(QStringLiteral("drop"), "Share of answers dropped.", "p", "0");
    const QCommandLineOption corrupt(QStringLiteral("corrupt"), "Share of answers corrupted.", "p", "0");
    const QCommandLineOption delay(QStringLiteral("delay"), "Delay of every answer (ms).", "ms", "0");
    const QCommandLineOption silent(QStringLiteral("silent"), "Answer nothing.");
    const QCommandLineOption ptyLink(QStringLiteral("pty-link"), "Keep a symbolic link to the pseudo-terminal here.", "path");
    const QCommandLineOption ptyBridge(QStringLiteral("pty-bridge"),
                                       "Windows: the Linux program that holds the pseudo-terminal under Wine.", "path");
    const QCommandLineOption journal(QStringLiteral("journal"), "Append a line per request to this file.", "file");
    const QCommandLineOption seed(QStringLiteral("seed"), "Seed of the fault generator.", "n", "1");
    const QCommandLineOption journalBytes(QStringLiteral("journal-bytes"),
                                          "Journal the bytes received too: each request's frame (frame=<hex>), and "
                                          "a line for every other gateway line (line=<hex>).");
    const QCommandLineOption pace(QStringLiteral("pace"),
                                  "Answer at the line's speed: byte by byte on the pseudo-terminal, the gateway's "
                                  "answer after the frames' line time.");
    p.addOptions({host, port, pty, module, address, redirector, probes, speed, wood, jobs, drop, corrupt, delay,
                  silent, journal, seed, ptyLink, ptyBridge, pace, journalBytes});
    p.process(app);

    tev::sim::ModuleOptions mo;
    mo.rf = p.value(module).compare(QLatin1String("08")) != 0;
    mo.unit = uint8_t(p.value(address).toUInt(nullptr, 0));
    mo.redirector = uint8_t(p.value(redirector).toUInt(nullptr, 0));
    mo.probes = p.value(probes).toInt();
    mo.speed = p.value(speed).toDouble();
    mo.woodType = p.value(wood).toInt();
    mo.jobSeconds = p.value(jobs).toInt();
    QElapsedTimer since;
    since.start();
    const qint64 epoch = QDateTime::currentMSecsSinceEpoch();
    Module m(mo, [epoch, &since] { return epoch + since.elapsed(); });

    Faults f;
    f.drop = p.value(drop).toDouble();
    f.corrupt = p.value(corrupt).toDouble();
    f.delayMs = p.value(delay).toInt();
    f.silent = p.isSet(silent);
    Simulator sim(m, f, p.value(seed).toUInt(), p.isSet(pace));
    if (p.isSet(journal) && !sim.openJournal(p.value(journal), p.isSet(journalBytes))) {
        std::fprintf(stderr, "tevrf-sim: cannot open the journal %s\n", qPrintable(p.value(journal)));
        return 2;
    }
    const int portNo = p.value(port).toInt();
    if (portNo >= 0 && !sim.listen(p.value(host), quint16(portNo))) {
        std::fprintf(stderr, "tevrf-sim: cannot listen on %s:%d\n", qPrintable(p.value(host)), portNo);
        return 2;
    }
    if (p.isSet(ptyLink))
        sim.setPtyLink(p.value(ptyLink));
    sim.setPtyBridge(p.value(ptyBridge));
    if (p.isSet(pty) && !sim.openPty()) {
        std::fprintf(stderr, "tevrf-sim: cannot open a pseudo-terminal\n");
        return 2;
    }
    sim.watchStdin();
    return app.exec();
}
