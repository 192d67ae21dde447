#include "atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <windows.h>

namespace tev {

namespace {

QString lastErrorText(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, qt_error_string(int(GetLastError())));
}

std::wstring nativeName(const QString& path) { return QDir::toNativeSeparators(path).toStdWString(); }

bool writeAll(HANDLE h, const char* data, qsizetype size) {
    constexpr qsizetype kChunk = 1 << 20;
    while (size > 0) {
        DWORD written = 0;
        const DWORD want = DWORD(qMin(size, kChunk));
        if (!WriteFile(h, data, want, &written, nullptr))
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error) {
    // A symbolic link is followed, so the file it points to is updated and the link stays a link.
    const QFileInfo link(path);
    const QFileInfo info(link.isSymLink() ? link.symLinkTarget() : path);
    const std::wstring target = nativeName(info.absoluteFilePath());
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        if (error)
            *error = QStringLiteral("%1 is read-only").arg(path);
        return false;
    }
    // The temporary file sits in the same folder, so the move that replaces the target is a rename
    // on one volume: a reader or a power cut sees the old file or the new one, never a part.
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring temp;
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = nativeName(info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + info.fileName() +
                          QLatin1Char('.') + QString::number(QRandomGenerator::global()->generate(), 36));
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        if (error)
            *error = lastErrorText("cannot create a temporary file for", path);
        return false;
    }
    bool ok = writeAll(h, data.constData(), data.size()) && FlushFileBuffers(h);
    if (!ok && error)
        *error = lastErrorText("cannot write", path);
    if (!CloseHandle(h) && ok) {
        ok = false;
        if (error)
            *error = lastErrorText("cannot write", path);
    }
    if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        if (error)
            *error = lastErrorText("cannot replace", path);
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

} // namespace tev
