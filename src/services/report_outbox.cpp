#include "report_outbox.h"
#include "base/regular_file.h"

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/ini_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

namespace tev {

namespace {

const QString kTo = QStringLiteral("To");
const QString kSubject = QStringLiteral("Subject");
const QString kBody = QStringLiteral("Body");
const QString kId = QStringLiteral("Id");
const QString kAttachments = QStringLiteral("Attachments");
// k counts from 1, so attachmentKey(2, kSize) gives "Attachment2Size"; load and save both build
// their keys here and must agree.
QString attachmentKey(int k, QLatin1String what) { return QStringLiteral("Attachment%1").arg(k) + what; }
const QLatin1String kName("Name");
const QLatin1String kType("Type");
const QLatin1String kSize("Size");
const QLatin1String kSha256("Sha256");

QString section(int n) { return QStringLiteral("Mail_") + QString::number(n); }

bool isSection(const QString& name) {
    static const QRegularExpression re(QStringLiteral("^Mail_[0-9]{1,9}$"), QRegularExpression::CaseInsensitiveOption);
    return re.match(name).hasMatch();
}

// The form newId produces. An id becomes part of a file name, so text with a slash or a dot from
// an edited INI must not pass.
bool isId(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
    return re.match(text).hasMatch();
}

QString newId() { return QUuid::createUuid().toString(QUuid::Id128); }

// A MIME type goes into a header as it stands: only "type/subtype" of token characters.
QByteArray checkedType(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9!#$&^_.+-]{1,64}/[A-Za-z0-9!#$&^_.+-]{1,64}$"));
    return re.match(text).hasMatch() ? text.toLatin1() : QByteArrayLiteral("application/octet-stream");
}

QByteArray sha256Hex(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(); }
QString b64(const QString& text) { return EncodeBase64(text.toUtf8()); }
QString unb64(const QString& text) { return QString::fromUtf8(DecodeBase64(text)); }

QString lostLine(const QString& to, const QString& why) {
    return QStringLiteral("Mail: meil za ") + PrintableText(to) + QStringLiteral(" izgubljen - ") + why;
}

} // namespace

ReportOutbox::ReportOutbox(QString iniPath) : path_(std::move(iniPath)) {}

QString ReportOutbox::folder() const {
    const QFileInfo info(path_);
    return info.path() + QLatin1Char('/') + info.completeBaseName();
}

// load takes these names apart again with a pattern of its own, so a change of the form here needs
// the same change there.
QString ReportOutbox::filePath(const QString& id, int k) const {
    return folder() + QLatin1Char('/') + id + QLatin1Char('-') + QString::number(k) + QStringLiteral(".att");
}

qint64 ReportOutbox::Entry::bytes() const {
    // Too large a size counts as 33554433, one byte over the limit, so such an entry cannot fit
    // even alone; a missing size, read as -1, counts as 0. With at most 16 files the sum stays far
    // from overflow.
    qint64 sum = 0;
    // A size from a hand-edited file counts as no more than the whole outbox may hold.
    for (const File& f : files)
        sum += std::clamp<qint64>(f.size, 0, kMaxBytes + 1);
    return sum;
}

bool ReportOutbox::contains(const QString& id) const {
    return std::any_of(entries_.cbegin(), entries_.cend(), [&](const Entry& e) { return e.id == id; });
}

QStringList ReportOutbox::load() {
    if (loaded_)
        return {};
    loaded_ = true;
    IniFile box(path_);
    QString error;
    if (!box.load(&error)) {
        // This return also skips the sweep of the folder below: with no entries read, every
        // attachment would look like a leftover and be deleted.
        unreadable_ = error;
        return {QStringLiteral("Mail: ") + path_ + QStringLiteral(" - ") + error};
    }
    for (const QString& sec : box.sections()) {
        if (!isSection(sec))
            continue;
        Entry e;
        e.to = box.readString(sec, kTo, QString()).trimmed();
        if (e.to.isEmpty())
            continue;
        e.subject = unb64(box.readString(sec, kSubject, QString()));
        // Undoes the join in save. A body with no lines comes back as one empty line, because
        // splitting empty text yields one empty part.
        e.body = unb64(box.readString(sec, kBody, QString())).split(QLatin1Char('\n'));
        const QString id = box.readString(sec, kId, QString()).trimmed();
        // A mail of an older outbox has no id, a copied section a taken one: its files are not its own.
        e.id = isId(id) && !contains(id) ? id : newId();
        const qint64 count = std::clamp<qint64>(box.readInteger(sec, kAttachments, 0), 0, kMaxAttachments);
        for (int k = 1; k <= count; ++k) {
            File f;
            f.name = unb64(box.readString(sec, attachmentKey(k, kName), QString()));
            f.type = checkedType(box.readString(sec, attachmentKey(k, kType), QString()).trimmed());
            f.size = box.readInteger(sec, attachmentKey(k, kSize), -1);
            f.sha256 = box.readString(sec, attachmentKey(k, kSha256), QString()).trimmed().toLatin1();
            e.files << f;
        }
        entries_ << e;
    }
    QStringList lines;
    const QList<Entry> dropped = overBounds();
    for (const Entry& e : dropped)
        lines << droppedLine(e);
    if (!dropped.isEmpty() && !save(&error))
        lines << QStringLiteral("Mail: greška - upis ") + path_ + QStringLiteral(": ") + error;

    // Leftovers: files no section names (an exit between writing them and the INI, a mail dropped
    // above) and the temporary files of an interrupted write.
    static const QRegularExpression own(QStringLiteral("^(\\.?)([0-9a-f]{32})-([0-9]{1,2})\\.att(\\.[A-Za-z0-9]{6})?$"));
    const QDir dir(folder());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = own.match(name);
        if (!m.hasMatch())
            continue;
        // A dot in front or six characters after ".att" mark a temporary file, which goes even
        // when its mail is kept. Other files stay if their number belongs to a listed mail: with
        // two attachments, number 3 goes.
        const bool temporary = !m.captured(1).isEmpty() || !m.captured(4).isEmpty();
        const auto owner = std::find_if(entries_.cbegin(), entries_.cend(), [&](const Entry& e) { return e.id == m.captured(2); });
        const int k = m.captured(3).toInt();
        if (temporary || owner == entries_.cend() || k < 1 || k > owner->files.size())
            QFile::remove(dir.filePath(name));
    }
    if (entries_.isEmpty())
        QDir().rmdir(folder());
    return lines;
}

