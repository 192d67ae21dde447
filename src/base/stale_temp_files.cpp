#include "stale_temp_files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace tev {

QStringList RemoveStaleTempFiles(const QString& path, int minAgeSeconds) {
    const QFileInfo link(path);
    const QFileInfo target(link.isSymLink() ? link.symLinkTarget() : link.absoluteFilePath());
    const QDir dir = target.absoluteDir();
    const QRegularExpression ours(QStringLiteral("^\\.") + QRegularExpression::escape(target.fileName()) +
                                  QStringLiteral("\\.[A-Za-z0-9]{1,7}$"));
    // File times are the file system's, so the age is taken on the real clock.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList removed;
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        if (!ours.match(f.fileName()).hasMatch() || !f.isFile() || f.isSymLink())
            continue;
        if (f.lastModified().toUTC().secsTo(now) < minAgeSeconds)
            continue;
        if (QFile::remove(f.absoluteFilePath()))
            removed << f.fileName();
    }
    return removed;
}

} // namespace tev
