#pragma once

#include <QFile>
#include <QString>

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which would bring the old one
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tev::test {

// Which file a path names now (its inode; on Windows its file index): a file replaced by a rename
// has another identity than the one written in place. 0 when the file cannot be read.
inline std::uint64_t FileIdentity(const QString& path) {
#ifdef _WIN32
    const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok ? (std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow) : 0;
#else
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
#endif
}

} // namespace tev::test
