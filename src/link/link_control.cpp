#include "link_control.h"

#include "link/gateway_protocol.h"
#include "link/link_status.h"
#include "link/visible_text.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace tev {

namespace {

constexpr int kLineTimeoutMs = 3000;

int roundHalfEven16(double v) {
    const double r = std::nearbyint(v);  // the default rounding mode: to nearest, halves to even
    return int(std::clamp(r, 0.0, 65535.0));
}

} // namespace

uint8_t Link::EffectiveRetries() const { return isSerial() ? setup_.Retrying : 1; }

bool Link::gatewayExchange(const QByteArray& request, QByteArray& answer, int waitMs, QString& error) {
    client_.discardInput();
    if (!client_.writeLine(request, kLineTimeoutMs)) {
        error = client_.error();
        return false;
    }
    const auto rc = client_.readLine(answer, waitMs);
    if (rc == TcpLineClient::ReadStatus::Ok)
        return true;
    error = client_.error();
    if (rc == TcpLineClient::ReadStatus::Timeout)
        client_.disconnect();
    return false;
}

bool Link::LinkOpen() {
    const Use use(*this);
    bool ok = false;
    if (isSerial()) {
        if (serial_.PortOpen(setup_.COMPort, SerialPort::kChunk)) {
            state_.Message = QStringLiteral("Open: ") + VisibleText(setup_.COMPort);
            state_.Status = StatusOk;
            ok = true;
        } else {
            state_.Message = QStringLiteral("Error: ") + VisibleText(setup_.COMPort) + QStringLiteral(" - used");
            state_.Status = StatusPortFailure;
        }
    } else {
        bool portOk = false;
        const int port = setup_.TCPPort.trimmed().toInt(&portOk);
        if (!client_.connectTo(setup_.TCPHost, portOk ? port : 0, kConnectTimeoutMs)) {
            state_.Message = QStringLiteral("Error: ") + VisibleText(setup_.TCPHost) + QLatin1Char(':') +
                             VisibleText(setup_.TCPPort) + QStringLiteral(" - ") + client_.error();
            state_.Status = StatusTcpFailure;
        } else {
            QByteArray answer;
            QString error;
            const QByteArray user = state_.GatewayUser.toLatin1();
            if (!gatewayExchange("USER=" + user, answer, kLineTimeoutMs, error)) {
                state_.Message = QStringLiteral("Error: ") + error;
                state_.Status = StatusTcpFailure;
            } else {
                const QByteArray v = KeyValue(answer, "USER=");
                if (v == user) {
                    state_.Message = QStringLiteral("Open: ") + VisibleText(setup_.TCPHost) + QLatin1Char(':') +
                                     QString::number(port) + QStringLiteral(" - ") + state_.GatewayUser;
                    state_.Status = StatusOk;
                    ok = true;
                } else {
                    state_.Message =
                        QStringLiteral("Error: ") + state_.GatewayUser + QStringLiteral("<>") + VisibleText(v);
                    state_.Status = StatusTcpFailure;
                }
            }
        }
    }
    setup_.RetryLeft = EffectiveRetries();
    return ok;
}

bool Link::LinkClose() {
    const Use use(*this);
    if (isSerial()) {
        // A gateway connection left from before a change of link type is not kept either.
        client_.disconnect();
        serial_.PortClose();
        state_.Message = QStringLiteral("Close: ") + VisibleText(setup_.COMPort);
        state_.Status = StatusOk;
        return false;
    }
    serial_.PortClose();
    if (!client_.isConnected())
        return false;
    client_.disconnect();
    state_.Message = QStringLiteral("Close: ") + VisibleText(setup_.TCPHost);
    state_.Status = StatusOk;
    return false;
}

bool Link::LinkSetup() {
    const Use use(*this);
    state_.CharTime = CharTimeMs(BaudValueOf(setup_.Baud), ParityCodeOf(setup_.Parity), StopBitsCodeOf(setup_.StopBits),
                                 DataBitsCodeOf(setup_.DataBits));
    bool ok = false;
    QString detail;
    if (isSerial()) {
        ok = serial_.PortSetup(BaudValueOf(setup_.Baud), ParityCodeOf(setup_.Parity), DataBitsCodeOf(setup_.DataBits),
                               StopBitsCodeOf(setup_.StopBits));
        state_.Status = ok ? StatusOk : StatusPortFailure;
        if (!ok && serial_.isOpen() && BaudValueOf(setup_.Baud) == 0)
            detail = QStringLiteral("baud rate \"%1\" is not a number").arg(VisibleText(setup_.Baud));
        else if (!ok && serial_.isOpen())
            detail = serial_.lastError();
    } else {
        const QByteArray request = "BAUD=" + setup_.Baud.toLatin1() + " PARITY=" + setup_.Parity.toLatin1() +
                                   " DATAB=" + setup_.DataBits.toLatin1() + " STOPB=" + setup_.StopBits.toLatin1() +
                                   " RET=" + QByteArray::number(setup_.Retrying);
        QByteArray answer;
        QString error;
        if (!gatewayExchange(request, answer, kLineTimeoutMs, error)) {
            state_.Status = StatusTcpFailure;
        } else {
            ok = true;
            state_.Status = StatusOk;
            // The gateway confirms or overrides each line parameter and the retry count.
            const std::pair<const char*, QString*> keys[] = {{"BAUD=", &setup_.Baud},
                                                             {"PARITY=", &setup_.Parity},
                                                             {"DATAB=", &setup_.DataBits},
                                                             {"STOPB=", &setup_.StopBits}};
            for (const auto& [key, field] : keys) {
                const QByteArray v = KeyValue(answer, key);
                if (v.isEmpty()) {
                    ok = false;
                    state_.Status = StatusPortFailure;
                } else {
                    *field = QString::fromLatin1(v);
                }
            }
            bool numeric = false;
            const int ret = QString::fromLatin1(KeyValue(answer, "RET=")).toInt(&numeric);
            if (numeric && ret >= 0 && ret <= std::numeric_limits<uint8_t>::max()) {
                setup_.Retrying = static_cast<uint8_t>(ret);
            } else if (numeric) {
                // A count the setting cannot hold is not cut to its width: ours stays.
                detail = QStringLiteral("RET=%1 van opsega 0..255, ostaje %2").arg(ret).arg(setup_.Retrying);
            } else {
                ok = false;
                state_.Status = StatusPortFailure;
            }
        }
    }
    if (ok) {
        // The four texts may be the gateway's own words.
        state_.Message = QStringLiteral("Setup port: ") + VisibleText(setup_.Baud) + QLatin1Char(',') +
                         VisibleText(setup_.DataBits) + QLatin1Char(',') + VisibleText(setup_.Parity) +
                         QLatin1Char(',') + VisibleText(setup_.StopBits) + QLatin1Char(',') +
                         QString::number(setup_.Retrying);
        if (!detail.isEmpty())
            state_.Message += QStringLiteral(" - ") + detail;
    } else {
        state_.Message = QStringLiteral("Error setup port");
        if (!detail.isEmpty())
            state_.Message += QStringLiteral(" - ") + detail;
    }
    return ok;
}

