#include "mail_schedule.h"

#include "base/clock.h"
#include "base/settings_store.h"

namespace tev {

void MailSchedule::TimerMailTimer() {
    // Ten ticks make one step and six steps one check, so check() runs on ticks 60, 120 and so on.
    if (MailTick++ < 9)
        return;
    MailTick = 0;
    if (++MailMinute <= 5)
        return;
    MailMinute = 0;
    check();
}

void MailSchedule::check() {
    TMailHost host;
    ReadMailHost(src_.sharedFile(), host);
    if (!MailPortNumber(host.MailPort)) {
        // No check at all rather than a mail that cannot go anywhere; the flag stays.
        if (src_.log)
            src_.log(QStringLiteral("Mail: port \"%1\" nije broj").arg(host.MailPort));
        return;
    }
    TSMail mail{host.MailUser, QString(), QString(), {}, host.MailHost, host.MailPort, host.MailUser, host.MailPass};
    if (!src_.connected())
        return;
    TMailUsers users;
    ReadMailUsers(src_.sharedFile(), users);
    const QDateTime now = Clock::instance().now();
    const QDate today = now.date();
    const int hour = now.time().hour();
    const int minute = now.time().minute();
    const bool senderOk = IsValidMail(host.MailUser);
    bool sent = false;
    for (size_t n = 0; n < users.size(); ++n) {
        const TMailUser& u = users[n];
        if (!u.Enable || !u.EPeriodic)
            continue;
        // A report kept waiting for the sender address goes at the first check that has one.
        const bool waiting = waitingDay_[n] == today;
        const bool due = hour == ReportHour(today, u.EPTime) && (minute == 2 || minute == 3) && !ReportSent;
        if ((!due && !waiting) || lastReportDay_[n] == today)
            continue;
        if (!IsValidMail(u.Mail)) {
            // The recipient's own address: a refusal, said once for the day.
            lastReportDay_[n] = today;
            if (src_.log)
                src_.log(QStringLiteral("Mail: adresa \"%1\" nije korektna, izveštaj nije poslat").arg(PrintableText(u.Mail)));
            continue;
        }
        if (!senderOk) {
            // The account's own setting: the report waits until the sender address is set.
            waitingDay_[n] = today;
            if (src_.log && senderSaidDay_ != today)
                src_.log(QStringLiteral("Mail: adresa pošiljaoca \"%1\" nije korektna, izveštaj čeka dok se ne podesi")
                             .arg(PrintableText(host.MailUser)));
            senderSaidDay_ = today;
            continue;
        }
        waitingDay_[n] = QDate();
        lastReportDay_[n] = today;
        mail.To = u.Mail;
        BuildReport(mail, src_.regData(), *src_.readings, now);
        if (extraLines_)
            mail.Body << extraLines_();
        mail.Attachments = attach_ ? attach_(u, now) : QList<TAttachment>{};
        src_.send(mail);
        sent = true;
    }
    ReportSent = sent;
}

int MailSchedule::ReportHour(const QDate& date, int hour) {
    for (int h = hour; h < 24; ++h) {
        const QDateTime t(date, QTime(h, 30));
        if (t.isValid() && t.date() == date && t.time().hour() == h)
            return h;
    }
    return hour;
}

} // namespace tev
