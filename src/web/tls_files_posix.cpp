#include "tls_files.h"

#include <QFile>

#include <sys/stat.h>

namespace tev {

bool ReadableByEveryone(const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 && (st.st_mode & S_IROTH) != 0;
}

} // namespace tev
