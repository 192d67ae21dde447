#pragma once

#include "base/records.h"

#include <QString>
#include <QStringList>

namespace tev {

// The line parameters an operator may choose, exactly as the settings dialog offers them. These
// words go into the gateway's set-up line, so nothing else may reach it.
const QStringList& BaudItems();      // "x", "1200" .. "230400", "user"
const QStringList& ParityItems();    // "NONE", "ODD", "EVEN"
const QStringList& DataBitsItems();  // "7", "8"
const QStringList& StopBitsItems();  // "1", "2"

// The highest rate a serial driver is asked for.
constexpr int kMaxBaud = 4000000;
// A baud setting is a decimal number from 1 to kMaxBaud, digits only.
bool IsBaudNumber(const QString& baud);

// Replaces every line parameter of `setup` that is not one of its items (the baud: not a number)
// by its default, and returns one log line for each.
QStringList CheckLineSettings(TCommSetup& setup);

} // namespace tev
