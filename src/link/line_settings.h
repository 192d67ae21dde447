#pragma once

#include "base/records.h"

#include <QString>
#include <QStringList>

namespace tev {

// The line parameters an operator may choose, exactly as the settings dialog offers them.
const QStringList& BaudItems();      // "x", "1200" .. "230400", "user"
const QStringList& ParityItems();    // "NONE", "ODD", "EVEN"
const QStringList& DataBitsItems();  // "7", "8"
const QStringList& StopBitsItems();  // "1", "2"

// The highest rate a serial driver is asked for.
constexpr int kMaxBaud = 4000000;
// A baud setting is a decimal number from 1 to kMaxBaud, digits only.
bool IsBaudNumber(const QString& baud);

// The word for what a line parameter means, as the port reads it (upper-cased parity: "E"/"EVEN"
// even, "O"/"ODD" odd, anything else none; data bits "5", "6", "7" as such, anything else 8; stop
// bits "1", "2", anything else one and a half): "EVEN", "ODD", "NONE"; "5" .. "8"; "1", "2", "1.5".
QString ParityWord(const QString& parity);
QString DataBitsWord(const QString& dataBits);
QString StopBitsWord(const QString& stopBits);

// Puts each line parameter of `setup` into the word of its meaning, so that the line runs as the
// file says and only these words reach the gateway's set-up line; a baud that is not a number
// becomes the default. Returns one log line for each value that was none of the known spellings.
QStringList CheckLineSettings(TCommSetup& setup);

} // namespace tev
