#include "documents_folder.h"
#include "regular_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tev {

namespace {

constexpr char kDocumentsKey[] = "XDG_DOCUMENTS_DIR";

// Whether the user's "user-dirs.dirs" names the documents folder (Qt reads the name from there).
bool UserDirsFileNamesDocuments() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    QByteArray text;
    if (!ReadRegularFile(config + QStringLiteral("/user-dirs.dirs"), &text))
        return false;
    static const QRegularExpression line(QStringLiteral("^\\s*") + QLatin1String(kDocumentsKey) + QStringLiteral("="),
                                         QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(text)).hasMatch();
}

} // namespace

QString DocumentsFolder() {
    const QString home = QDir::homePath();
    // As xdg-user-dir finds it: the user-dirs file first, then the environment, then the default.
    QString dir;
    const QString fromEnvironment = qEnvironmentVariable(kDocumentsKey);
    if (!fromEnvironment.isEmpty() && !UserDirsFileNamesDocuments()) {
        dir = fromEnvironment;
        if (dir.startsWith(QLatin1String("$HOME")))
            dir = home + dir.mid(5);
        if (!QDir::isAbsolutePath(dir))
            dir.clear();
    }
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without HOME Qt falls back to the root folder, which is no user's documents folder.
    if (dir.isEmpty() || home.isEmpty() || home == QDir::rootPath() || dir.size() > 4096)
        throw DocumentsFolderError();
    return QDir::cleanPath(dir);
}

} // namespace tev
