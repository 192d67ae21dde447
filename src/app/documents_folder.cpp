#include "documents_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace tev {

QString DocumentsFolder() {
    const QString home = QDir::homePath();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Qt answers with the root folder when HOME is unset; that is no user's documents folder.
    if (dir.isEmpty() || home.isEmpty() || dir == QDir::rootPath() || dir.size() > 4096)
        throw DocumentsFolderError();
    return QDir::cleanPath(dir);
}

} // namespace tev
