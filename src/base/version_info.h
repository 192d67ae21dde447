#pragma once

#include <QString>

namespace tev {

// The program's version strings: on Windows from its version resource, elsewhere compiled in. A
// key without a value falls back to a built-in text (the legal texts to the installation's, see
// Installation); unknown keys give empty text.
QString VersionString(const QString& key);

// What the program itself carries under the key, without a fallback: empty when nothing.
QString CarriedVersionString(const QString& key);

} // namespace tev
