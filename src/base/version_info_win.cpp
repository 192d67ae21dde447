#include "version_info.h"

#include <QByteArray>
#include <QStringList>

#include <iterator>

#include <windows.h>

namespace tev {

namespace {

// The version resource of the program file, read once: it does not change while the program runs.
const QByteArray& resourceBlock() {
    static const QByteArray block = [] {
        wchar_t path[MAX_PATH * 4];
        const DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
        if (n == 0 || n >= std::size(path))
            return QByteArray();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
        if (size == 0)
            return QByteArray();
        QByteArray data(int(size), '\0');
        if (!GetFileVersionInfoW(path, 0, size, data.data()))
            return QByteArray();
        return data;
    }();
    return block;
}

QString queryString(const QByteArray& block, const QString& subBlock) {
    void* value = nullptr;
    UINT chars = 0;
    const std::wstring name = subBlock.toStdWString();
    if (!VerQueryValueW(block.constData(), name.c_str(), &value, &chars) || !value || chars == 0)
        return QString();
    // The length counts the closing NUL; some resource compilers leave it out.
    QString s = QString::fromWCharArray(static_cast<const wchar_t*>(value), int(chars));
    const qsizetype nul = s.indexOf(QChar(0));
    return nul >= 0 ? s.left(nul) : s;
}

} // namespace

QString CarriedVersionString(const QString& key) {
    const QByteArray& block = resourceBlock();
    if (block.isEmpty() || key.isEmpty())
        return QString();
    // The string table of the first language the resource names, else the usual neutral one.
    QStringList tables;
    struct LangCodePage {
        WORD language;
        WORD codePage;
    };
    void* value = nullptr;
    UINT bytes = 0;
    if (VerQueryValueW(block.constData(), L"\\VarFileInfo\\Translation", &value, &bytes) && value &&
        bytes >= sizeof(LangCodePage)) {
        const auto* t = static_cast<const LangCodePage*>(value);
        tables << QStringLiteral("%1%2").arg(t->language, 4, 16, QLatin1Char('0')).arg(t->codePage, 4, 16, QLatin1Char('0'));
    }
    tables << QStringLiteral("040904b0");
    for (const QString& table : tables) {
        const QString v = queryString(block, QStringLiteral("\\StringFileInfo\\") + table + QLatin1Char('\\') + key);
        if (!v.isEmpty())
            return v;
    }
    return QString();
}

} // namespace tev
