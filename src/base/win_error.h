#pragma once

#include <QString>

namespace tev {

// The system's own text for a Windows error code (GetLastError, an HRESULT), with the code, for
// messages that tell the operator why a call of the system failed: "Access is denied. (5)".
QString WindowsErrorText(unsigned long code);

} // namespace tev
