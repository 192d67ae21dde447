#include "frame.h"

#include "link/link_status.h"
#include "base/records.h"

namespace tev {

// XOR of the used bytes, so a buffer that already ends with its check byte gives 0. The second
// bound keeps the loop inside Data when Length is larger than the array.
uint8_t FrameCheck(const TFrameBuffer& buffer) {
    uint8_t x = 0;
    for (int i = 0; i < buffer.Length && i < TFrameBuffer::kCapacity; ++i)
        x ^= buffer.Data[i];
    return x;
}

TFrameBuffer BuildRequest(uint8_t cmd, uint8_t arg) {
    TFrameBuffer b;
    b.Data[0] = cmd;
    b.Data[1] = arg;
    b.Length = 2;
    return b;
}

// The word goes high byte first, unlike the words in sensor blocks: 0x1234 puts 0x12 in Data[2]
// and 0x34 in Data[3].
TFrameBuffer BuildRequestWord(uint8_t cmd, uint8_t arg, uint16_t value) {
    TFrameBuffer b = BuildRequest(cmd, arg);
    b.Data[2] = uint8_t(value >> 8);
    b.Data[3] = uint8_t(value & 0xFF);
    b.Length = 4;
    return b;
}

TFrameBuffer BuildRequest6(uint8_t cmd, uint8_t arg, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
    TFrameBuffer b = BuildRequest(cmd, arg);
    b.Data[2] = b1;
    b.Data[3] = b2;
    b.Data[4] = b3;
    b.Data[5] = b4;
    b.Length = 6;
    return b;
}

void SetRequestHead(TFrameBuffer& buffer, uint8_t cmd, uint8_t arg, int count) {
    buffer.Data[0] = cmd;
    buffer.Data[1] = arg;
    // The bounds keep a negative count from wrapping in the unsigned Length and leave one byte of
    // the array for the check: count 300 gives 257, count -5 gives 0.
    buffer.Length = uint16_t(std::clamp(count + 2, 0, TFrameBuffer::kCapacity - 1));
}

void ClearFrame(TFrameBuffer& buffer) {
    buffer.Length = 0;
    buffer.Data.fill(0);
}

QByteArray NibbleEncode(uint8_t byte) {
    QByteArray s(2, '0');
    // 0xA2 becomes ':' and '2'. The characters fall in 0x30..0x3F, so an encoded byte cannot be
    // mistaken for a marker 0x01..0x04.
    s[0] = char(0x30 + (byte >> 4));
    s[1] = char(0x30 + (byte & 0x0F));
    return s;
}

uint8_t NibbleDecode(char high, char low) { return uint8_t(((uint8_t(high) & 0x0F) << 4) | (uint8_t(low) & 0x0F)); }

FrameAddressing AddressingOf(const TCommSetup& setup) {
    FrameAddressing a;
    a.unit = setup.Address | setup.MAddress;
    a.redirect = setup.EnableRedirect;
    a.redirector = setup.RedirectAddress | setup.MRedirectAddress;
    return a;
}

// Without redirection, payload 70 01 (hex) for unit 0xA2 has check 0x71, so the raw byte 0xA2 and
// the characters "700171" go between the markers.
QByteArray EncodeFrameText(const TFrameBuffer& payload, const FrameAddressing& a, uint8_t start, uint8_t end) {
    // Requests carry at most 256 bytes, leaving room for the check byte.
    const int n = std::min<int>(payload.Length, TFrameBuffer::kCapacity - 1);
    uint8_t check = 0;
    QByteArray body;
    body.reserve(2 * n + 2);
    for (int i = 0; i < n; ++i) {
        check ^= payload.Data[i];
        body += NibbleEncode(payload.Data[i]);
    }
    body += NibbleEncode(check);
    QByteArray text;
    text += char(start);
    // The redirector takes the raw address byte, and the unit travels as a nibble pair. The
    // wrapper's check covers only command and unit, since the body ends with its own: unit 0xA2
    // gives 0xA2 ^ 0xFF = 0x5D.
    if (a.redirect) {
        text += char(a.redirector);
        text += NibbleEncode(kRedirectCommand);
        text += NibbleEncode(a.unit);
        text += body;
        text += NibbleEncode(uint8_t(a.unit ^ kRedirectCommand));
    } else {
        text += char(a.unit);
        text += body;
    }
    text += char(end);
    return text;
}

int DecodeFrameText(const QByteArray& raw, const FrameAddressing& a, uint8_t start, uint8_t end, TFrameBuffer& out) {
    const qsizetype s = raw.indexOf(char(start));
    // Both searches take the first match, so an end marker ahead of the start marker fails the
    // distance test below.
    const qsizetype e = raw.indexOf(char(end));
    if (e < 0)
        return StatusNoEnd;
    // At least three characters between the markers: an address and one pair.
    if (s < 0 || s + 3 >= e)
        return StatusNoStart;
    QByteArray text = raw.mid(s + 1, e - s - 1);
    if (a.redirect) {
        if (uint8_t(text[0]) != a.redirector)
            return StatusAddress;
        if (NibbleDecode(text[1], text[2]) != kRedirectCommand)
            return StatusRedirect;
        if (text.size() < 7)  // no room for the unit address and the wrapper's check byte
            return StatusCheckByte;
        const uint8_t unit = NibbleDecode(text[3], text[4]);
        const uint8_t wrapperCheck = NibbleDecode(text[text.size() - 2], text[text.size() - 1]);
        if ((kRedirectCommand ^ unit ^ wrapperCheck) != 0)
            return StatusCheckByte;
        // Reduces the wrapped text to the plain form, raw unit byte and body, so the checks below
        // serve both cases. The 7 characters taken off are one for the redirector and two each for
        // command, unit and wrapper check.
        text = char(unit) + text.mid(5, text.size() - 7);
    }
    if (uint8_t(text[0]) != a.unit)
        return StatusAddress;
    // The division drops an unpaired last character. The size test has to precede the loop, which
    // writes to out.Data with no other bound.
    const qsizetype pairs = (text.size() - 1) / 2;
    if (pairs > TFrameBuffer::kCapacity)
        return StatusSize;
    uint8_t x = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        const uint8_t b = NibbleDecode(text[1 + 2 * i], text[2 + 2 * i]);
        out.Data[size_t(i)] = b;
        x ^= b;
    }
    // Length counts the check byte too: command, argument and 28 data bytes give 31.
    out.Length = uint16_t(pairs);
    return x == 0 ? StatusOk : StatusCheckByte;
}

