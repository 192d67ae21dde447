#include "documents_folder.h"

#include <QDir>

#include <windows.h>
#include <shlobj.h>

namespace tev {

QString DocumentsFolder() {
    wchar_t* path = nullptr;
    // The folder as the user (or the domain's policy) moved it, not a default under the profile.
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path);
    const QString dir = SUCCEEDED(hr) && path ? QString::fromWCharArray(path) : QString();
    CoTaskMemFree(path);
    if (dir.isEmpty())
        throw DocumentsFolderError();
    return QDir::cleanPath(QDir::fromNativeSeparators(dir));
}

} // namespace tev
