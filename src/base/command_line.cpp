#include "command_line.h"

#include <QDir>
#include <QFileInfo>

namespace tev {

FileLocations ApplyCommandLine(const QStringList& args, const QString& programDir, const QString& workingDir,
                               const QString& configFileName) {
    FileLocations loc{workingDir, configFileName};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-r") || a == QLatin1String("-R")) {
            loc.workingDir = programDir;
            loc.configFile = programDir + QLatin1Char('/') + loc.configFile;
        } else if (a.startsWith(QLatin1String("-c"))) {
            QString name = a.mid(2);
            if (name.isEmpty() && i + 1 < args.size())
                name = args[++i];
            // A Windows path's own separators ("C:\\kiln\\k2.cli"); elsewhere a no-op, where a
            // backslash may be part of a name.
            if (!name.isEmpty())
                loc.configFile = QDir::fromNativeSeparators(name);
        }
    }
    if (loc.configFile.contains(QLatin1Char('/'))) {
        const QFileInfo fi(loc.configFile);
        loc.workingDir = QDir::cleanPath(fi.absolutePath());
        loc.configFile = QDir::cleanPath(fi.absoluteFilePath());
    } else {
        loc.configFile = loc.workingDir + QLatin1Char('/') + loc.configFile;
    }
    return loc;
}

} // namespace tev
