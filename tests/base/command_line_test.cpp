#include "base/command_line.h"

#include <QDir>

#include <gtest/gtest.h>

namespace tev {
namespace {

// A path from the root: on Windows it lies on the current drive, as the command line makes it.
QString rooted(const char* path) {
#ifdef Q_OS_WIN
    return QDir::currentPath().left(2) + QString::fromUtf8(path);
#else
    return QString::fromUtf8(path);
#endif
}

struct Case {
    QStringList args;
    QString workingDir;
    QString configFile;
};

TEST(CommandLine, Table) {
    const QString prog = rooted("/opt/tevrf/bin");
    const QString docs = rooted("/home/u/Documents/PELUX Revizevera/TEV-RF Configurator");
    const Case cases[] = {
        {{}, rooted("/home/u/Documents/PELUX Revizevera/TEV-RF Configurator"),
         rooted("/home/u/Documents/PELUX Revizevera/TEV-RF Configurator/REDIVUdovovudaded_1.cli")},
        {{"-r"}, rooted("/opt/tevrf/bin"), rooted("/opt/tevrf/bin/REDIVUdovovudaded_1.cli")},
        {{"-R"}, rooted("/opt/tevrf/bin"), rooted("/opt/tevrf/bin/REDIVUdovovudaded_1.cli")},
        {{"-c/srv/kiln/k2.cli"}, rooted("/srv/kiln"), rooted("/srv/kiln/k2.cli")},
        {{"-cmine.cli"}, rooted("/home/u/Documents/PELUX Revizevera/TEV-RF Configurator"),
         rooted("/home/u/Documents/PELUX Revizevera/TEV-RF Configurator/mine.cli")},
        {{"-c", "/srv/kiln/k3.cli"}, rooted("/srv/kiln"), rooted("/srv/kiln/k3.cli")},
        {{"-r", "-cmine.cli"}, rooted("/opt/tevrf/bin"), rooted("/opt/tevrf/bin/mine.cli")},
        {{"--headless", "other"}, rooted("/home/u/Documents/PELUX Revizevera/TEV-RF Configurator"),
         rooted("/home/u/Documents/PELUX Revizevera/TEV-RF Configurator/REDIVUdovovudaded_1.cli")},
    };
    for (const Case& c : cases) {
        const FileLocations loc = ApplyCommandLine(c.args, prog, docs, "REDIVUdovovudaded_1.cli");
        EXPECT_EQ(loc.workingDir, c.workingDir) << c.args.join(' ').toStdString();
        EXPECT_EQ(loc.configFile, c.configFile) << c.args.join(' ').toStdString();
    }
}

#ifdef Q_OS_WIN
// A path written with the system's own separators names the same file as with slashes.
TEST(CommandLine, WindowsSeparators) {
    const QString drive = QDir::currentPath().left(2);
    const QString prog = drive + "/opt/tevrf/bin";
    const QString docs = drive + "/home/u/Documents";
    const Case cases[] = {
        {{"-c" + drive + "\\srv\\kiln\\k2.cli"}, drive + "/srv/kiln", drive + "/srv/kiln/k2.cli"},
        {{"-c", drive + "\\srv\\k3.cli"}, drive + "/srv", drive + "/srv/k3.cli"},
    };
    for (const Case& c : cases) {
        const FileLocations loc = ApplyCommandLine(c.args, prog, docs, "REDIVUdovovudaded_1.cli");
        EXPECT_EQ(loc.workingDir, c.workingDir) << c.args.join(' ').toStdString();
        EXPECT_EQ(loc.configFile, c.configFile) << c.args.join(' ').toStdString();
    }
}
#else
// Here a backslash is part of a name, not a separator.
TEST(CommandLine, ABackslashIsPartOfTheName) {
    const FileLocations loc = ApplyCommandLine({"-ca\\b.cli"}, "/opt/tevrf/bin", "/home/u/d", "k.cli");
    EXPECT_EQ(loc.workingDir, "/home/u/d");
    EXPECT_EQ(loc.configFile, "/home/u/d/a\\b.cli");
}
#endif

} // namespace
} // namespace tev
