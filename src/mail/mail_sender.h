#pragma once

#include "mail/mail_report.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tev {

// Sends mails over SMTP with STARTTLS, one after the other, on a thread of its own, so a slow or
// dead server never holds up the window. The login only ever goes over TLS: a server without
// STARTTLS gets no mail. The server certificate must be valid for the host and chain to the
// system's roots (or to the installation's extra CA file).
class MailSender : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutS = 15;
    static constexpr int kTotalTimeoutS = 60;

    explicit MailSender(QObject* parent = nullptr);
    ~MailSender() override;

    void SendMail(const TSMail& mail);
    // Waits until every queued mail was handled (tests and the exit).
    void waitIdle();
    // One mail, on the calling thread; empty on success, else the reason.
    static QString sendNow(const TSMail& mail, const QString& caFile);

signals:
    void mailFailed(const QString& to, const QString& reason);
    void mailSent(const QString& to);

private:
    void run();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TSMail> queue_;
    bool busy_ = false;
    bool stop_ = false;
};

} // namespace tev
