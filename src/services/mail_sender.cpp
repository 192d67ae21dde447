#include "mail_sender.h"

#include "base/clock.h"
#include "base/installation.h"


#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tev {

namespace {

#ifdef Q_OS_WIN
// Windows' socket handles fit the int the abort list keeps.
int openSocketFd(int family, int type, int protocol) {
    const SOCKET s = ::socket(family, type, protocol);
    return s == INVALID_SOCKET ? -1 : int(s);
}
void shutdownSocketFd(int fd) { ::shutdown(SOCKET(fd), SD_BOTH); }
void closeSocketFd(int fd) { ::closesocket(SOCKET(fd)); }
#else
int openSocketFd(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }
void shutdownSocketFd(int fd) { ::shutdown(fd, SHUT_RDWR); }
void closeSocketFd(int fd) { ::close(fd); }
#endif

struct Upload {
    QByteArray data;
    qsizetype pos = 0;
};

// Hands curl the next piece of the message and moves pos on; returning 0 ends the upload. With a
// 65536-byte buffer, 100000 bytes go out as 65536, 34464 and then 0.
size_t readMessage(char* buffer, size_t size, size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const qsizetype n = std::min<qsizetype>(qsizetype(size * count), u->data.size() - u->pos);
    memcpy(buffer, u->data.constData() + u->pos, size_t(n));
    u->pos += n;
    return size_t(n);
}

// Asked by curl about once a second, and more often while bytes move: a non-zero answer ends the
// transfer at once.
int abortCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const MailAbort*>(user);
    return abort && abort->isSet() ? 1 : 0;
}

curl_socket_t openSocket(void* user, curlsocktype, curl_sockaddr* address) {
    const int fd = static_cast<MailAbort*>(user)->open(address->family, address->socktype, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int closeSocket(void* user, curl_socket_t fd) {
    static_cast<MailAbort*>(user)->close(fd);
    return 0;
}

struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlInit() { curl_global_cleanup(); }
};

} // namespace

void MailAbort::trigger() {
    set_ = true;
    std::lock_guard lock(mutex_);
    for (int fd : open_)
        shutdownSocketFd(fd);
}

int MailAbort::open(int family, int type, int protocol) {
    std::lock_guard lock(mutex_);
    if (set_.load())
        return -1;
    const int fd = openSocketFd(family, type, protocol);
    if (fd >= 0)
        open_.push_back(fd);
    return fd;
}

void MailAbort::close(int fd) {
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    closeSocketFd(fd);
}

MailSender::MailSender(QObject* parent) : QObject(parent) {
    static CurlInit init;
    // Started in the body because thread_ is declared first: from the initializer list it would
    // run before the mutex and queue exist.
    thread_ = std::thread([this] { run(); });
}

// A std::thread still joinable when destroyed ends the program, so the join must happen here if
// the owner has not called Shutdown() for its log lines.
MailSender::~MailSender() { Shutdown(); }

void MailSender::SendMail(const TSMail& mail, AtExit atExit, Done done) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Job{mail, atExit, std::move(done)});
    }
    wake_.notify_all();
}

void MailSender::waitIdle() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // The worker pops a job and fills current_ under one lock, so no mail can be missed
            // between the two. The result signals are posted later and may still be pending on
            // return.
            if (queue_.empty() && !current_)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void MailSender::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            job = queue_.front();
            queue_.pop_front();
            current_ = job;
        }
        const QString reason = sendNow(job.mail, Installation::current().mailCaFile, &abort_);
        // Cut short by Shutdown(): it stays in current_, to be kept or dropped there.
        const bool cutOff = abort_.isSet() && !reason.isEmpty();
        if (!cutOff && !job.kept.isEmpty()) {
            std::lock_guard lock(outboxMutex_);
            if (outbox_)
                outbox_->remove(job.kept);
        }
        {
            std::lock_guard lock(mutex_);
            if (cutOff)
                return;
            current_.reset();
        }
        const QString to = job.mail.To.trimmed();
        calls_.post([this, to, reason, done = std::move(job.done)] {
            if (reason.isEmpty())
                emit mailSent(to);
            else
                emit mailFailed(to, reason);
            if (done)
                done(reason);
        });
    }
}

