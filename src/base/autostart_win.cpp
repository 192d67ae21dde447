#include "autostart.h"

#include "base/win_error.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <optional>

namespace tev {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const QString kHive = QStringLiteral("HKEY_LOCAL_MACHINE\\");

// The key closed whatever way the call leaves.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h)
            RegCloseKey(h);
    }
};

// The data of a string value; nothing when the key or the value is missing or holds no string.
std::optional<QString> readString(const std::wstring& key, const std::wstring& name) {
    Key k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &k.h) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(k.h, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(data.size() * sizeof(wchar_t));
    if (RegQueryValueExW(k.h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(data.c_str());  // up to the first NUL, stored or not
}

QString unquoted(QString s) {
    s = s.trimmed();
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        s = s.mid(1, s.size() - 2);
    return s;
}

} // namespace

Autostart::Autostart(QString programPath, int channel, QString place)
    : program_(QDir::toNativeSeparators(QFileInfo(programPath).absoluteFilePath())), channel_(channel),
      place_(std::move(place)) {
    if (place_.isEmpty())
        place_ = QString::fromWCharArray(kRunKey);
}

QString Autostart::entryPath() const {
    return kHive + place_ + QLatin1Char('\\') + QFileInfo(program_).completeBaseName() + QString::number(channel_);
}

bool Autostart::isOn() const {
    const QString name = QFileInfo(program_).completeBaseName() + QString::number(channel_);
    const std::optional<QString> data = readString(place_.toStdWString(), name.toStdWString());
    // File names on Windows are the same whatever their letter case.
    return data && QDir::toNativeSeparators(unquoted(*data)).compare(program_, Qt::CaseInsensitive) == 0;
}

bool Autostart::set(bool on, QString* error) const {
    const std::wstring key = place_.toStdWString();
    const std::wstring name = (QFileInfo(program_).completeBaseName() + QString::number(channel_)).toStdWString();
    const auto fail = [&](LONG code) {
        if (error) {
            *error = QStringLiteral("Start sa Windowsom ne može da se ") +
                     (on ? QStringLiteral("upiše") : QStringLiteral("obriše")) + QStringLiteral(" (") + entryPath() +
                     QStringLiteral("): ");
            *error += code == ERROR_ACCESS_DENIED
                          ? QStringLiteral("za upis u registar računara potrebna su administratorska prava; pokrenite "
                                           "program kao administrator")
                          : WindowsErrorText(static_cast<unsigned long>(code));
        }
        return false;
    };
    Key k;
    if (!on) {
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &k.h);
        if (rc == ERROR_FILE_NOT_FOUND)
            return true;
        if (rc == ERROR_SUCCESS)
            rc = RegDeleteValueW(k.h, name.c_str());
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || fail(rc);
    }
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                              nullptr, &k.h, nullptr);
    if (rc != ERROR_SUCCESS)
        return fail(rc);
    const QString command = program_.contains(QLatin1Char(' ')) ? QLatin1Char('"') + program_ + QLatin1Char('"') : program_;
    const std::wstring data = command.toStdWString();
    rc = RegSetValueExW(k.h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        DWORD((data.size() + 1) * sizeof(wchar_t)));
    return rc == ERROR_SUCCESS || fail(rc);
}

} // namespace tev
