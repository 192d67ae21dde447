/*
 * Runs ApplyCommandLine over a table of argument lists and compares the working directory and
 * configuration file it returns. Without options both lie in the documents folder, -r or -R
 * selects the program folder, and -c names the configuration file; other arguments leave the
 * defaults alone.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

namespace tev {
namespace {

TEST(CommandLine, Table) {
    struct Case {
        QStringList args;
        const char* workingDir;
        const char* configFile;
    };
    const QString prog = "/opt/tevrf/bin";
    const QString docs = "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator";
    // An absolute -c path moves the working directory to its own folder, so /srv/kiln/k2.cli gives
    // /srv/kiln, while a bare name such as mine.cli is joined to the directory already chosen by
    // the presence or absence of -r.
    const Case cases[] = {
        {{}, "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator",
         "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator/REDIVUdovovudaded_1.cli"},
        {{"-r"}, "/opt/tevrf/bin", "/opt/tevrf/bin/REDIVUdovovudaded_1.cli"},
        {{"-R"}, "/opt/tevrf/bin", "/opt/tevrf/bin/REDIVUdovovudaded_1.cli"},
        {{"-c/srv/kiln/k2.cli"}, "/srv/kiln", "/srv/kiln/k2.cli"},
        {{"-cmine.cli"}, "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator",
         "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator/mine.cli"},
        {{"-c", "/srv/kiln/k3.cli"}, "/srv/kiln", "/srv/kiln/k3.cli"},
        {{"-r", "-cmine.cli"}, "/opt/tevrf/bin", "/opt/tevrf/bin/mine.cli"},
        {{"--headless", "other"}, "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator",
         "/home/u/Documents/PELUX Revizevera/TEV-RF Configurator/REDIVUdovovudaded_1.cli"},
    };
    for (const Case& c : cases) {
        const FileLocations loc = ApplyCommandLine(c.args, prog, docs, "REDIVUdovovudaded_1.cli");
        EXPECT_EQ(loc.workingDir, QString::fromUtf8(c.workingDir)) << c.args.join(' ').toStdString();
        EXPECT_EQ(loc.configFile, QString::fromUtf8(c.configFile)) << c.args.join(' ').toStdString();
    }
}

} // namespace
} // namespace tev
