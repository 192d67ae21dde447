#pragma once

#include <QString>

namespace tev {

// The per-channel start with the system. On Windows a string value in the machine-wide "Run" key
// (HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run) named after the program file
// without its extension and the channel ("tevrf2"), whose data is the program's full path (quoted
// when it holds a blank, so the system never starts a program named by its first part).
// Elsewhere an XDG autostart entry "<config>/autostart/<program name><channel>.desktop" whose Exec
// is the program's full path.
class Autostart {
public:
    // `place` empty: the system's own place. Else (tests) the XDG configuration folder, or on
    // Windows the key below HKEY_LOCAL_MACHINE that stands in for the "Run" key.
    Autostart(QString programPath, int channel, QString place = QString());

    // Where the entry is: the file, or the key and value name.
    QString entryPath() const;
    // The entry exists and starts this very program.
    bool isOn() const;
    // Writes or removes the entry; false when it cannot, with `error` saying why (on Windows the
    // right to write the machine-wide key is an administrator's).
    bool set(bool on, QString* error = nullptr) const;

private:
    QString program_;
    int channel_;
    QString place_;
};

} // namespace tev
