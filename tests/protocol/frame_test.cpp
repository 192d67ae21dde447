#include "link/link_status.h"
#include "protocol/frame.h"
#include "base/records.h"

#include <gtest/gtest.h>

namespace tev {
namespace {

// Gives raw bytes from hex digits. Literals written in several pieces are joined by the compiler;
// the breaks only set the end mark or a single byte apart.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Address 2 appears on the line as the byte A2. The redirector's address is left at its default,
// which the frames below expect to be 41.
FrameAddressing defaults(bool redirect = false) {
    TCommSetup s;
    s.Address = 2;
    s.EnableRedirect = redirect;
    return AddressingOf(s);
}

TEST(Frame, WorkedExamplesByteForByte) {
    // After the start 01 and address A2 come 70, 00 and the check 70, each as two characters, then
    // the end 04. The check is 70 xor 00.
    EXPECT_EQ(EncodeFrame(BuildRequest(0x70, 0x00), defaults()), hex("01A2373030303730" "04"));
    // The wrapper holds FF, then A2 as text, then the inner bytes 70 00 70. Its check is FF xor A2
    // xor 70 xor 00 xor 70 = 5D, written as 35 3D.
    EXPECT_EQ(EncodeFrame(BuildRequest(0x70, 0x00), defaults(true)), hex("01413F3F3A32373030303730353D04"));
    TFrameBuffer err;
    err.Data[0] = 0xB1;
    err.Length = 2;
    EXPECT_EQ(EncodeFrameText(err, defaults(), kAnswerStart, kAnswerEnd), hex("02A23B3130303B3103"));
    // and back: the protocol-error answer decodes, and AnswerError reads its code
    TFrameBuffer out;
    ASSERT_EQ(DecodeAnswer(hex("02A23B3130303B3103"), defaults(), out), StatusOk);
    int32_t status = 0;
    EXPECT_EQ(AnswerError(out, status), 1);
    EXPECT_EQ(status, StatusProtocolError);
}

TEST(Frame, NibbleText) {
    // Each half of the byte is added to 0x30, so values above 9 run on into the characters after
    // '9': A becomes ':' and F becomes '?'. They are not the usual hex letters.
    EXPECT_EQ(NibbleEncode(0xA2), ":2");
    EXPECT_EQ(NibbleEncode(0xFF), "??");
    EXPECT_EQ(NibbleEncode(0x00), "00");
    EXPECT_EQ(NibbleDecode(':', '2'), 0xA2);
    // 'z' is 0x7A and 'A' is 0x41, which leaves A and 1.
    EXPECT_EQ(NibbleDecode('z', 'A'), 0xA1);  // only the low four bits count
}

TEST(Frame, BuildersAndCheck) {
    const TFrameBuffer w = BuildRequestWord(0x52, 150, 0x1234);
    EXPECT_EQ(w.Length, 4);
    // The word goes high byte first.
    EXPECT_EQ(w.Data[2], 0x12);
    EXPECT_EQ(w.Data[3], 0x34);
    const TFrameBuffer six = BuildRequest6(0x73, 4, 1, 2, 3, 4);
    EXPECT_EQ(six.Length, 6);
    // The check is the xor of the bytes in use.
    EXPECT_EQ(FrameCheck(six), 0x73 ^ 4 ^ 1 ^ 2 ^ 3 ^ 4);
    TFrameBuffer b;
    // Set before the head is written, to show that SetRequestHead leaves the data behind its two
    // bytes alone. The length becomes 42 + 2 = 44.
    b.Data[2] = 9;
    SetRequestHead(b, 0x77, 3, 42);
    EXPECT_EQ(b.Length, 44);
    EXPECT_EQ(b.Data[2], 9);
}

// Receive checks, in their order.
TEST(Frame, ReceiveTable) {
    // Decoding gives length 3, because the check byte stays in the buffer and is counted.
    const QByteArray good = hex("02A2373030303730" "03");  // 0x70 0x00, check 0x70
    struct Case {
        const char* name;
        QByteArray text;
        bool redirect;
        int status;
        // A value of -1 means that the buffer must not be touched. A wrong check byte in a plain
        // frame is found only after decoding, so there the length is 3.
        int length;
    } cases[] = {
        {"good", good, false, StatusOk, 3},
        {"bytes before 0x02 are skipped", hex("01A2373030303730" "04") + good, false, StatusOk, 3},
        {"no 0x03", hex("02A2373030303730"), false, StatusNoEnd, -1},
        {"0x03 without 0x02", hex("A2373030303730" "03"), false, StatusNoStart, -1},
        {"0x02 after 0x03", hex("0302A237303030"), false, StatusNoStart, -1},
        {"0x02 and 0x03 too close", hex("02A23003"), false, StatusNoStart, -1},
        {"wrong address before decoding", hex("02A3373030303730" "03"), false, StatusAddress, -1},
        {"check byte wrong", hex("02A2373030303731" "03"), false, StatusCheckByte, 3},
        {"odd nibble count: last character ignored", hex("02A2373030303730" "31" "03"), false, StatusOk, 3},
        {"redirected good", hex("02413F3F3A32373030303730353D03"), true, StatusOk, 3},
        {"redirector address wrong", hex("02423F3F3A32373030303730353D03"), true, StatusAddress, -1},
        {"wrapper command not 0xFF", hex("02413E3F3A32373030303730353D03"), true, StatusRedirect, -1},
        {"wrapper check wrong, inner frame right", hex("02413F3F3A32373030303730353E03"), true, StatusCheckByte, -1},
        {"inner unit address wrong", hex("02413F3F3A33373030303730353C03"), true, StatusAddress, -1},
    };
    for (const Case& c : cases) {
        TFrameBuffer out;
        // A length that no case produces, so a refused answer that still wrote to the buffer is
        // noticed.
        out.Length = 77;
        EXPECT_EQ(DecodeAnswer(c.text, defaults(c.redirect), out), c.status) << c.name;
        if (c.length >= 0)
            EXPECT_EQ(out.Length, c.length) << c.name;
        else
            EXPECT_EQ(out.Length, 77) << c.name << ": buffer untouched";
    }
}

TEST(Frame, AnOverlongAnswerIsRefusedWithoutOverrun) {
    QByteArray text = hex("02A2");
    // Two characters make one byte, so this is 300 bytes, more than the 258 that fit.
    text += QByteArray(2 * 300, '0');
    text += hex("03");
    TFrameBuffer out;
    EXPECT_EQ(DecodeAnswer(text, defaults(), out), StatusSize);
    EXPECT_EQ(out.Length, 0);
    // 258 bytes exactly still fit.
    QByteArray fits = hex("02A2") + QByteArray(2 * 258, '0') + hex("03");
    // The xor of zeros is 0, so the last zero byte serves as a correct check.
    EXPECT_EQ(DecodeAnswer(fits, defaults(), out), StatusOk);
    EXPECT_EQ(out.Length, 258);
}

TEST(Frame, StatusMessages) {
    struct {
        // The code matters only for status 10; a code without a text of its own, such as 7, gives
        // "?". Statuses with no text return the prefix alone, and 15 drops even the prefix.
        int status, code;
        const char* text;
    } cases[] = {
        {0, 0, "Senzor: 3 - "},
        {1, 0, "Senzor: 3 - "},
        {2, 0, "Senzor: 3 -  error frame end "},
        {3, 0, "Senzor: 3 -  error csm "},
        {4, 0, "Senzor: 3 -  error size "},
        {5, 0, "Senzor: 3 -  error command "},
        {6, 0, "Senzor: 3 - "},
        {7, 0, "Senzor: 3 -  error address "},
        {8, 0, "Senzor: 3 -  error frame start "},
        {9, 0, "Senzor: 3 -  error length "},
        {10, 1, "Senzor: 3 -  error protocol : unknown command"},
        {10, 2, "Senzor: 3 -  error protocol : value out of range"},
        {10, 3, "Senzor: 3 -  error protocol : csm error"},
        {10, 4, "Senzor: 3 -  error protocol : wrong format"},
        {10, 5, "Senzor: 3 -  error protocol : value is read only"},
        {10, 7, "Senzor: 3 -  error protocol : ?"},
        {11, 0, "Senzor: 3 -  out "},
        {12, 0, "Senzor: 3 -  error trans "},
        {13, 0, "Senzor: 3 - "},
        {14, 0, "Senzor: 3 - "},
        {15, 0, " ESCAPE "},
        {99, 0, "Senzor: 3 - "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusMessage("Senzor: 3 - ", c.status, c.code), QString::fromUtf8(c.text)) << c.status;
}

// What one read window caught, judged against the request it was read for: answers to another
// request (a late one, ahead of the right answer) are passed over and counted; a frame whose
// checks fail still decides when nothing belongs.
TEST(Frame, OnlyTheAnswerToTheRequestIsTaken) {
    const FrameAddressing a = defaults();
    auto answer = [&](std::initializer_list<uint8_t> bytes) {
        TFrameBuffer f;
        for (uint8_t b : bytes)
            f.Data[f.Length++] = b;
        return EncodeFrameText(f, a, kAnswerStart, kAnswerEnd);
    };
    const QByteArray probe3 = answer({0x72, 2, 10, 23, 3, 33});
    const QByteArray probe2 = answer({0x72, 1, 10, 22, 2, 33});
    const QByteArray state2 = answer({0x70, 2, 1, 33});
    const QByteArray error3 = answer({0xB2, 2});
    QByteArray corrupt = probe3;
    corrupt[4] = char(corrupt[4] ^ 1);
    const struct {
        const char* what;
        QByteArray text;
        int status;
        int strays;
        uint8_t first;  // answer byte 0 left in the buffer
    } cases[] = {
        {"its own answer", probe3, StatusOk, 0, 0x72},
        {"a request's echo before it", hex("01A237323032373004") + probe3, StatusOk, 0, 0x72},
        {"another slot's late answer first", probe2 + probe3, StatusOk, 1, 0x72},
        {"another command's late answer first", state2 + probe3, StatusOk, 1, 0x72},
        {"two late answers first", probe2 + state2 + probe3, StatusOk, 2, 0x72},
        {"only another slot's answer", probe2, StatusNoAnswer, 1, 0},
        {"a protocol error for this argument", error3, StatusOk, 0, 0xB2},
        {"a protocol error for another argument", answer({0xB2, 1}), StatusNoAnswer, 1, 0},
        {"a corrupt frame, then its own", corrupt + probe3, StatusOk, 0, 0x72},
        {"only a corrupt frame", corrupt, StatusCheckByte, 0, 0x72},
        {"a late answer, then a corrupt one", probe2 + corrupt, StatusCheckByte, 1, 0x72},
        {"no end marker", probe3.left(probe3.size() - 1), StatusNoEnd, 0, 0},
        {"an answer too short to echo", answer({0x72}), StatusNoAnswer, 1, 0},
    };
    const TFrameBuffer request = BuildRequest(0x72, 2);
    for (const auto& c : cases) {
        TFrameBuffer out;
        int strays = -1;
        EXPECT_EQ(DecodeAnswerTo(c.text, a, request, out, strays), c.status) << c.what;
        EXPECT_EQ(strays, c.strays) << c.what;
        EXPECT_EQ(out.Data[0], c.first) << c.what;
        if (c.status == StatusOk) {
            EXPECT_TRUE(AnswerBelongsTo(out, request)) << c.what;
        }
    }
}

} // namespace
} // namespace tev
