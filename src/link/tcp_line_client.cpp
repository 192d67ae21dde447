#include "tcp_line_client.h"

#include <chrono>

namespace tev {

namespace {

using Steady = std::chrono::steady_clock;

int msUntil(Steady::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

TcpLineClient::~TcpLineClient() { disconnect(); }

void TcpLineClient::fail(const QString& text) {
    error_ = text;
    disconnect();
}

bool TcpLineClient::writeLine(const QByteArray& line, int timeoutMs) {
    if (fd_ < 0) {
        error_ = QStringLiteral("not connected");
        return false;
    }
    const QByteArray data = line + "\r\n";
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    qsizetype done = 0;
    while (done < data.size()) {
        QString error;
        const qsizetype n = sendSome(data.constData() + done, data.size() - done, error);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == kFailed) {
            fail(error);
            return false;
        }
        if (!waitFor(true, msUntil(deadline))) {
            fail(QStringLiteral("send time-out"));
            return false;
        }
    }
    return true;
}

void TcpLineClient::discardInput() {
    buffer_.clear();
    if (fd_ < 0)
        return;
    char buf[4096];
    QString error;
    while (receiveSome(buf, sizeof buf, error) > 0) {
    }
}

TcpLineClient::ReadStatus TcpLineClient::readLine(QByteArray& line, int timeoutMs) {
    line.clear();
    if (fd_ < 0) {
        error_ = QStringLiteral("not connected");
        return ReadStatus::Error;
    }
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const qsizetype end = buffer_.indexOf("\r\n");
        if (end >= 0 && end <= kMaxLine) {
            line = buffer_.left(end);
            buffer_.remove(0, end + 2);
            return ReadStatus::Ok;
        }
        if (buffer_.size() > kMaxLine) {
            fail(QStringLiteral("answer line longer than %1 bytes").arg(kMaxLine));
            return ReadStatus::Error;
        }
        char buf[1024];
        QString error;
        const qsizetype n = receiveSome(buf, sizeof buf, error);
        if (n > 0) {
            buffer_.append(buf, n);
            continue;
        }
        if (n == 0) {
            fail(QStringLiteral("connection closed by the gateway"));
            return ReadStatus::Error;
        }
        if (n == kFailed) {
            fail(error);
            return ReadStatus::Error;
        }
        const int wait = msUntil(deadline);
        if (wait == 0) {
            error_ = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
            return ReadStatus::Timeout;
        }
        waitFor(false, wait);
    }
}

} // namespace tev