QStringList MailSender::Shutdown() {
    if (shutDown_)
        return {};
    shutDown_ = true;
    {
        // Both under mutex_, so the worker cannot take a job between them: one already taken is
        // aborted, and no further one starts.
        std::lock_guard lock(mutex_);
        stop_ = true;
        abort_.trigger();
    }
    wake_.notify_all();
    thread_.join();

    // After the join the worker is gone, so queue_ and current_ need no lock. The interrupted mail
    // goes back to the front to keep the order.
    std::deque<Job> unsent = std::move(queue_);
    if (current_)
        unsent.push_front(std::move(*current_));
    current_.reset();
    queue_.clear();

    QStringList lines;
    QList<TSMail> kept;
    std::lock_guard lock(outboxMutex_);
    for (const Job& job : unsent) {
        // A mail that came from the outbox and is still in it is only logged; adding it again
        // would send it twice at the next start.
        if (!job.kept.isEmpty() && outbox_ && outbox_->contains(job.kept))
            lines << QStringLiteral("Mail: meil za ") + job.mail.To.trimmed() +
                         QStringLiteral(" nije poslat, šalje se pri sledećem startu");
        else if (job.atExit == AtExit::Keep && outbox_ && job.kept.isEmpty())
            kept << job.mail;
        else
            lines << QStringLiteral("Mail: meil za ") + job.mail.To.trimmed() +
                         QStringLiteral(" nije poslat (kraj programa)");
    }
    if (!kept.isEmpty())
        lines << outbox_->add(kept);
    return lines;
}

void MailSender::setOutbox(const QString& path) {
    std::lock_guard lock(outboxMutex_);
    outbox_ = std::make_unique<ReportOutbox>(path);
}

QStringList MailSender::SendOutbox(const TMailHost& host) {
    QStringList lines;
    QList<ReportOutbox::Kept> mails;
    {
        std::lock_guard lock(outboxMutex_);
        if (!outbox_)
            return {};
        lines << outbox_->load();
        mails = outbox_->mails(&lines);
    }
    for (ReportOutbox::Kept& k : mails) {
        TSMail& mail = k.mail;
        // The account is filled in from the current settings, so a changed server or password
        // applies to old mails too.
        mail.From = mail.User = host.MailUser;
        mail.Host = host.MailHost;
        mail.Port = host.MailPort;
        mail.Pass = host.MailPass;
        lines << QStringLiteral("Mail: meil za ") + mail.To + QStringLiteral(" iz prethodnog rada ponovo se šalje");
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(Job{mail, AtExit::Keep, {}, k.id});
        }
        wake_.notify_all();
    }
    return lines;
}

QString MailSender::sendNow(const TSMail& mail, const QString& caFile, MailAbort* abort) {
    const std::optional<int> port = MailPortNumber(mail.Port);
    if (!port)
        return QStringLiteral("port \"%1\" is not a number").arg(mail.Port);
    // The same rule as the dialog's, for every address that reaches the envelope.
    for (const QString& a : {mail.From.trimmed(), mail.To.trimmed()})
        if (!IsValidMail(a))
            return QStringLiteral("address \"%1\" is not valid").arg(PrintableText(a));
    CURL* curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("no SMTP client");
    const QByteArray url = "smtp://" + mail.Host.trimmed().toUtf8() + ":" + QByteArray::number(*port);
    const QByteArray from = "<" + mail.From.trimmed().toUtf8() + ">";
    const QByteArray to = "<" + mail.To.trimmed().toUtf8() + ">";
    const QByteArray user = mail.User.trimmed().toUtf8();
    const QByteArray pass = mail.Pass.toUtf8();
    const QByteArray ca = caFile.toLocal8Bit();
    // Composed at the moment of sending, so the Date header shows that time and not when the mail
    // was queued.
    Upload upload{ComposeMessage(mail, Clock::instance().now()), 0};
    // curl copies the string options but not this list, the upload or the error buffer; they must
    // last until the transfer is over.
    curl_slist* rcpt = curl_slist_append(nullptr, to.constData());
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // Makes TLS a condition: curl gives up before the login if the server does not offer it.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(kConnectTimeoutS));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(kTotalTimeoutS));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // curl calls the progress function, and with it abortCheck, only when this is 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort);
    // A server that takes the message and never answers is given no longer than the whole transfer.
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(kTotalTimeoutS));
    // The socket callbacks use the pointer without a null test, so they are installed only when
    // there is one.
    if (abort) {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, abort);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
        curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, abort);
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    // Cleanup closes the connection through closeSocket, so the MailAbort must still exist here.
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        return QString();
    // The buffer was zeroed at the start, so an empty one means curl wrote no detail and the
    // general text for the code is used.
    return QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc));
}

} // namespace tev
