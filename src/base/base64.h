#pragma once

#include <QByteArray>
#include <QString>

namespace tev {

// RFC 4648 Base64 without line breaks. Decoding works on whole groups of four characters and
// ignores one to three trailing characters, which is how stored passwords have always been read;
// Qt's decoder differs in those rules, so these are our own.
QString EncodeBase64(const QByteArray& bytes);
QByteArray DecodeBase64(const QString& text);

} // namespace tev
