#pragma once

#include <QByteArray>

namespace tev::test {

// The text of a settings file with the protected (SecretBox) value of `key` no longer whole: one
// character of its Base64 changed well inside the value. On Windows, where DPAPI keeps the key with
// the user and there is no key file to lose or swap, this is what stands for a value that this
// user's key cannot open.
inline QByteArray WithProtectedValueDamaged(QByteArray text, const QByteArray& key) {
    constexpr int kInto = 20;
    const qsizetype start = text.indexOf("\n" + key + "=!");
    if (start < 0)
        return text;
    const qsizetype at = start + 1 + key.size() + 2 + kInto;
    text[at] = text[at] == 'A' ? 'B' : 'A';
    return text;
}

} // namespace tev::test
