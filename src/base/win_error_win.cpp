#include "win_error.h"

#include <windows.h>

namespace tev {

QString WindowsErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = n && text ? QString::fromWCharArray(text, int(n)).trimmed() : QString();
    if (text)
        LocalFree(text);
    const QString number = QStringLiteral("(%1)").arg(code);
    return message.isEmpty() ? QStringLiteral("system error ") + number : message + QLatin1Char(' ') + number;
}

} // namespace tev
