#pragma once

#include <QString>

namespace tev {

// The per-channel start with the desktop session: an XDG autostart entry
// "<config>/autostart/<program name><channel>.desktop" whose Exec is the program's full path.
class Autostart {
public:
    // `configDir` empty: $XDG_CONFIG_HOME or ~/.config.
    Autostart(QString programPath, int channel, QString configDir = QString());

    QString entryPath() const;
    // The entry exists and starts this very program.
    bool isOn() const;
    // Writes or removes the entry; false when it cannot.
    bool set(bool on) const;

private:
    QString program_;
    int channel_;
    QString configDir_;
};

} // namespace tev
