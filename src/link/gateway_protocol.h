#pragma once

#include <QByteArray>

namespace tev {

// Value of `key` in a gateway answer line: the bytes after its first occurrence up to the next
// blank or the end of the line; empty when the key is missing.
QByteArray KeyValue(const QByteArray& line, const QByteArray& key);

// A field of a frame answer: `key`, then `terminator` after it, with at least one byte between.
// The search starts at `pos` (0 at the start of a line) and, when the field is found, `pos` moves
// past its terminator so the next field is looked for after it. A CR just before the terminator
// is not part of the value.
bool FieldValue(const QByteArray& line, const QByteArray& key, const QByteArray& terminator, qsizetype& pos,
                QByteArray& value);

// What a gateway frame answer line says.
struct GatewayAnswer {
    int status = 11;     // 0 answer, 11 no answer, 13 the gateway has no line to the module
    QByteArray frame;    // with status 0: from its 0x02 to its 0x03
};
GatewayAnswer ParseGatewayAnswer(const QByteArray& line);

} // namespace tev
