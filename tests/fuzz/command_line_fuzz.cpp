// The command line (arguments split at NUL bytes, as the system hands them over): the channel file
// always lies in the working folder the rule gives, both are clean absolute paths when named by a
// path, and the web and channel options read without harm.
#include "base/command_line.h"
#include "web/web_settings.h"

#include <QDir>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QStringList args;
    for (const QByteArray& a : QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0'))
        args << QString::fromLocal8Bit(a);
    const QString programDir = QStringLiteral("/opt/tevrf");
    const QString docs = QStringLiteral("/home/op/Documents/PELUX Revizevera/TEV-RF Configurator");
    const tev::FileLocations loc = tev::ApplyCommandLine(args, programDir, docs, QStringLiteral("REDIVUdovovudaded_1.cli"));
    if (loc.configFile.isEmpty() || loc.workingDir.isEmpty())
        __builtin_trap();
    // A name that ends in a separator names a folder: the settings reader then refuses it with its
    // reason ("a folder, not a file"); any other name is a file of the working folder.
    const bool folderNamed = loc.configFile == loc.workingDir;
    if (!folderNamed && QFileInfo(loc.configFile).absolutePath() != loc.workingDir &&
        QFileInfo(loc.configFile).path() != loc.workingDir)
        __builtin_trap();
    bool malformed = false;
    const auto endpoint = tev::WebEndpointOption(args, &malformed);
    if (endpoint && malformed)
        __builtin_trap();
    for (const QString& a : args)
        (void)tev::ParseWebEndpoint(a);
    return 0;
}
