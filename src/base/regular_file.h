#pragma once

#include <QByteArray>
#include <QString>

namespace tev {

// Reads the whole of a file the program was pointed at without ever waiting at its open: a FIFO or
// a device put in the file's place is refused, never opened for reading in a way that blocks (the
// window froze on a FIFO named as a year's archive). False when the file is missing, is not a
// regular file, holds more than `maxBytes` (when given) or cannot be read; `why` then says which.
bool ReadRegularFile(const QString& path, QByteArray* content, QString* why = nullptr, qint64 maxBytes = -1);

} // namespace tev