QString ReportOutbox::droppedLine(const Entry& e) {
    return QStringLiteral("Mail: meil za %1 izbačen iz izlazne pošte (najviše %2 meilova i %3 MB)")
        .arg(PrintableText(e.to))
        .arg(kMaxMails)
        .arg(kMaxBytes / (1024 * 1024));
}

QList<ReportOutbox::Kept> ReportOutbox::mails(QStringList* log) const {
    QList<Kept> out;
    for (const Entry& e : entries_) {
        Kept kept{e.id, {}};
        kept.mail.To = e.to;
        kept.mail.Subject = e.subject;
        kept.mail.Body = e.body;
        for (int k = 1; k <= e.files.size(); ++k) {
            const File& f = e.files[k - 1];
            const QString p = filePath(e.id, k);
            const QFileInfo info(p);
            QByteArray data;
            bool whole = false;
            // Only the plain file that was written: no link to somewhere else, nothing larger.
            if (f.size >= 0 && f.size <= kMaxBytes && info.isFile() && !info.isSymLink() && info.size() == f.size) {
                if (ReadRegularFile(p, &data, nullptr, f.size))
                    whole = data.size() == f.size && sha256Hex(data) == f.sha256;
            }
            if (whole) {
                kept.mail.Attachments << TAttachment{f.name, f.type, data};
                continue;
            }
            kept.mail.Body << QStringLiteral("Prilog \"%1\" nije sačuvan ceo i nije poslat.").arg(f.name);
            if (log)
                *log << QStringLiteral("Mail: prilog \"%1\" meila za %2 nije sačuvan ceo, meil se šalje bez njega")
                            .arg(PrintableText(f.name), PrintableText(e.to));
        }
        out << kept;
    }
    return out;
}

