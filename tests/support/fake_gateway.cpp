/*
 * Serves one client at a time on a loopback TCP port from a background thread, cuts what arrives
 * into CR LF lines and lets the handler decide what goes back for each. The port is known and
 * listening before the thread starts, so a client may connect as soon as the constructor returns.
 * The thread alone touches the client socket and its buffer; the received lines are shared with
 * the test under the mutex. The destructor wakes the thread through a pipe and joins it before
 * closing what it polls.
 */
#include "fake_gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tev::test {

FakeGateway::FakeGateway(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The port was left at zero for bind, so the system picked a free one; only the socket can
    // tell which.
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0)
        wakeFd_[0] = wakeFd_[1] = -1;
    thread_ = std::thread([this] { run(); });
}

FakeGateway::~FakeGateway() {
    char c = 'q';
    (void)!::write(wakeFd_[1], &c, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
}

QByteArrayList FakeGateway::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

FakeGateway::Reply FakeGateway::standard(const QByteArray& line, const QByteArray& frame) {
    if (line.startsWith("USER="))
        return {Reply::Line, line + " OK"};
    if (line.startsWith("BAUD="))
        return {Reply::Line, line};
    if (line.startsWith("TOUT="))
        return {Reply::Line, line};
    // The last character of the line gives way to the answer: "BODY=abc " with the frame "xyz"
    // becomes "BODY=abc ANSWER=xyzEND ".
    if (line.startsWith("BODY="))
        return {Reply::Line, line.left(line.size() - 1) + " ANSWER=" + frame + "END "};
    return {Reply::Line, "ERROR=Unknown "};
}

void FakeGateway::run() {
    int client = -1;
    QByteArray buffer;
    for (;;) {
        // While a client is connected the listening socket is not polled, so a second one waits in
        // the backlog.
        pollfd fds[2] = {{wakeFd_[0], POLLIN, 0}, {client >= 0 ? client : listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (!fds[1].revents)
            continue;
        if (client < 0) {
            client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            buffer.clear();
            continue;
        }
        char buf[4096];
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(client);
            client = -1;
            continue;
        }
        buffer.append(buf, n);
        qsizetype end;
        // One read may bring several lines or part of one; an unfinished line stays in the buffer
        // for the next read. After a close the remaining lines go unanswered.
        while (client >= 0 && (end = buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 2);
            {
                std::lock_guard lock(mutex_);
                received_ << line;
            }
            // Called outside the lock, so the handler may itself call received(), which already
            // holds this line.
            const Reply r = handler_(line);
            if (r.kind == Reply::Drop) {
                ::close(client);
                client = -1;
            } else if (r.kind == Reply::Line) {
                const QByteArray out = r.bytes + "\r\n";
                (void)!::send(client, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
            } else if (r.kind == Reply::Raw || r.kind == Reply::Broken) {
                (void)!::send(client, r.bytes.constData(), size_t(r.bytes.size()), MSG_NOSIGNAL);
                if (r.kind == Reply::Broken) {
                    ::close(client);
                    client = -1;
                }
            }
        }
    }
    if (client >= 0)
        ::close(client);
}

} // namespace tev::test
