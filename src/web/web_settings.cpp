/*
 * Moves the web server's options between the channel file and TWebOptions, parses the --web
 * endpoint, and stores a web password from the command line. Reading adds missing keys and puts
 * the default in place of a port out of range; writing loads the file again and sets this
 * section's keys before saving. SecretBox protects the password's verifier on its way to the file
 * and unprotects it on the way back. SetWebPasswordCommand() reads, replaces the verifier and
 * writes, so the other options are carried over.
 */
#include "web_settings.h"

#include "base/ini_file.h"
#include "base/password_prompt.h"
#include "base/secret_box.h"

#include <algorithm>

namespace tev {

namespace {

const QString kEnabled = QStringLiteral("Enabled");
const QString kAddress = QStringLiteral("Address");
const QString kPort = QStringLiteral("Port");
const QString kPassword = QStringLiteral("Password");
const QString kCertificate = QStringLiteral("Certificate");
const QString kKey = QStringLiteral("Key");

} // namespace

bool ReadWebOptions(const QString& channelFile, int channel, TWebOptions& r, const SecretBox& box, QString* problem) {
    if (problem)
        problem->clear();
    IniFile ini(channelFile);
    const bool loaded = ini.load();
    const QString& sec = r.Section;
    // Taken before the defaults go in, so the result tells whether the section was there
    // beforehand.
    const bool existed = ini.sectionExists(sec);
    const int defaultPort = kWebBasePort + channel;
    const auto ensure = [&](const QString& key, const QString& def) {
        if (!ini.valueExists(sec, key))
            ini.writeString(sec, key, def);
    };
    ensure(kEnabled, QStringLiteral("0"));
    ensure(kAddress, QStringLiteral("127.0.0.1"));
    ensure(kPort, QString::number(defaultPort));
    ensure(kPassword, QString());
    ensure(kCertificate, QString());
    ensure(kKey, QString());
    // A file that failed to load is not saved over with bare defaults; the reads below still find
    // the ones added in memory.
    if (loaded && ini.isModified())
        ini.save();
    r.Enabled = ini.readBool(sec, kEnabled, false);
    r.Address = ini.readString(sec, kAddress, QStringLiteral("127.0.0.1")).trimmed();
    const qint64 port = ini.readInteger(sec, kPort, defaultPort);
    // The value is read as 64 bits and checked before it is narrowed. For channel 3, 8443 stays,
    // while 0 and 70000 both become 8083.
    r.Port = port >= 1 && port <= 65535 ? int(port) : defaultPort;
    r.Certificate = ini.readString(sec, kCertificate, QString()).trimmed();
    r.Key = ini.readString(sec, kKey, QString()).trimmed();
    r.PasswordVerifier.clear();
    const QString stored = ini.readString(sec, kPassword, QString());
    if (!stored.isEmpty()) {
        // Text that is not in the protected form counts as unreadable too; it is not taken as a
        // verifier.
        const auto plain = SecretBox::isProtectedForm(stored) ? box.unprotect(stored) : std::nullopt;
        if (plain)
            r.PasswordVerifier = *plain;
        else if (problem)
            *problem = QStringLiteral("Sačuvana web lozinka ne može da se pročita; unesite je ponovo");
    }
    return existed;
}

bool WriteWebOptions(const QString& channelFile, const TWebOptions& r, const SecretBox& box, QString* problem) {
    if (problem)
        problem->clear();
    IniFile ini(channelFile);
    if (!ini.load())
        return false;
    const QString& sec = r.Section;
    ini.writeBool(sec, kEnabled, r.Enabled);
    ini.writeString(sec, kAddress, r.Address);
    ini.writeInteger(sec, kPort, r.Port);
    ini.writeString(sec, kCertificate, r.Certificate);
    ini.writeString(sec, kKey, r.Key);
    if (r.PasswordVerifier.isEmpty()) {
        ini.writeString(sec, kPassword, QString());
    } else {
        const auto old = ini.value(sec, kPassword);
        const bool unchanged = old && SecretBox::isProtectedForm(*old) && box.unprotect(*old) == r.PasswordVerifier;
        if (!unchanged) {
            const QString stored = box.protect(r.PasswordVerifier);
            // The other options are still saved and the result can be true, so a caller must look
            // at `problem` as well.
            if (stored.isEmpty()) {
                if (problem)
                    *problem = QStringLiteral("Web lozinka nije sačuvana: ") + box.problem();
            } else {
                ini.writeString(sec, kPassword, stored);
            }
        }
    }
    return ini.save();
}

std::optional<WebEndpoint> ParseWebEndpoint(const QString& text) {
    // The last colon splits off the port, as an IPv6 host has colons of its own: [::1]:8081 gives
    // [::1] and 8081. No colon, or nothing before it, is malformed.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    // 65536 must be refused here, because the cast to quint16 would turn it into 0, which asks for
    // a free port.
    if (!ok || port > 65535)
        return std::nullopt;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt;  // an IPv6 address goes in brackets
    WebEndpoint e;
    e.port = quint16(port);
    // Apart from "*" and "localhost" the host must be a literal address; no name is looked up.
    if (host == QLatin1String("*"))
        e.address = QHostAddress(QHostAddress::Any);
    else if (host == QLatin1String("localhost"))
        e.address = QHostAddress(QHostAddress::LocalHost);
    else if (!e.address.setAddress(host))
        return std::nullopt;
    return e;
}

std::optional<WebEndpoint> WebEndpointOption(const QStringList& args, bool* malformed) {
    if (malformed)
        *malformed = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString value;
        if (args[i] == QLatin1String("--web")) {
            // --web as the last argument leaves the value empty, which does not parse and so
            // counts as malformed.
            value = i + 1 < args.size() ? args[i + 1] : QString();
        } else if (args[i].startsWith(QLatin1String("--web="))) {
            value = args[i].mid(6);
        } else {
            continue;
        }
        const auto e = ParseWebEndpoint(value);
        if (!e && malformed)
            *malformed = true;
        // The first --web decides, even a malformed one; later ones are not looked at.
        return e;
    }
    return std::nullopt;
}

} // namespace tev

