#pragma once

#include <QByteArray>
#include <QString>

namespace tev {

// Text from outside (the gateway, the module, a settings file) made safe for a log line and a
// terminal: control characters (C0, DEL, C1) become visible escapes ("\x1b", "\r", "\n", "\t",
// "\\" for the backslash itself), so no byte from a peer can move the cursor, clear a screen or
// start a new line. Everything else is kept as it is.
QString VisibleText(const QString& text);
// Bytes of an 8-bit line: each byte is one character (Latin-1), then as above.
QString VisibleText(const QByteArray& bytes);

} // namespace tev
