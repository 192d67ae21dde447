#include "channel_lock.h"

#include "base/win_error.h"

#include <QDir>

#include <windows.h>
#include <shlobj.h>

namespace tev {

ChannelLock::~ChannelLock() {
    const auto mutex = reinterpret_cast<HANDLE>(held_);
    // Closing the last handle ends the mutex: the next copy that starts finds the channel free.
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

QString ChannelLock::prepareLockDir(QString* error, const QString&) {
    QString dir = qEnvironmentVariable("TEVRF_LOCK_DIR");
    if (dir.isEmpty()) {
        wchar_t* local = nullptr;
        const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
        if (SUCCEEDED(hr))
            dir = QDir::fromNativeSeparators(QString::fromWCharArray(local)) + QStringLiteral("/tevrf");
        CoTaskMemFree(local);
        if (dir.isEmpty()) {
            if (error)
                *error = QStringLiteral("channel lock folder: no local application data folder: ") +
                         WindowsErrorText(static_cast<unsigned long>(hr));
            return {};
        }
    }
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("channel lock folder %1: it cannot be made").arg(dir);
        return {};
    }
    return dir;
}

std::unique_ptr<ChannelLock> ChannelLock::tryTake(const QString&, int channel, QString* error) {
    const std::wstring name = lockFileName(channel).toStdWString();
    // Not inheritable: a program this copy starts never keeps its channel after it ends.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    const DWORD why = GetLastError();
    if (mutex && why == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return nullptr;
    }
    if (!mutex) {
        // A copy of another user (or an elevated one) holds it: taken, as much as one of ours.
        if (why == ERROR_ACCESS_DENIED)
            return nullptr;
        if (error)
            *error = QStringLiteral("channel mutex %1: %2")
                         .arg(lockFileName(channel),
                              why == ERROR_INVALID_HANDLE ? QStringLiteral("the name belongs to an object that is no mutex")
                                                          : WindowsErrorText(why));
        return nullptr;
    }
    return std::unique_ptr<ChannelLock>(new ChannelLock(reinterpret_cast<std::intptr_t>(mutex), channel));
}

} // namespace tev
