#include "alarm_outbox.h"

#include "base/base64.h"
#include "base/ini_file.h"
#include "services/alarm_history.h"

#include <QFile>

#include <optional>

namespace tev {

namespace {

const QString kSent = QStringLiteral("Sent");
QString entrySection(int id) { return QStringLiteral("Alarm_") + QString::number(id); }
// The address is lowered so that two spellings of one mailbox share a spacing, as add compares
// addresses without case too. The control character between the parts keeps rule and address from
// running together.
QString pairKey(const QString& rule, const QString& to) { return rule + QChar(0x1f) + to.toLower(); }
// Keys of the "Sent" section: the pair in hexadecimal, whatever characters an address holds.
QString hexKey(const QString& k) { return QString::fromLatin1(k.toUtf8().toHex()); }
QString fromHexKey(const QString& h) { return QString::fromUtf8(QByteArray::fromHex(h.toLatin1())); }
QString timeText(const QDateTime& t) { return t.toString(Qt::ISODateWithMs); }
QDateTime timeOf(const QString& text) { return QDateTime::fromString(text, Qt::ISODateWithMs); }
// Base64 keeps the line ends of a mail body and letters beyond ASCII inside one plain INI value.
QString b64(const QString& text) { return EncodeBase64(text.toUtf8()); }
QString unb64(const QString& text) { return QString::fromUtf8(DecodeBase64(text)); }

QString changeLine(const AlarmChange& c) {
    return TimeStampText(c.at) + QLatin1Char('\t') + AlarmKindText(c.kind) + QLatin1Char('\t') + c.text;
}

} // namespace

AlarmOutbox::AlarmOutbox(Source source) : src_(std::move(source)), self_(std::make_shared<AlarmOutbox*>(this)) {}

AlarmOutbox::~AlarmOutbox() {
    *self_ = nullptr;
    if (dirty_)
        save();
}

void AlarmOutbox::stop() {
    stopped_ = true;
    if (dirty_)
        save();
}

void AlarmOutbox::load(const QDateTime& now) {
    if (src_.path.isEmpty() || !QFile::exists(src_.path))
        return;
    IniFile box(src_.path);
    QString error;
    if (!box.load(&error)) {
        if (src_.log)
            src_.log(QStringLiteral("Alarm mail: ") + src_.path + QStringLiteral(" - ") + error);
        return;
    }
    for (const QString& k : box.keys(kSent))
        lastMail_.insert(fromHexKey(k), timeOf(box.readString(kSent, k, QString())));
    for (const QString& sec : box.sections()) {
        if (!sec.startsWith(QStringLiteral("Alarm_"), Qt::CaseInsensitive))
            continue;
        Entry e;
        e.id = nextId_++;
        e.rule = box.readString(sec, QStringLiteral("Rule"), QString());
        e.to = box.readString(sec, QStringLiteral("To"), QString());
        e.subject = unb64(box.readString(sec, QStringLiteral("Subject"), QString()));
        e.latest = unb64(box.readString(sec, QStringLiteral("Latest"), QString()));
        e.lines = unb64(box.readString(sec, QStringLiteral("Body"), QString())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        e.folded = int(box.readInteger(sec, QStringLiteral("Folded"), 0));
        e.attempts = int(box.readInteger(sec, QStringLiteral("Attempts"), 0));
        e.notBefore = timeOf(box.readString(sec, QStringLiteral("NotBefore"), QString()));
        // A new start is a good moment to try again.
        e.nextTry = now;
        if (e.to.isEmpty() || e.lines.isEmpty())
            continue;
        entries_ << e;
    }
    const int dropped = keepBound(false);
    if (src_.log && dropped > 0)
        src_.log(QStringLiteral("Alarm mail: %1 najstarijih meilova odbačeno (čeka najviše %2)").arg(dropped).arg(kMaxMails));
    if (src_.log && !entries_.isEmpty())
        src_.log(QStringLiteral("Alarm mail: %1 meil(a) iz prethodnog rada čeka slanje").arg(entries_.size()));
    save();
}

int AlarmOutbox::keepBound(bool sayEach) {
    int dropped = 0;
    for (auto it = entries_.begin(); entries_.size() > kMaxMails && it != entries_.end();) {
        if (it->inFlight) {
            ++it;
            continue;
        }
        if (sayEach && src_.log)
            src_.log(QStringLiteral("Alarm mail: čeka više od %1 meilova, najstariji za %2 odbačen (%3)")
                         .arg(kMaxMails)
                         .arg(it->to, it->latest.isEmpty() ? it->subject : it->latest));
        it = entries_.erase(it);
        ++dropped;
    }
    return dropped;
}

void AlarmOutbox::add(const AlarmChange& change, int foldMinutes, const QDateTime& now) {
    if (change.kind == AlarmChange::Kind::Acknowledged)
        return;
    const TMailUsers users = src_.users();
    bool changed = false;
    for (const TMailUser& u : users) {
        if (!u.Enable || !u.Alarmi)
            continue;
        if (!IsValidMail(u.Mail)) {
            if (src_.log)
                src_.log(QStringLiteral("Alarm mail: adresa \"%1\" nije korektna").arg(PrintableText(u.Mail)));
            continue;
        }
        const QString to = u.Mail.trimmed();
        auto waiting = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return !e.inFlight && e.rule == change.rule && e.to.compare(to, Qt::CaseInsensitive) == 0;
        });
        if (waiting != entries_.end()) {
            waiting->lines << changeLine(change);
            waiting->latest = change.text;
            ++waiting->folded;
            changed = true;
            continue;
        }
        Entry e;
        e.id = nextId_++;
        e.rule = change.rule;
        e.to = to;
        e.latest = change.text;
        e.lines << changeLine(change);
        const QDateTime last = lastMail_.value(pairKey(change.rule, to));
        const QDateTime free = last.isValid() ? last.addSecs(qint64(foldMinutes) * 60) : now;
        e.notBefore = std::max(now, free);
        // The spacing itself is judged when due (dueAt), so a changed setting reaches this mail.
        e.nextTry = now;
        entries_ << e;
        changed = true;
    }
    foldMinutes_ = foldMinutes;
    if (changed) {
        keepBound(true);
        // A new mail is in the file at once; a kill after this loses none.
        save();
        tick(now);
    }
}

