#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tev::test {

// A scripted gateway on 127.0.0.1: each line a client sends goes to `answer`, whose result is sent
// back as one line (CR LF added). Silent keeps silent; Drop closes the connection; Raw sends the
// bytes as they are; Broken sends them and then closes the connection, mid-line.
class FakeGateway {
public:
    struct Reply {
        enum Kind { Line, Silent, Drop, Raw, Broken } kind = Line;
        QByteArray bytes;
    };
    using Handler = std::function<Reply(const QByteArray& line)>;

    explicit FakeGateway(Handler handler);
    ~FakeGateway();

    int port() const { return port_; }
    QByteArrayList received() const;

    // The usual answers: echo USER=, confirm set-up and time-outs, answer frames with `frame`.
    static Reply standard(const QByteArray& line, const QByteArray& frame);

private:
    void run();

    Handler handler_;
    // Descriptors on Linux, sockets on Windows (support/fake_gateway_win.cpp).
#ifdef _WIN32
    using Handle = std::uintptr_t;
#else
    using Handle = int;
#endif
    Handle listenFd_ = Handle(-1);
    int port_ = 0;
    Handle wakeFd_[2] = {Handle(-1), Handle(-1)};  // something arriving at [0] ends the thread
    std::thread thread_;
    mutable std::mutex mutex_;
    QByteArrayList received_;
};

} // namespace tev::test
