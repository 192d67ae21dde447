#include "mail_sender.h"

#include "base/clock.h"
#include "base/base64.h"
#include "base/ini_file.h"
#include "base/installation.h"

#include <QFile>
#include <QMetaObject>

#include <curl/curl.h>

#include <chrono>

namespace tev {

namespace {

struct Upload {
    QByteArray data;
    qsizetype pos = 0;
};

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
    const auto* abort = static_cast<const std::atomic<bool>*>(user);
    return abort && abort->load() ? 1 : 0;
}

// The outbox: one section "Mail_<n>" per mail with its recipient, subject and body; subject and body
// as Base64 of their UTF-8 text, so blanks and tabs come back exactly. The account is not kept:
// the next start sends with the account it has then, and no password is written anywhere.
const QString kTo = QStringLiteral("To");
const QString kSubject = QStringLiteral("Subject");
const QString kBody = QStringLiteral("Body");

QString outboxSection(int n) { return QStringLiteral("Mail_") + QString::number(n); }

struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlInit() { curl_global_cleanup(); }
};

} // namespace

MailSender::MailSender(QObject* parent) : QObject(parent) {
    static CurlInit init;
    thread_ = std::thread([this] { run(); });
}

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
        {
            std::lock_guard lock(mutex_);
            // Cut short by Shutdown(): it stays in current_, to be kept or dropped there.
            if (abort_.load() && !reason.isEmpty())
                return;
            current_.reset();
        }
        const QString to = job.mail.To.trimmed();
        QMetaObject::invokeMethod(
            this,
            [this, to, reason, done = std::move(job.done)] {
                if (reason.isEmpty())
                    emit mailSent(to);
                else
                    emit mailFailed(to, reason);
                if (done)
                    done(reason);
            },
            Qt::QueuedConnection);
    }
}

QStringList MailSender::Shutdown() {
    if (shutDown_)
        return {};
    shutDown_ = true;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        abort_ = true;
    }
    wake_.notify_all();
    thread_.join();

    std::deque<Job> unsent = std::move(queue_);
    if (current_)
        unsent.push_front(std::move(*current_));
    current_.reset();
    queue_.clear();

    QStringList lines;
    std::vector<const Job*> kept;
    for (const Job& job : unsent) {
        if (job.atExit == AtExit::Keep && !outbox_.isEmpty())
            kept.push_back(&job);
        else
            lines << QStringLiteral("Mail: meil za ") + job.mail.To.trimmed() +
                         QStringLiteral(" nije poslat (kraj programa)");
    }
    if (kept.empty())
        return lines;
    IniFile box(outbox_);
    QString error;
    bool ok = box.load(&error);
    if (ok) {
        int n = 1;
        while (box.sectionExists(outboxSection(n)))
            ++n;
        for (const Job* job : kept) {
            const QString sec = outboxSection(n++);
            box.writeString(sec, kTo, job->mail.To.trimmed());
            box.writeString(sec, kSubject, EncodeBase64(job->mail.Subject.toUtf8()));
            box.writeString(sec, kBody, EncodeBase64(job->mail.Body.join(QLatin1Char('\n')).toUtf8()));
        }
        ok = box.save(&error);
    }
    for (const Job* job : kept)
        lines << (ok ? QStringLiteral("Mail: meil za ") + job->mail.To.trimmed() +
                           QStringLiteral(" nije poslat, šalje se pri sledećem startu")
                     : QStringLiteral("Mail: meil za ") + job->mail.To.trimmed() + QStringLiteral(" izgubljen - ") +
                           error);
    return lines;
}

QStringList MailSender::SendOutbox(const TMailHost& host) {
    if (outbox_.isEmpty() || !QFile::exists(outbox_))
        return {};
    IniFile box(outbox_);
    QString error;
    if (!box.load(&error))
        return {QStringLiteral("Mail: ") + outbox_ + QStringLiteral(" - ") + error};
    QStringList lines;
    for (int n = 1; box.sectionExists(outboxSection(n)); ++n) {
        const QString sec = outboxSection(n);
        TSMail mail{host.MailUser, box.readString(sec, kTo, QString()),
                    QString::fromUtf8(DecodeBase64(box.readString(sec, kSubject, QString()))),
                    QString::fromUtf8(DecodeBase64(box.readString(sec, kBody, QString()))).split(QLatin1Char('\n')),
                    host.MailHost, host.MailPort, host.MailUser, host.MailPass};
        lines << QStringLiteral("Mail: meil za ") + mail.To + QStringLiteral(" iz prethodnog rada ponovo se šalje");
        SendMail(mail);
    }
    // The mails are in the queue now; an exit before they go out writes them back.
    QFile::remove(outbox_);
    return lines;
}

QString MailSender::sendNow(const TSMail& mail, const QString& caFile, const std::atomic<bool>* abort) {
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
    Upload upload{ComposeMessage(mail, Clock::instance().now()), 0};
    curl_slist* rcpt = curl_slist_append(nullptr, to.constData());
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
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
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        return QString();
    return QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc));
}

} // namespace tev
