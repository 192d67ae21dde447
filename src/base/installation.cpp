/*
 * Finds the installation's settings file and reads the mail defaults and legal texts from it; a
 * key that is absent becomes an empty string.
 */
#include "installation.h"

#include "ini_file.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tev {

QString Installation::filePath() {
    const QString env = qEnvironmentVariable("TEVRF_INSTALL_INI");
    // A path from the environment is taken as it stands, without a check that the file exists.
    if (!env.isEmpty())
        return env;
    if (QCoreApplication::instance()) {
        const QString local = QCoreApplication::applicationDirPath() + QStringLiteral("/tevrf-install.ini");
        if (QFileInfo::exists(local))
            return local;
    }
    return QStringLiteral("/etc/tevrf/install.ini");
}

Installation Installation::load(const QString& path) {
    Installation in;
    IniFile ini(path);
    // A missing file loads as an empty one, so this return is for one that cannot be read.
    if (!ini.load())
        return in;
    in.defaultMailHost = ini.readString(QStringLiteral("MailHost"), QStringLiteral("MailHost"), {});
    in.defaultMailUser = ini.readString(QStringLiteral("MailHost"), QStringLiteral("MailUser"), {});
    in.defaultMailPass = ini.readString(QStringLiteral("MailHost"), QStringLiteral("MailPass"), {});
    in.mailCaFile = ini.readString(QStringLiteral("MailHost"), QStringLiteral("CAFile"), {});
    in.legalCopyright = ini.readString(QStringLiteral("Version"), QStringLiteral("LegalCopyright"), {});
    in.legalTrademarks = ini.readString(QStringLiteral("Version"), QStringLiteral("LegalTrademarks"), {});
    return in;
}

// Nothing is cached: each call looks for the file and reads it again.
Installation Installation::current() { return load(filePath()); }

} // namespace tev