namespace {

// An error byte 0xB1..0xBF stands where the command echo would be.
constexpr uint8_t kErrorMask = 0xF0, kErrorMark = 0xB0;
constexpr bool IsErrorByte(uint8_t b) { return (b & kErrorMask) == kErrorMark; }

} // namespace

bool AnswerBelongsTo(const TFrameBuffer& answer, const TFrameBuffer& request) {
    // The decoded length counts the check byte: an answer without both echoes answers nothing.
    constexpr int kEchoBytes = 2;
    if (answer.Length < kEchoBytes + 1 || request.Length < kEchoBytes)
        return false;
    const bool command = answer.Data[0] == request.Data[0] || IsErrorByte(answer.Data[0]);
    return command && answer.Data[1] == request.Data[1];
}

int DecodeAnswerTo(const QByteArray& text, const FrameAddressing& a, const TFrameBuffer& request, TFrameBuffer& out,
                   int& strays) {
    strays = 0;
    int failure = StatusOk;
    TFrameBuffer failed;
    qsizetype pos = 0;
    for (;;) {
        // One frame: up to and with the next end marker (the rest of the text when there is none).
        const qsizetype end = text.indexOf(char(kAnswerEnd), pos);
        const QByteArray frame = end < 0 ? text.mid(pos) : text.mid(pos, end + 1 - pos);
        TFrameBuffer candidate;
        const int status = DecodeAnswer(frame, a, candidate);
        if (status == StatusOk && AnswerBelongsTo(candidate, request)) {
            out = candidate;
            return StatusOk;
        }
        if (status == StatusOk) {
            ++strays;
        } else if (failure == StatusOk) {
            failure = status;
            failed = candidate;
        }
        if (end < 0)
            break;
        pos = end + 1;
        // What follows can be a frame only if it has a start marker.
        if (text.indexOf(char(kAnswerStart), pos) < 0)
            break;
    }
    if (failure != StatusOk) {
        out = failed;
        return failure;
    }
    return StatusNoAnswer;
}

uint8_t AnswerError(const TFrameBuffer& answer, int32_t& status) {
    if (!IsErrorByte(answer.Data[0]))
        return 0;
    status = StatusProtocolError;
    return answer.Data[0] & 0x0F;
}

// A status without a case, 0 included, returns the message unchanged; StatusEscape drops the
// message altogether.
QString StatusMessage(const QString& message, int status, int errorCode) {
    switch (status) {
    case 2: return message + QStringLiteral(" error frame end ");
    case 3: return message + QStringLiteral(" error csm ");
    case 4: return message + QStringLiteral(" error size ");
    case 5: return message + QStringLiteral(" error command ");
    case 7: return message + QStringLiteral(" error address ");
    case 8: return message + QStringLiteral(" error frame start ");
    case 9: return message + QStringLiteral(" error length ");
    case 10:
        switch (errorCode) {
        case 1: return message + QStringLiteral(" error protocol : unknown command");
        case 2: return message + QStringLiteral(" error protocol : value out of range");
        case 3: return message + QStringLiteral(" error protocol : csm error");
        case 4: return message + QStringLiteral(" error protocol : wrong format");
        case 5: return message + QStringLiteral(" error protocol : value is read only");
        default: return message + QStringLiteral(" error protocol : ?");
        }
    case 11: return message + QStringLiteral(" out ");
    case 12: return message + QStringLiteral(" error trans ");
    case StatusEscape: return QStringLiteral(" ESCAPE ");
    default: return message;
    }
}

} // namespace tev
