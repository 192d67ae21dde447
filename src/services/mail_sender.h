#pragma once

#include "base/queued_calls.h"
#include "services/mail_report.h"
#include "services/report_outbox.h"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tev {

// Ends a transfer from another thread within about a second: the flag curl's progress check reads,
// and the connection's socket shut down, for the phases in which curl waits for the server without
// asking (the answer to the message's end, for one). The sockets are curl's, opened and closed
// through this, so a number it no longer owns is never touched.
class MailAbort {
public:
    bool isSet() const { return set_.load(); }
    void trigger();
    // curl's socket calls.
    int open(int family, int type, int protocol);
    void close(int fd);

private:
    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::vector<int> open_;
};

// Sends mails over SMTP with STARTTLS, one after the other, on a thread of its own, so a slow or
// dead server never holds up the window. The login only ever goes over TLS: a server without
// STARTTLS gets no mail. The server certificate must be valid for the host and chain to the
// system's roots (or to the installation's extra CA file).
//
// At the end of the program a hanging server must not keep the process alive: Shutdown() aborts
// the transfer in progress and keeps the reports not yet sent, attachments and all, in the outbox
// (ReportOutbox), which the next start hands back with SendOutbox(). A mail from the outbox
// leaves it when it has been handled, so an exit before that keeps it for the start after.
class MailSender : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutS = 15;
    static constexpr int kTotalTimeoutS = 60;

    // Whether a mail still unsent at the end of the program waits in the outbox for the next start
    // (the reports) or is dropped with a log line (a test mail belongs to the dialog it came from).
    enum class AtExit { Keep, Drop };
    // Called on the owner's thread with the result: empty when sent, else the reason.
    using Done = std::function<void(const QString& reason)>;

    explicit MailSender(QObject* parent = nullptr);
    ~MailSender() override;

    void SendMail(const TSMail& mail, AtExit atExit = AtExit::Keep, Done done = {});
    // Waits until every queued mail was handled (tests).
    void waitIdle();

    // The file that keeps unsent reports across an exit (its attachments in the folder beside it).
    void setOutbox(const QString& path);
    // Queues the mails the last run left in the outbox, with the account given; each leaves the
    // outbox once it has been handled. Returns the lines to log.
    QStringList SendOutbox(const TMailHost& host);
    // Ends the sending for good, within about a second: the transfer in progress is aborted, and
    // every mail not yet sent goes to the outbox or is dropped. Returns the lines to log, one per
    // mail. Later calls do nothing.
    QStringList Shutdown();

    // One mail, on the calling thread; empty on success, else the reason. `abort` triggered while
    // it runs ends the transfer within about a second.
    static QString sendNow(const TSMail& mail, const QString& caFile, MailAbort* abort = nullptr);

signals:
    void mailFailed(const QString& to, const QString& reason);
    void mailSent(const QString& to);

private:
    struct Job {
        TSMail mail;
        AtExit atExit = AtExit::Keep;
        Done done;
        QString kept;  // the outbox's id of a mail that came from there
    };
    void run();

    QueuedCalls calls_{this};  // the sending thread's results, to the owner's thread
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    // The mail on the wire, and whether it was cut short by Shutdown().
    std::optional<Job> current_;
    MailAbort abort_;
    bool stop_ = false;
    bool shutDown_ = false;
    // The sending thread takes a handled mail out of it while the owner may be adding.
    std::mutex outboxMutex_;
    std::unique_ptr<ReportOutbox> outbox_;
};

} // namespace tev