#include "web/web_auth.h"

#include <cstdio>
#include <string>

namespace tev {

int SetWebPasswordCommand(const QStringList& args) {
    QString file;
    // Matters just for the default port that ReadWebOptions() falls back on. --channel 12 counts
    // as 8, and text that is no number as 1.
    int channel = 1;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-c") && i + 1 < args.size())
            file = args[i + 1];
        else if (args[i].startsWith(QLatin1String("-c")) && args[i].size() > 2)
            file = args[i].mid(2);
        else if (args[i] == QLatin1String("--channel") && i + 1 < args.size())
            channel = std::clamp(args[i + 1].toInt(), 1, 8);
    }
    if (file.isEmpty()) {
        std::fputs("tevrf: --set-web-password needs the channel file (-c FILE)\n", stderr);
        return 2;
    }
    const QString password = ReadPasswordFromInput("Web lozinka: ");
    if (password.isEmpty()) {
        std::fputs("tevrf: empty password, nothing stored\n", stderr);
        return 2;
    }
    const SecretBox box;
    TWebOptions options;
    ReadWebOptions(file, channel, options, box);
    options.PasswordVerifier = MakePasswordVerifier(password);
    QString problem;
    // Three ways to fail: no verifier was made, and writing an empty one would erase the stored
    // password; the file was not saved; or it was saved with the old password, which `problem`
    // alone reveals.
    if (options.PasswordVerifier.isEmpty() || !WriteWebOptions(file, options, box, &problem) || !problem.isEmpty()) {
        std::fprintf(stderr, "tevrf: the web password was not stored in %s %s\n", qPrintable(file), qPrintable(problem));
        return 1;
    }
    std::fprintf(stderr, "tevrf: web password stored in %s\n", qPrintable(file));
    return 0;
}

} // namespace tev