bool Link::LinkTimeouts(int answerChars, int requestChars) {
    const Use use(*this);
    state_.Message.clear();
    if (setup_.TimeOut != 0) {
        answerChars = 0;
        requestChars = 0;
    }
    const int mult = setup_.EnableRedirect ? 3 : 1;
    int r = roundHalfEven16(answerChars * mult * state_.CharTime);
    int t = roundHalfEven16(requestChars * state_.CharTime);
    if (r == 0)
        r = std::min(setup_.TimeOut * mult, 65535);
    if (t == 0)
        t = setup_.TimeOut;
    bool ok = false;
    QString error;
    if (isSerial()) {
        ok = serial_.PortTimeouts(r, t, setup_.RepeatWait);
        state_.Status = ok ? StatusOk : StatusPortFailure;
    } else {
        QByteArray answer;
        if (!gatewayExchange("TOUT=" + QByteArray::number(r) + " TOUTT=" + QByteArray::number(t), answer,
                             kLineTimeoutMs, error)) {
            state_.Status = StatusTcpFailure;
        } else {
            bool okR = false, okT = false;
            const int ar = QString::fromLatin1(KeyValue(answer, "TOUT=")).toInt(&okR);
            const int at = QString::fromLatin1(KeyValue(answer, "TOUTT=")).toInt(&okT);
            ok = okR && okT && uint16_t(ar) == uint16_t(r) && uint16_t(at) == uint16_t(t);
            state_.Status = ok ? StatusOk : StatusPortFailure;
        }
    }
    if (ok) {
        receiveMs_ = r;
        transmitMs_ = t;
        state_.Message = QStringLiteral("TimeOutRec=%1, TimeOutTrans=%2").arg(r).arg(t);
    } else {
        state_.Message = QStringLiteral("Error setup timeout - ") + error;
    }
    return ok;
}

int Link::gatewayAnswerWaitMs() const {
    // The gateway makes up to RET attempts, each bounded by the time-outs it was given.
    return kGatewayMarginMs + (std::max<int>(setup_.Retrying, 1) + 1) * (receiveMs_ + transmitMs_);
}

int Link::LinkSendText(const QByteArray& text) {
    const Use use(*this);
    if (isSerial()) {
        if (sleep_)
            sleep_(setup_.WaitBeforeSend);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(setup_.WaitBeforeSend));
        state_.Status = serial_.PortWrite(text) ? StatusOk : StatusPortFailure;
        return state_.Status;
    }
    client_.discardInput();
    state_.Status = client_.writeLine("BODY=" + text + "END ", kLineTimeoutMs) ? StatusOk : StatusTcpFailure;
    return state_.Status;
}

int Link::LinkReceiveText(QByteArray& text) {
    const Use use(*this);
    text.clear();
    if (isSerial()) {
        if (sleep_)
            sleep_(setup_.WaitBeforeReceive);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(setup_.WaitBeforeReceive));
        const SerialPort::ReadResult r = serial_.PortRead();
        if (r.failed)
            state_.Status = StatusPortFailure;
        else if (r.text.isEmpty())
            state_.Status = StatusNoAnswer;
        else {
            text = r.text;
            state_.Status = StatusOk;
        }
        return state_.Status;
    }
    QByteArray line;
    const auto rc = client_.readLine(line, gatewayAnswerWaitMs());
    if (rc == TcpLineClient::ReadStatus::Error) {
        state_.Status = StatusTcpFailure;
        return state_.Status;
    }
    if (rc == TcpLineClient::ReadStatus::Timeout) {
        // A gateway that stopped answering: drop the connection so its late answer cannot be
        // taken for the next request; the next operations fail until the link is opened again.
        client_.disconnect();
        state_.Status = StatusNoAnswer;
        return state_.Status;
    }
    const GatewayAnswer a = ParseGatewayAnswer(line);
    text = a.frame;
    state_.Status = a.status;
    return state_.Status;
}

} // namespace tev
