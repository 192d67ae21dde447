#pragma once

#include <QString>
#include <QStringList>

namespace tev {

struct FileLocations {
    QString workingDir;
    QString configFile;  // full path once the rule has run
};

// Applies the command-line rule to the default working folder and channel-file name:
//  "-r"/"-R"   working folder := the program's folder, channel file prefixed with it;
//  "-c<name>"  the channel file is <name> (a bare name or a path); "-c" alone takes the next argument.
// Afterwards a channel file with a folder part makes that folder the working folder; a bare name
// is placed in the working folder. Other arguments are left to others.
FileLocations ApplyCommandLine(const QStringList& args, const QString& programDir, const QString& workingDir,
                               const QString& configFileName);

} // namespace tev
