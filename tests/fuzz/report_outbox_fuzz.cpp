// The report outbox the last run left, as a hand or a broken disk may leave it: any text loads
// without harm, keeps within the bounds, gives back only what its files hold, and takes a new mail.
#include "services/report_outbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Outbox_1.ini");
    QDir(dir.path() + QStringLiteral("/Outbox_1")).removeRecursively();
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();
    // A file some section may name, so the reading of attachments is reached too.
    QDir().mkpath(dir.path() + QStringLiteral("/Outbox_1"));
    QFile att(dir.path() + QStringLiteral("/Outbox_1/0123456789abcdef0123456789abcdef-1.att"));
    if (att.open(QIODevice::WriteOnly | QIODevice::Truncate))
        att.write("abc");
    att.close();

    tev::ReportOutbox box(path);
    box.load();
    if (box.size() > tev::ReportOutbox::kMaxMails)
        __builtin_trap();
    QStringList log;
    const QList<tev::ReportOutbox::Kept> mails = box.mails(&log);
    qint64 bytes = 0;
    for (const auto& k : mails)
        for (const tev::TAttachment& a : k.mail.Attachments)
            bytes += a.data.size();
    if (bytes > tev::ReportOutbox::kMaxBytes)
        __builtin_trap();
    tev::TSMail m;
    m.To = QStringLiteral("op@example.test");
    m.Attachments << tev::TAttachment{QStringLiteral("a.png"), "image/png", QByteArray("x")};
    box.add({m});
    if (!mails.isEmpty())
        box.remove(mails.front().id);
    return 0;
}