QStringList ReportOutbox::add(const QList<TSMail>& mails) {
    QStringList lines = load();
    if (!unreadable_.isEmpty()) {
        // The file is left as it is for whoever looks at it; these cannot join it.
        for (const TSMail& m : mails)
            lines << lostLine(m.To.trimmed(), unreadable_);
        return lines;
    }
    // overBounds may also push out older mails, so going back after a failed save means restoring
    // the whole list, not just taking off the new ones.
    const QList<Entry> before = entries_;
    QList<Entry> added;
    for (const TSMail& m : mails) {
        Entry e;
        e.id = newId();
        e.to = m.To.trimmed();
        e.subject = m.Subject;
        e.body = m.Body;
        QString error;
        bool ok = m.Attachments.size() <= kMaxAttachments;
        if (!ok)
            error = QStringLiteral("više od %1 priloga").arg(kMaxAttachments);
        // Done for each mail anew, since removeFiles for a failed mail may have taken the empty
        // folder away.
        if (ok && !m.Attachments.isEmpty() && !QDir().mkpath(folder())) {
            ok = false;
            error = QStringLiteral("folder ") + folder() + QStringLiteral(" se ne može napraviti");
        }
        for (int k = 1; ok && k <= m.Attachments.size(); ++k) {
            const TAttachment& a = m.Attachments[k - 1];
            // Recorded before the write, so that removeFiles also covers the file whose write
            // failed.
            e.files << File{a.name, checkedType(QString::fromLatin1(a.type)), a.data.size(), sha256Hex(a.data)};
            ok = writeFileAtomically(filePath(e.id, k), a.data, &error);
        }
        if (!ok) {
            removeFiles(e);
            lines << lostLine(e.to, error);
            continue;
        }
        entries_ << e;
        added << e;
    }
    if (added.isEmpty())
        return lines;
    // New mails face the bounds too: one with more than 32 MB of attachments is dropped at once.
    // The files of dropped mails stay until save has worked.
    const QList<Entry> dropped = overBounds();
    QString error;
    if (!save(&error)) {
        // The INI still holds what it held; the new files are leftovers.
        entries_ = before;
        // entries_ is already restored here; removeFiles looks at it to decide whether the folder
        // may go.
        for (const Entry& e : added) {
            removeFiles(e);
            lines << lostLine(e.to, error);
        }
        return lines;
    }
    for (const Entry& e : dropped) {
        removeFiles(e);
        lines << droppedLine(e);
    }
    // A new mail that the bounds pushed out has its droppedLine already, so this line is for those
    // still in the list.
    for (const Entry& e : added)
        if (contains(e.id))
            lines << QStringLiteral("Mail: meil za ") + PrintableText(e.to) +
                         QStringLiteral(" nije poslat, šalje se pri sledećem startu");
    return lines;
}

void ReportOutbox::remove(const QString& id) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
    if (it == entries_.end())
        return;
    // A copy, because erase destroys the entry while its id and file count are still needed to
    // build the paths.
    const Entry gone = *it;
    entries_.erase(it);
    // When the INI cannot be written the files stay with it: the mail may go twice, but whole.
    if (save(nullptr))
        removeFiles(gone);
}

// Bytes are those of attachments alone. A mail that does not fit is passed over and the walk goes
// on, so a smaller, older one may stay: with 10, 30 and 5 MB from oldest to newest, 5 is kept, 30
// would make 35 and is dropped, 10 makes 15 and is kept. Prepending leaves both lists oldest
// first.
QList<ReportOutbox::Entry> ReportOutbox::overBounds() {
    QList<Entry> kept;
    QList<Entry> dropped;
    qint64 bytes = 0;
    // The newest are worth the most.
    for (auto it = entries_.crbegin(); it != entries_.crend(); ++it) {
        if (kept.size() < kMaxMails && bytes + it->bytes() <= kMaxBytes) {
            kept.prepend(*it);
            bytes += it->bytes();
        } else {
            dropped.prepend(*it);
        }
    }
    entries_ = kept;
    return dropped;
}

// Called when e is not, or no longer, in entries_, so the folder can go with the last mail. rmdir
// removes just an empty folder, so other files in it keep it in place.
void ReportOutbox::removeFiles(const Entry& e) const {
    for (int k = 1; k <= e.files.size(); ++k)
        QFile::remove(filePath(e.id, k));
    if (entries_.isEmpty())
        QDir().rmdir(folder());
}

bool ReportOutbox::save(QString* error) const {
    // With no mails left the INI is deleted rather than written empty; a file that is already
    // absent counts as success.
    if (entries_.isEmpty()) {
        if (QFile::exists(path_) && !QFile::remove(path_)) {
            if (error)
                *error = path_ + QStringLiteral(" se ne može obrisati");
            return false;
        }
        return true;
    }
    // Sections are numbered from 1 at each save, so once the first mail is removed, the former
    // Mail_2 becomes Mail_1. The id, not the section number, ties a mail to its files.
    IniFile box(path_);
    int n = 1;
    for (const Entry& e : entries_) {
        const QString sec = section(n++);
        box.writeString(sec, kTo, e.to);
        box.writeString(sec, kSubject, b64(e.subject));
        box.writeString(sec, kBody, b64(e.body.join(QLatin1Char('\n'))));
        box.writeString(sec, kId, e.id);
        if (e.files.isEmpty())
            continue;
        box.writeInteger(sec, kAttachments, e.files.size());
        for (int k = 1; k <= e.files.size(); ++k) {
            const File& f = e.files[k - 1];
            box.writeString(sec, attachmentKey(k, kName), b64(f.name));
            box.writeString(sec, attachmentKey(k, kType), QString::fromLatin1(f.type));
            box.writeInteger(sec, attachmentKey(k, kSize), f.size);
            box.writeString(sec, attachmentKey(k, kSha256), QString::fromLatin1(f.sha256));
        }
    }
    return box.save(error);
}

} // namespace tev
