/*
 * Checks how text lines exchanged with a gateway are taken apart, and how text is made fit to
 * show. One helper reads a key's value, another cuts out a field between two markers and moves a
 * position on, and ParseGatewayAnswer turns a whole answer line into a status and a frame. The
 * tests are tables of input and expected output and need no connection.
 */
#include "link/gateway_protocol.h"
#include "link/visible_text.h"

#include <gtest/gtest.h>

namespace tev {
namespace {

// The key is passed with its equals sign, which is why TOUT= does not match inside TOUTT=. A value
// ends at a blank or at the end of the line; a missing key and an empty value both give an empty
// result.
TEST(GatewayProtocol, KeyValueTable) {
    struct {
        QByteArray line, key, value;
    } cases[] = {
        {"USER=TEV-cn1 OK", "USER=", "TEV-cn1"},
        {"USER=TEV-cn1", "USER=", "TEV-cn1"},
        {"BAUD=57600 PARITY=EVEN", "PARITY=", "EVEN"},
        {"TOUT=10 TOUTT=12", "TOUT=", "10"},
        {"TOUT=10 TOUTT=12", "TOUTT=", "12"},
        {"BAUD=57600", "RET=", ""},
        {"RET=", "RET=", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyValue(c.line, c.key), c.value) << c.line.constData() << " / " << c.key.constData();
}

TEST(GatewayProtocol, FieldValueMovesPastEachField) {
    // The literals are split because a hex escape takes in every hex digit after it: \xa2 followed
    // directly by 7000 would be read as one number.
    const QByteArray line = "BODY=\x01\xa2" "7000" "70\x04" "END ANSWER=\x02\xa2" "7000" "70\x03\rEND ";
    qsizetype pos = 0;
    QByteArray v;
    ASSERT_TRUE(FieldValue(line, "BODY=", "END", pos, v));
    EXPECT_EQ(v, "\x01\xa2" "7000" "70\x04");
    ASSERT_TRUE(FieldValue(line, "ANSWER=", "END", pos, v));
    EXPECT_EQ(v, "\x02\xa2" "7000" "70\x03");  // the CR before END is not part of it
    // The position now lies behind the only ANSWER field, so the same search finds nothing more.
    EXPECT_FALSE(FieldValue(line, "ANSWER=", "END", pos, v));
    qsizetype p2 = 0;
    EXPECT_FALSE(FieldValue("BODY=END ", "BODY=", "END", p2, v));  // nothing between: no field
    // A failed search leaves the position where it was.
    EXPECT_EQ(p2, 0);
}

// Status 0 comes with the frame, 13 stands for ERROR=NotConnect, and 11 covers everything else,
// including empty lines and garbage. The frame is empty unless the status is 0.
TEST(GatewayProtocol, FrameAnswerTable) {
    struct {
        QByteArray line;
        int status;
        QByteArray frame;
    } cases[] = {
        {"BODY=xEND ANSWER=\x02zz\x03" "END ", 0, "\x02zz\x03"},
        {"BODY=xEND ANSWER=\x02zz\x03\rEND ", 0, "\x02zz\x03"},
        {"BODY=xEND ERROR=TimeOut ", 11, ""},
        {"BODY=xEND ERROR=NotConnect ", 13, ""},
        {"BODY=xEND ERROR=NotConnect", 11, ""},  // no blank: no field
        {"BODY=xEND ERROR=Other ", 11, ""},
        {"BODY=xEND", 11, ""},
        {"ANSWER=\x02zz\x03" "END ", 11, ""},  // no BODY field
        {"", 11, ""},
        {"garbage without any key", 11, ""},
    };
    for (const auto& c : cases) {
        const GatewayAnswer a = ParseGatewayAnswer(c.line);
        EXPECT_EQ(a.status, c.status) << c.line.constData();
        EXPECT_EQ(a.frame, c.frame) << c.line.constData();
    }
}

TEST(VisibleTextTable, ControlCharactersBecomeEscapes) {
    struct {
        QByteArray in;
        const char* out;
    } cases[] = {
        {"TEV-cn1 OK", "TEV-cn1 OK"},
        {"\x1b[2J", "\\x1b[2J"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {QByteArray("\x00\x7f\x9b", 3), "\\x00\\x7f\\x9b"},
        {"C:\\dir", "C:\\\\dir"},  // the backslash itself, so an escape can never be faked
        {"\xe8\xfc", "\xc3\xa8\xc3\xbc"},  // Latin-1 letters stay letters
    };
    for (const auto& c : cases)
        EXPECT_EQ(VisibleText(c.in), QString::fromUtf8(c.out)) << c.in.toHex().constData();
    // Text that is already a QString follows the same rule: the letter č stays, the control
    // character U+009B is escaped.
    EXPECT_EQ(VisibleText(QStringLiteral("čitanje\u009b")), QStringLiteral("čitanje\\x9b"));
}

} // namespace
} // namespace tev
