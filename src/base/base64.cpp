/*
 * Converts between bytes and Base64 text by packing three bytes into 24 bits and splitting them
 * into four groups of six, or the reverse. Padding stands for the missing bytes of a last, short
 * group.
 */
#include "base64.h"

namespace tev {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet decode as 0 bits: the group still yields its bytes.
int sextet(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 'A' && u <= 'Z')
        return u - 'A';
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 26;
    if (u >= '0' && u <= '9')
        return u - '0' + 52;
    if (u == '+')
        return 62;
    if (u == '/')
        return 63;
    return 0;
}

} // namespace

QString EncodeBase64(const QByteArray& bytes) {
    QString out;
    // Only a capacity, rounded up: 1 byte reserves 4 characters and 4 bytes reserve 8.
    out.reserve((bytes.size() * 4 + 2) / 3 + 2);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The bytes of "Man" give 0x4D616E, which splits into 19, 22, 5 and 46 and so becomes
        // "TWFu".
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += QLatin1Char(kAlphabet[(v >> 18) & 63]);
        out += QLatin1Char(kAlphabet[(v >> 12) & 63]);
        out += QLatin1Char(kAlphabet[(v >> 6) & 63]);
        out += QLatin1Char(kAlphabet[v & 63]);
    }
    const qsizetype rest = bytes.size() - i;
    if (rest == 1) {
        // The missing low bytes count as zero: a single "M" gives 19 and 16, hence "TQ==".
        const unsigned v = p[i] << 16;
        out += QLatin1Char(kAlphabet[(v >> 18) & 63]);
        out += QLatin1Char(kAlphabet[(v >> 12) & 63]);
        out += QStringLiteral("==");
    } else if (rest == 2) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out += QLatin1Char(kAlphabet[(v >> 18) & 63]);
        out += QLatin1Char(kAlphabet[(v >> 12) & 63]);
        out += QLatin1Char(kAlphabet[(v >> 6) & 63]);
        out += QLatin1Char('=');
    }
    return out;
}

QByteArray DecodeBase64(const QString& text) {
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    for (qsizetype i = 0; i + 4 <= text.size(); i += 4) {
        // The padding character is outside the alphabet, so it adds zero bits here and is dealt
        // with below.
        const unsigned v = (sextet(text[i]) << 18) | (sextet(text[i + 1]) << 12) | (sextet(text[i + 2]) << 6) |
                           sextet(text[i + 3]);
        out += char((v >> 16) & 0xFF);
        // Padding in third place ends the group after one byte, in fourth place after two: "TWE="
        // gives "Ma". Decoding then goes on with the next group.
        if (text[i + 2] == QLatin1Char('='))
            continue;
        out += char((v >> 8) & 0xFF);
        if (text[i + 3] == QLatin1Char('='))
            continue;
        out += char(v & 0xFF);
    }
    return out;
}

} // namespace tev
