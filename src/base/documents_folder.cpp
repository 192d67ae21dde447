#include "documents_folder.h"

#include <QDir>
#include <QStandardPaths>

namespace tev {

QString DocumentsFolder() {
    const QString home = QDir::homePath();
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without HOME Qt falls back to the root folder, which is no user's documents folder.
    if (dir.isEmpty() || home.isEmpty() || home == QDir::rootPath() || dir.size() > 4096)
        throw DocumentsFolderError();
    return QDir::cleanPath(dir);
}

} // namespace tev
