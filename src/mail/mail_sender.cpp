/*
 * Sends mail over SMTP on one background thread, so that callers only queue it. SendMail adds a
 * message and wakes the worker; run takes messages in order, lets sendNow deliver each through
 * libcurl, and posts the outcome as a signal to the thread this object lives in. The queue and the
 * busy and stop flags are shared under mutex_, which is not held during a delivery.
 */
#include "mail_sender.h"

#include "app/clock.h"
#include "settings/installation.h"

#include <QMetaObject>

#include <curl/curl.h>

#include <chrono>

namespace tev {

namespace {

struct Upload {
    QByteArray data;
    qsizetype pos = 0;
};

// libcurl calls this until it returns 0, which ends the message. With 1000 bytes and room for 400,
// the calls return 400, 400, 200 and 0.
size_t readMessage(char* buffer, size_t size, size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    const qsizetype n = std::min<qsizetype>(qsizetype(size * count), u->data.size() - u->pos);
    memcpy(buffer, u->data.constData() + u->pos, size_t(n));
    u->pos += n;
    return size_t(n);
}

struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlInit() { curl_global_cleanup(); }
};

} // namespace

MailSender::MailSender(QObject* parent) : QObject(parent) {
    // Set up once, on the first construction and before that worker thread starts, since libcurl
    // needs its global state first.
    static CurlInit init;
    thread_ = std::thread([this] { run(); });
}

MailSender::~MailSender() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // The worker leaves only when the queue is empty, so this can wait for the delivery of every
    // message still queued.
    thread_.join();
}

void MailSender::SendMail(const TSMail& mail) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(mail);
    }
    wake_.notify_all();
}

void MailSender::waitIdle() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // busy_ stands for the message already taken off the queue but still being sent.
            // Outcome signals may still be undelivered when this returns.
            if (queue_.empty() && !busy_)
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void MailSender::run() {
    for (;;) {
        TSMail mail;
        {
            std::unique_lock lock(mutex_);
            // The condition is tested before sleeping, so mail queued earlier is not missed.
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_ && queue_.empty())
                return;
            mail = queue_.front();
            queue_.pop_front();
            // Set under the same lock as the removal, so waitIdle cannot find the queue empty and
            // the worker idle in between.
            busy_ = true;
        }
        const QString reason = sendNow(mail, Installation::current().mailCaFile);
        const QString to = mail.To.trimmed();
        if (reason.isEmpty())
            QMetaObject::invokeMethod(this, [this, to] { emit mailSent(to); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(this, [this, to, reason] { emit mailFailed(to, reason); }, Qt::QueuedConnection);
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}

QString MailSender::sendNow(const TSMail& mail, const QString& caFile) {
    bool portOk = false;
    const int port = mail.Port.trimmed().toInt(&portOk);
    if (!portOk || port <= 0 || port > 65535)
        return QStringLiteral("port \"%1\" is not a number").arg(mail.Port);
    CURL* curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("no SMTP client");
    const QByteArray url = "smtp://" + mail.Host.trimmed().toUtf8() + ":" + QByteArray::number(port);
    const QByteArray from = "<" + mail.From.trimmed().toUtf8() + ">";
    const QByteArray to = "<" + mail.To.trimmed().toUtf8() + ">";
    const QByteArray user = mail.User.trimmed().toUtf8();
    // Not trimmed like the user name, as spaces can belong to a password.
    const QByteArray pass = mail.Pass.toUtf8();
    const QByteArray ca = caFile.toLocal8Bit();
    Upload upload{ComposeMessage(mail, Clock::instance().now()), 0};
    curl_slist* rcpt = curl_slist_append(nullptr, to.constData());
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a file, libcurl keeps its default certificate store.
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readMessage);
    // libcurl keeps only pointers to upload, rcpt and error, so they must live until
    // curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(kConnectTimeoutS));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(kTotalTimeoutS));
    // Keeps libcurl from using signals for time-outs, which do not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        return QString();
    // The buffer stays empty when libcurl has no detail, and the general text for the code is used
    // instead.
    return QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc));
}

} // namespace tev
