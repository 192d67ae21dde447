#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

namespace tev {

struct TCommSetup;

// The payload of one request or answer: byte 0 command, byte 1 argument, then the data.
struct TFrameBuffer {
    static constexpr int kCapacity = 258;
    uint16_t Length = 0;
    std::array<uint8_t, kCapacity> Data{};
};

// Frame marker bytes.
constexpr uint8_t kRequestStart = 0x01;
constexpr uint8_t kAnswerStart = 0x02;
constexpr uint8_t kAnswerEnd = 0x03;
constexpr uint8_t kRequestEnd = 0x04;
constexpr uint8_t kRedirectCommand = 0xFF;

uint8_t FrameCheck(const TFrameBuffer& buffer);
TFrameBuffer BuildRequest(uint8_t cmd, uint8_t arg);
TFrameBuffer BuildRequestWord(uint8_t cmd, uint8_t arg, uint16_t value);
TFrameBuffer BuildRequest6(uint8_t cmd, uint8_t arg, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);
// Sets command, argument and Length = count + 2, keeping the data bytes the caller filled.
void SetRequestHead(TFrameBuffer& buffer, uint8_t cmd, uint8_t arg, int count);
void ClearFrame(TFrameBuffer& buffer);

// A byte as two characters 0x30 + nibble, high first ("0".."9", ":".."?"); decoding takes the low
// four bits of each character, so it never fails.
QByteArray NibbleEncode(uint8_t byte);
uint8_t NibbleDecode(char high, char low);

// Addressing of one frame, from the communication settings.
struct FrameAddressing {
    uint8_t unit = 0xA2;        // Address OR MAddress
    bool redirect = false;
    uint8_t redirector = 0x41;  // RedirectAddress OR MRedirectAddress
};
FrameAddressing AddressingOf(const TCommSetup& setup);

// The wire text of a frame with its check byte appended, between `start` and `end` markers:
// requests use 0x01 .. 0x04, answers (the simulated module's) 0x02 .. 0x03.
QByteArray EncodeFrameText(const TFrameBuffer& payload, const FrameAddressing& a, uint8_t start, uint8_t end);
inline QByteArray EncodeFrame(const TFrameBuffer& request, const FrameAddressing& a) {
    return EncodeFrameText(request, a, kRequestStart, kRequestEnd);
}

// The checks of a received frame text, in order, as a link status (0 when good). On a check-byte
// failure the decoded bytes are left in `out`; on earlier failures `out` is untouched. A frame
// that would decode to more bytes than the buffer holds is refused with status 4.
int DecodeFrameText(const QByteArray& text, const FrameAddressing& a, uint8_t start, uint8_t end, TFrameBuffer& out);
inline int DecodeAnswer(const QByteArray& text, const FrameAddressing& a, TFrameBuffer& out) {
    return DecodeFrameText(text, a, kAnswerStart, kAnswerEnd, out);
}

// Whether a decoded answer is the one to `request`: its argument echo is the request's, and its
// command echo is the request's command or an error byte. A late answer to an earlier request can
// reach the window of the next one (a slow line, a gateway relaying it with the next line).
bool AnswerBelongsTo(const TFrameBuffer& answer, const TFrameBuffer& request);

// The answer to `request` among the frames of `text`, which may hold several (what one read window
// caught, oldest first): the first frame that decodes and belongs. Frames that decode but answer
// another request are skipped and counted in `strays`. When none belongs, the status is that of
// the first frame that failed its checks (its bytes left in `out`, as DecodeAnswer leaves them),
// else 11: what arrived was no answer to this request.
int DecodeAnswerTo(const QByteArray& text, const FrameAddressing& a, const TFrameBuffer& request, TFrameBuffer& out,
                   int& strays);

// When byte 0 is an error byte 0xB1..0xBF: sets `status` to 10 and returns its low nibble; else 0.
uint8_t AnswerError(const TFrameBuffer& answer, int32_t& status);

// `message` followed by the text of `status` (for 10 chosen by `errorCode`); 15 gives " ESCAPE ".
QString StatusMessage(const QString& message, int status, int errorCode);

// Status 15 is never stored: loops pass it when the operator pressed Esc.
constexpr int StatusEscape = 15;

} // namespace tev
