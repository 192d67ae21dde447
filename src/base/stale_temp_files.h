#pragma once

#include <QString>
#include <QStringList>

namespace tev {

// The temporary files that saves of `path` killed half-way left beside it (or beside the file a
// link names), of the one pattern writeFileAtomically makes: "." + file name + "." + 1 to 7
// letters and digits. Only regular files at least `minAgeSeconds` old go (another program may be
// saving a shared file right now). Returns the names removed.
QStringList RemoveStaleTempFiles(const QString& path, int minAgeSeconds = 0);

} // namespace tev
