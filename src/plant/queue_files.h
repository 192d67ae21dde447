#pragma once

#include <QString>

// The few calls of the disk queue that differ between the systems: its folder, its files and what
// lies in their place. Every file is opened without following a link and without waiting (a FIFO
// put in a file's place must not hold the client thread), and used only when it is a regular file.
namespace tev::queue_files {

// Creates the folder open to this user only, or makes an existing one so; a link or anything but
// a folder in its place is refused (nothing is followed or changed), `why` says what lies there.
bool PrivateFolder(const QString& path, QString* why);

// OddKind() of a symbolic link.
inline const QString kLink = QStringLiteral("simbolička veza");

// What lies at `path` when it is not a regular file: "simbolička veza", "folder", "FIFO", ...;
// empty for a regular file or nothing.
QString OddKind(const QString& path);

// Opens a regular file; -1 with `why` otherwise (a link, a FIFO, the system's reason).
int OpenRegular(const QString& path, int flags, QString* why);

// Makes the folder's entries (a file just created) durable.
bool SyncFolder(const QString& path);

// The system's text for an error number.
QString ErrorText(int error);

} // namespace tev::queue_files
