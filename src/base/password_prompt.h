#pragma once

#include <QString>

namespace tev {

// A password for one of the --set-...-password commands, read from standard input: one line,
// not echoed when the input is a terminal (the prompt then goes to standard error), so it never
// stands on a command line or in the shell's history. Empty when nothing was given.
QString ReadPasswordFromInput(const char* prompt);

} // namespace tev
