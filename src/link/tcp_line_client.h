#pragma once

#include <QByteArray>
#include <QString>

namespace tev {

// A TCP connection that carries CR LF terminated lines of 8-bit text, with a bounded wait for every
// operation. Blocking, without an event loop, so any thread may use it (one at a time).
class TcpLineClient {
public:
    static constexpr int kMaxLine = 4096;

    TcpLineClient() = default;
    ~TcpLineClient();
    TcpLineClient(const TcpLineClient&) = delete;
    TcpLineClient& operator=(const TcpLineClient&) = delete;

    // Tries every address of the host in turn. False with error() set on failure.
    bool connectTo(const QString& host, int port, int timeoutMs);
    void disconnect();
    bool isConnected() const { return fd_ >= 0; }

    // Sends `line` followed by CR LF.
    bool writeLine(const QByteArray& line, int timeoutMs);
    enum class ReadStatus { Ok, Timeout, Error };
    // Reads up to CR LF (removed). A line longer than kMaxLine is refused and the connection closed,
    // as is a connection the peer closed. On a time-out the connection stays as it is.
    ReadStatus readLine(QByteArray& line, int timeoutMs);
    // Drops whatever has arrived and not been read.
    void discardInput();

    QString error() const { return error_; }

private:
    void fail(const QString& text);
    // What the socket system does, one call each (tcp_line_client_<system>.cpp): bytes moved
    // (> 0), 0 for a connection the peer closed (reading), kAgain when nothing can move now, or
    // kFailed with `error` set.
    static constexpr qsizetype kAgain = -1, kFailed = -2;
    qsizetype sendSome(const char* data, qsizetype size, QString& error);
    qsizetype receiveSome(char* data, qsizetype size, QString& error);
    // Waits up to `ms` for the socket to take (writable) or give bytes; false on a time-out.
    bool waitFor(bool writable, int ms);

    int fd_ = -1;
    QByteArray buffer_;
    QString error_;
};

} // namespace tev
