#pragma once

#include <QString>

namespace tev {

// The program's version strings, compiled in. A key without a value falls back to a built-in
// text (the legal texts to the installation's, see Installation); unknown keys give empty text.
QString VersionString(const QString& key);

} // namespace tev