TSMail AlarmOutbox::compose(const Entry& e, const TMailHost& host, const TRegData& reg) const {
    // Made as it goes out: the organisation as it is now, and the latest change it carries.
    const QString subject = e.latest.isEmpty() ? e.subject : reg.Organisation + QStringLiteral(": alarm - ") + e.latest;
    TSMail m{host.MailUser, e.to, subject, {}, host.MailHost, host.MailPort, host.MailUser, host.MailPass};
    m.Body << reg.Organisation + QStringLiteral(" - ") + (reg.Name.isEmpty() ? QStringLiteral("Kanal_") + QString::number(src_.channel) : reg.Name);
    m.Body << e.lines;
    if (e.folded > 0)
        m.Body << QStringLiteral("Spojeno u ovaj meil: %1 promena posle prve").arg(e.folded);
    return m;
}

// A mail not yet tried waits for the spacing after the last one of its rule and recipient, as
// the spacing is now; a retry waits for its own pause only.
QDateTime AlarmOutbox::dueAt(const Entry& e) const {
    if (e.attempts > 0)
        return e.nextTry;
    // Example: last mail at 10:00, spacing 30 min, change at 10:10, so the mail is due at 10:30.
    // If the spacing is cut to 5 min meanwhile, 10:05 lies before nextTry and the mail goes at the
    // next tick.
    const QDateTime last = lastMail_.value(pairKey(e.rule, e.to));
    const QDateTime spaced = last.isValid() ? last.addSecs(qint64(foldMinutes_) * 60) : QDateTime();
    return spaced.isValid() ? std::max(spaced, e.nextTry) : e.nextTry;
}

void AlarmOutbox::tick(const QDateTime& now) {
    now_ = now;
    if (stopped_)
        return;
    bool started = false;
    // The account and the user data read once for every mail this tick starts.
    std::optional<TMailHost> host;
    std::optional<TRegData> reg;
    for (Entry& e : entries_) {
        if (!e.inFlight && e.attempts == 0)
            e.notBefore = dueAt(e);
        if (e.inFlight || now < dueAt(e))
            continue;
        e.inFlight = true;
        started = true;
        ++e.attempts;
        if (e.attempts == 1)
            lastMail_.insert(pairKey(e.rule, e.to), now);
        const int id = e.id;
        const std::shared_ptr<AlarmOutbox*> self = self_;
        if (!host) {
            host = src_.host();
            reg = src_.regData();
        }
        src_.send(compose(e, *host, *reg), [self, id](const QString& reason) {
            if (*self)
                (*self)->finished(id, reason);
        });
    }
    if (started || dirty_)
        save();
}

void AlarmOutbox::finished(int id, const QString& reason) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (it == entries_.end())
        return;
    if (reason.isEmpty()) {
        if (src_.log)
            src_.log(QStringLiteral("Alarm mail: poslat na ") + it->to);
        entries_.erase(it);
        save();  // gone from the file at once, so a restart never mails it twice
        return;
    }
    it->inFlight = false;
    const int shift = std::min(it->attempts - 1, 10);
    const int pause = std::min(kFirstRetrySeconds << shift, kMaxRetrySeconds);
    it->nextTry = now_.addSecs(pause);
    if (src_.log)
        src_.log(QStringLiteral("Alarm mail: %1 nije poslat (%2), ponovo za %3 s").arg(it->to, reason).arg(pause));
    // Written with the next tick: a kill before it only tries this mail sooner, and a server
    // refusing many mails at once costs one write, not one a mail.
    dirty_ = true;
}

void AlarmOutbox::save() {
    dirty_ = false;
    if (src_.path.isEmpty())
        return;
    // The fold window is all the sent times are kept for.
    const QDateTime old = now_.addDays(-8);
    for (auto it = lastMail_.begin(); it != lastMail_.end();)
        it = now_.isValid() && it.value() < old ? lastMail_.erase(it) : std::next(it);
    if (entries_.isEmpty() && lastMail_.isEmpty()) {
        QFile::remove(src_.path);
        return;
    }
    IniFile box(src_.path);
    for (auto it = lastMail_.cbegin(); it != lastMail_.cend(); ++it)
        box.writeString(kSent, hexKey(it.key()), timeText(it.value()));
    int n = 1;
    for (const Entry& e : entries_) {
        const QString sec = entrySection(n++);
        box.writeString(sec, QStringLiteral("Rule"), e.rule);
        box.writeString(sec, QStringLiteral("To"), e.to);
        box.writeString(sec, QStringLiteral("Subject"), b64(e.subject));
        box.writeString(sec, QStringLiteral("Latest"), b64(e.latest));
        box.writeString(sec, QStringLiteral("Body"), b64(e.lines.join(QLatin1Char('\n'))));
        box.writeInteger(sec, QStringLiteral("Folded"), e.folded);
        box.writeInteger(sec, QStringLiteral("Attempts"), e.attempts);
        box.writeString(sec, QStringLiteral("NotBefore"), timeText(e.notBefore));
    }
    QString error;
    if (!box.save(&error) && src_.log)
        src_.log(QStringLiteral("Alarm mail: greška - upis ") + src_.path + QStringLiteral(": ") + error);
}

} // namespace tev
