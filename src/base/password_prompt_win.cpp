#include "password_prompt.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <windows.h>

namespace tev {

QString ReadPasswordFromInput(const char* prompt) {
    // On a console the typed characters are not echoed; from a pipe the line is read as it comes.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    const bool terminal = in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &saved);
    if (terminal) {
        std::fputs(prompt, stderr);
        SetConsoleMode(in, saved & ~DWORD(ENABLE_ECHO_INPUT));
    }
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (terminal) {
        SetConsoleMode(in, saved);
        std::fputs("\n", stderr);
    }
    return QString::fromStdString(line);
}

} // namespace tev
