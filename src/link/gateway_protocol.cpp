/*
 * Picks values out of the gateway's answer lines: KeyValue for blank-separated words, FieldValue
 * for fields that end in a given terminator, and ParseGatewayAnswer to turn a frame answer into a
 * status and a frame.
 */
#include "gateway_protocol.h"

namespace tev {

QByteArray KeyValue(const QByteArray& line, const QByteArray& key) {
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return {};
    // For "BAUD=9600 PARITY=NONE" and the key "BAUD=", from is 5 and end is 9, which gives "9600".
    const qsizetype from = at + key.size();
    qsizetype end = line.indexOf(' ', from);
    if (end < 0)
        end = line.size();
    return line.mid(from, end - from);
}

bool FieldValue(const QByteArray& line, const QByteArray& key, const QByteArray& terminator, qsizetype& pos,
                QByteArray& value) {
    value.clear();
    const qsizetype at = line.indexOf(key, pos);
    if (at < 0)
        return false;
    const qsizetype from = at + key.size();
    const qsizetype term = line.indexOf(terminator, from);
    if (term < 0 || term - from < 1)
        return false;
    qsizetype end = term;
    // At least one byte precedes the terminator here, so end - 1 is in range; a lone CR gives an
    // empty value and still counts as found.
    if (line[end - 1] == '\r')
        --end;
    value = line.mid(from, end - from);
    // Past the terminator and the blank that follows "END".
    pos = term + 4;
    return true;
}

GatewayAnswer ParseGatewayAnswer(const QByteArray& line) {
    GatewayAnswer a;
    qsizetype pos = 0;
    QByteArray value;
    if (!FieldValue(line, "BODY=", "END", pos, value))
        return a;
    if (FieldValue(line, "ANSWER=", "END", pos, value)) {
        a.status = 0;
        a.frame = value;
        return a;
    }
    // The blank is required: a line ending right after "NotConnect" keeps status 11.
    if (FieldValue(line, "ERROR=", " ", pos, value) && value == "NotConnect")
        a.status = 13;
    return a;
}

} // namespace tev
