#pragma once

#include <QString>

namespace tev {

// Values that belong to an installation rather than to the program: the default SMTP account and
// the maker's legal texts. They are read from an INI file, the first of these that exists:
//   $TEVRF_INSTALL_INI, <program folder>/tevrf-install.ini, /etc/tevrf/install.ini
// with the sections [MailHost] (MailHost, MailUser, MailPass, CAFile) and [Version] (LegalCopyright,
// LegalTrademarks). Missing values are empty.
struct Installation {
    QString defaultMailHost;
    QString defaultMailUser;
    QString defaultMailPass;
    QString legalCopyright;
    QString legalTrademarks;
    // An extra CA file for the SMTP server's certificate ([MailHost] CAFile).
    QString mailCaFile;

    static QString filePath();
    // Read afresh at every call: the file is small and read rarely.
    static Installation current();
    static Installation load(const QString& path);
};

} // namespace tev
