#pragma once

#include "services/mail_report.h"

#include <QList>
#include <QStringList>

namespace tev {

// The reports an exit cut off, kept for the next start: the INI file holds one section "Mail_<n>"
// per mail with its recipient, subject and body (Base64 of their UTF-8 text, so blanks and tabs
// come back exactly) and what is known of its attachments; the attachments themselves lie whole
// in the folder of the same name beside it ("Outbox_1.ini" and "Outbox_1/"), one file each,
// written before the INI names them. The INI is the one record: a file it does not name is a
// leftover and goes at the next start. The SMTP account is not kept: the next start sends with
// the account it has then, and no password is written anywhere.
//
// Not thread-safe: the sender guards it.
class ReportOutbox {
public:
    // Beyond these the oldest reports give way, so a server that hangs at every exit cannot fill
    // the disk.
    static constexpr int kMaxMails = 50;
    static constexpr qint64 kMaxBytes = 32 * 1024 * 1024;
    static constexpr int kMaxAttachments = 16;

    struct Kept {
        QString id;
        TSMail mail;  // recipient, subject, body and attachments; the account is the sender's
    };

    explicit ReportOutbox(QString iniPath);

    const QString& path() const { return path_; }
    QString folder() const;

    // Reads the INI once (later calls do nothing) and removes the folder's leftovers. Lines to log.
    QStringList load();
    // The kept mails with their attachments read back; an attachment that is missing or not the
    // one written is left out, the mail says so and `log` gets a line.
    QList<Kept> mails(QStringList* log) const;
    // Keeps `mails` (their account is not kept), within the bounds. Lines to log, one per mail.
    QStringList add(const QList<TSMail>& mails);
    // A kept mail was handled (sent, or refused for good): its section and files go.
    void remove(const QString& id);
    bool contains(const QString& id) const;
    int size() const { return int(entries_.size()); }

private:
    struct File {
        QString name;
        QByteArray type;
        qint64 size = 0;
        QByteArray sha256;  // hex
    };
    struct Entry {
        QString id;
        QString to;
        QString subject;
        QStringList body;
        QList<File> files;
        qint64 bytes() const;
    };

    QString filePath(const QString& id, int k) const;
    void removeFiles(const Entry& e) const;
    // Takes the oldest entries beyond the bounds out and returns them.
    QList<Entry> overBounds();
    static QString droppedLine(const Entry& e);
    bool save(QString* error) const;

    QString path_;
    QList<Entry> entries_;
    bool loaded_ = false;
    // The INI is there but does not read: it is left alone and nothing is added to it.
    QString unreadable_;
};

} // namespace tev
