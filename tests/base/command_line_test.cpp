#include "base/command_line.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tev {
namespace {

// A path named on the command line from the root: on Windows it lies on the current drive.
QString rooted(const char* path) {
#ifdef Q_OS_WIN
    return QDir::currentPath().left(2) + QString::fromUtf8(path);
#else
    return QString::fromUtf8(path);
#endif
}

TEST(CommandLine, Table) {
    struct Case {
        QStringList args;
        QString workingDir;
        QString configFile;
    };
    const QString prog = "/opt/tevrf/bin";
    const QString docs = "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator";
    const Case cases[] = {
        {{}, "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator",
         "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator/REDIVUdovovudaded_1.cli"},
        {{"-r"}, "/opt/tevrf/bin", "/opt/tevrf/bin/REDIVUdovovudaded_1.cli"},
        {{"-R"}, "/opt/tevrf/bin", "/opt/tevrf/bin/REDIVUdovovudaded_1.cli"},
        {{"-c/srv/kiln/k2.cli"}, rooted("/srv/kiln"), rooted("/srv/kiln/k2.cli")},
        {{"-cmine.cli"}, "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator",
         "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator/mine.cli"},
        {{"-c", "/srv/kiln/k3.cli"}, rooted("/srv/kiln"), rooted("/srv/kiln/k3.cli")},
        {{"-r", "-cmine.cli"}, "/opt/tevrf/bin", "/opt/tevrf/bin/mine.cli"},
        {{"--headless", "other"}, "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator",
         "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator/REDIVUdovovudaded_1.cli"},
    };
    for (const Case& c : cases) {
        const FileLocations loc = ApplyCommandLine(c.args, prog, docs, "REDIVUdovovudaded_1.cli");
        EXPECT_EQ(loc.workingDir, c.workingDir) << c.args.join(' ').toStdString();
        EXPECT_EQ(loc.configFile, c.configFile) << c.args.join(' ').toStdString();
    }
}

} // namespace
} // namespace tev
