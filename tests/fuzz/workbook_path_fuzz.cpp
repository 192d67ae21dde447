// The workbook named in the options, as the export hands it to the office: whatever URL comes out
// names exactly the file the name names, with nothing read as a query or a fragment.
#include "services/workbook_path.h"
#include "base/ini_file.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tev::IniFile ini(QString{});
    ini.parse(QByteArray("[Options]\r\nExcel=") + QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QString path = ini.readString(QStringLiteral("Options"), QStringLiteral("Excel"), QString());
    const QString url = tev::WorkbookUrl(path);
    if (url.isEmpty())
        return 0;
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.scheme() != QLatin1String("file") || u.hasQuery() || u.hasFragment())
        __builtin_trap();
    if (u.toLocalFile() != tev::WorkbookAbsolutePath(path) || !u.toLocalFile().startsWith(QLatin1Char('/')))
        __builtin_trap();
    for (char c : url.toLatin1())
        if (uchar(c) <= 0x20 || uchar(c) >= 0x7F)
            __builtin_trap();
    return 0;
}
