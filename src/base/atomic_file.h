#pragma once

#include <QByteArray>
#include <QString>

namespace tev {

// Replaces `path` with `data` so that a reader, a crash or a second writer only ever sees the old
// file or the new one: the bytes go to a temporary file in the same folder, are flushed to disk
// and then renamed over the target. An existing file keeps its permission bits; a symbolic link is
// followed (its target is replaced, the link stays); a read-only file is not replaced.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

} // namespace tev
