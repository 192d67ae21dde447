#include "gateway_transport.h"

#include "link/gateway_protocol.h"
#include "link/visible_text.h"

#include <limits>
#include <utility>

namespace tev {

QString GatewayTransport::description(const TCommSetup& setup) const { return VisibleText(setup.TCPHost); }

bool GatewayTransport::exchange(const QByteArray& request, QByteArray& answer, int waitMs, QString& error) {
    // Input left from an earlier request would otherwise be read as the answer to this one.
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

TransportStep GatewayTransport::open(const TCommSetup& setup, const QString& user) {
    bool portOk = false;
    const int port = setup.TCPPort.trimmed().toInt(&portOk);
    // Said as it stands in the settings: "abc" used to be tried, and reported, as port 0.
    if (!portOk || port < 1 || port > 65535)
        return {StatusTcpFailure, VisibleText(setup.TCPHost) + QLatin1Char(':') + VisibleText(setup.TCPPort) +
                                      QStringLiteral(" - invalid port \"") + VisibleText(setup.TCPPort) +
                                      QStringLiteral("\" (a number 1..65535)")};
    if (!client_.connectTo(setup.TCPHost, port, kConnectTimeoutMs))
        return {StatusTcpFailure, VisibleText(setup.TCPHost) + QLatin1Char(':') + VisibleText(setup.TCPPort) +
                                      QStringLiteral(" - ") + client_.error()};
    QByteArray answer;
    QString error;
    const QByteArray name = user.toLatin1();
    if (!exchange("USER=" + name, answer, kLineTimeoutMs, error))
        return {StatusTcpFailure, error};
    const QByteArray v = KeyValue(answer, "USER=");
    // A refused name leaves the connection for the caller's close step.
    if (v != name)
        return {StatusTcpFailure, user + QStringLiteral("<>") + VisibleText(v)};
    return {StatusOk, VisibleText(setup.TCPHost) + QLatin1Char(':') + QString::number(port) + QStringLiteral(" - ") + user};
}

std::optional<int> GatewayTransport::close() {
    // No value means there was nothing to close, which the link tells apart from a successful
    // close.
    if (!client_.isConnected())
        return std::nullopt;
    client_.disconnect();
    return StatusOk;
}

// Sends the line parameters and writes the gateway's answers back into `setup`, so the caller's
// settings change even when a later key turns out to be missing.
TransportStep GatewayTransport::setUp(TCommSetup& setup) {
    const QByteArray request = "BAUD=" + setup.Baud.toLatin1() + " PARITY=" + setup.Parity.toLatin1() +
                               " DATAB=" + setup.DataBits.toLatin1() + " STOPB=" + setup.StopBits.toLatin1() +
                               " RET=" + QByteArray::number(setup.Retrying);
    QByteArray answer;
    QString error;
    if (!exchange(request, answer, kLineTimeoutMs, error))
        return {StatusTcpFailure, {}};
    TransportStep step;
    // The gateway confirms or overrides each line parameter and the retry count.
    const std::pair<const char*, QString*> keys[] = {{"BAUD=", &setup.Baud},
                                                     {"PARITY=", &setup.Parity},
                                                     {"DATAB=", &setup.DataBits},
                                                     {"STOPB=", &setup.StopBits}};
    for (const auto& [key, field] : keys) {
        const QByteArray v = KeyValue(answer, key);
        // A missing key fails the step, but the loop goes on and still takes over the other
        // values.
        if (v.isEmpty())
            step.status = StatusPortFailure;
        else
            *field = QString::fromLatin1(v);
    }
    bool numeric = false;
    const int ret = QString::fromLatin1(KeyValue(answer, "RET=")).toInt(&numeric);
    // RET=300 is numeric but above 255, so it leaves the status alone and only adds a text;
    // RET=abc or a missing RET fails the step.
    if (numeric && ret >= 0 && ret <= std::numeric_limits<uint8_t>::max()) {
        setup.Retrying = static_cast<uint8_t>(ret);
    } else if (numeric) {
        // A count the setting cannot hold is not cut to its width: ours stays.
        step.text = QStringLiteral("RET=%1 van opsega 0..255, ostaje %2").arg(ret).arg(setup.Retrying);
    } else {
        step.status = StatusPortFailure;
    }
    return step;
}

TransportStep GatewayTransport::setTimeouts(int receiveMs, int transmitMs, const TCommSetup& /*setup*/) {
    QByteArray answer;
    QString error;
    if (!exchange("TOUT=" + QByteArray::number(receiveMs) + " TOUTT=" + QByteArray::number(transmitMs), answer,
                  kLineTimeoutMs, error))
        return {StatusTcpFailure, error};
    bool okR = false, okT = false;
    // The equals sign keeps the two keys apart: "TOUT=" does not occur inside "TOUTT=", so the
    // order of the words in the answer does not matter.
    const int ar = QString::fromLatin1(KeyValue(answer, "TOUT=")).toInt(&okR);
    const int at = QString::fromLatin1(KeyValue(answer, "TOUTT=")).toInt(&okT);
    if (!(okR && okT && uint16_t(ar) == uint16_t(receiveMs) && uint16_t(at) == uint16_t(transmitMs)))
        return {StatusPortFailure, {}};
    // Stored only once confirmed, so after a refusal the waits still rest on the values the
    // gateway last accepted.
    receiveMs_ = receiveMs;
    transmitMs_ = transmitMs;
    return {};
}

int GatewayTransport::answerWaitMs(const TCommSetup& setup) const {
    // The gateway makes up to RET attempts, each bounded by the time-outs it was given.
    return kAnswerMarginMs + (std::max<int>(setup.Retrying, 1) + 1) * (receiveMs_ + transmitMs_);
}

int GatewayTransport::send(const QByteArray& frame, const TCommSetup& /*setup*/) {
    client_.discardInput();
    // The blank after "END" belongs to the frame's format; FieldValue skips the same four
    // characters when it reads an answer.
    return client_.writeLine("BODY=" + frame + "END ", kLineTimeoutMs) ? StatusOk : StatusTcpFailure;
}

// On a read error or a time-out `text` is left as it was; after a parsed line it holds the frame,
// or is empty when the status is not 0.
int GatewayTransport::receive(QByteArray& text, const TCommSetup& setup) {
    QByteArray line;
    const auto rc = client_.readLine(line, answerWaitMs(setup));
    if (rc == TcpLineClient::ReadStatus::Error)
        return StatusTcpFailure;
    if (rc == TcpLineClient::ReadStatus::Timeout) {
        // A gateway that stopped answering: drop the connection so its late answer cannot be
        // taken for the next request; the next operations fail until the link is opened again.
        client_.disconnect();
        return StatusNoAnswer;
    }
    const GatewayAnswer a = ParseGatewayAnswer(line);
    text = a.frame;
    return a.status;
}

} // namespace tev
