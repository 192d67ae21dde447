// INI files as the settings store reads them: whatever is read is written back unchanged, and a
// value set through the store reads back as set (without blanks around it).
#include "base/ini_file.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    tev::IniFile ini(QString{});
    ini.parse(text);
    const QByteArray once = ini.serialize();
    tev::IniFile again(QString{});
    again.parse(once);
    if (again.serialize() != once)
        __builtin_trap();
    for (const QString& s : ini.sections())
        for (const QString& k : ini.keys(s)) {
            (void)ini.readBool(s, k, true);
            (void)ini.readInteger(s, k, 7);
        }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString value = decoder.decode(text.left(40));
    ini.writeString(QStringLiteral("Comm"), QStringLiteral("COMPort"), value);
    tev::IniFile back(QString{});
    back.parse(ini.serialize());
    QString expected = value;
    expected.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    expected = expected.trimmed();
    if (back.readString(QStringLiteral("Comm"), QStringLiteral("COMPort"), QStringLiteral("?")) != expected &&
        ini.keys(QStringLiteral("Comm")).count(QStringLiteral("COMPort")) == 1)
        __builtin_trap();
    return 0;
}
