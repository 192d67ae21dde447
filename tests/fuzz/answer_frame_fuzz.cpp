// Answer frames as they come off the line, with and without the redirect wrapper.
#include "protocol/frame.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte picks the addressing; the rest is the text.
    const tev::FrameAddressing a{uint8_t(0xA0 | (data[0] & 0x0F)), (data[0] & 0x80) != 0, 0x41};
    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    tev::TFrameBuffer out;
    const int status = tev::DecodeAnswer(text, a, out);
    if (out.Length > tev::TFrameBuffer::kCapacity)
        __builtin_trap();
    int32_t st = status;
    const uint8_t err = tev::AnswerError(out, st);
    (void)tev::StatusMessage(QStringLiteral("Senzor: 1 - "), st, err);
    // What decodes must encode back to a frame that decodes to the same bytes.
    if (status == 0 && out.Length >= 1) {
        tev::TFrameBuffer payload = out;
        --payload.Length;
        tev::TFrameBuffer again;
        if (tev::DecodeAnswer(tev::EncodeFrameText(payload, a, tev::kAnswerStart, tev::kAnswerEnd), a, again) != 0 ||
            again.Length != out.Length)
            __builtin_trap();
    }
    // The same text as one read window's catch, for a request taken from its first bytes: whatever
    // is taken must answer that request.
    if (size >= 3) {
        const tev::TFrameBuffer request = tev::BuildRequest(data[1], data[2]);
        tev::TFrameBuffer taken;
        int strays = 0;
        const int s = tev::DecodeAnswerTo(text, a, request, taken, strays);
        if (taken.Length > tev::TFrameBuffer::kCapacity || strays < 0 || strays > text.size())
            __builtin_trap();
        if (s == 0 && !tev::AnswerBelongsTo(taken, request))
            __builtin_trap();
    }
    return 0;
}
