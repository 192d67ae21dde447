/*
 * Counts timer ticks up to a periodic check, which reads the account and recipients afresh and
 * passes each due report to the source's send function. ReportSent carries the outcome of one
 * check to the next, so a report due in two successive minutes goes out once.
 */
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
    const int hour = now.time().hour();
    const int minute = now.time().minute();
    bool sent = false;
    for (const TMailUser& u : users) {
        if (!u.Enable || !u.EPeriodic)
            continue;
        if (hour != u.EPTime || (minute != 2 && minute != 3) || ReportSent)
            continue;
        // The dialog's rule, for an address that reached the file some other way.
        if (!IsValidMail(u.Mail) || !IsValidMail(host.MailUser)) {
            if (src_.log)
                src_.log(QStringLiteral("Mail: adresa \"%1\" nije korektna, izveštaj nije poslat")
                             .arg(PrintableText(IsValidMail(u.Mail) ? host.MailUser : u.Mail)));
            continue;
        }
        mail.To = u.Mail;
        BuildReport(mail, src_.regData(), *src_.readings, now);
        if (extraLines_)
            mail.Body << extraLines_();
        mail.Attachments = attach_ ? attach_(u, now) : QList<TAttachment>{};
        src_.send(mail);
        sent = true;
    }
    // Set after the loop, so recipients sharing an hour are all served in one check. If the check
    // in minute 2 sends, the one in minute 3 skips them and clears the flag; the early returns
    // above leave it as it was.
    ReportSent = sent;
}

} // namespace tev
