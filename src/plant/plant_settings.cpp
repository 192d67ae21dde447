/*
 * Loads, checks and saves the MQTT options kept in one section of a channel's INI file.
 * ReadPlantOptions() is lenient: it adds missing keys and replaces unusable values with defaults,
 * leaving a note, while PlantOptionProblems() changes nothing and lists what is wrong.
 * WritePlantOptions() stores the options, with the password only in the protected form made by
 * SecretBox. An empty client id or topic prefix stays empty in the file and is turned into a name
 * from host and channel when used. SetMqttPasswordCommand() joins reading and writing to change
 * just the password from the command line.
 */
#include "plant_settings.h"

#include "base/ini_file.h"
#include "base/password_prompt.h"
#include "base/secret_box.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <QSysInfo>

#include <cstdio>
#include <string>

namespace tev {

namespace {

// The key names as they stand in the file, shared by reading and writing. Renaming one makes the
// values already stored under the old name go unread.
const QString kEnabled = QStringLiteral("Enabled");
const QString kHost = QStringLiteral("Host");
const QString kPort = QStringLiteral("Port");
const QString kClientId = QStringLiteral("ClientId");
const QString kUser = QStringLiteral("User");
const QString kPassword = QStringLiteral("Password");
const QString kCAFile = QStringLiteral("CAFile");
const QString kCertificate = QStringLiteral("Certificate");
const QString kKey = QStringLiteral("Key");
const QString kTopicPrefix = QStringLiteral("TopicPrefix");
const QString kDiscovery = QStringLiteral("Discovery");
const QString kDiscoveryPrefix = QStringLiteral("DiscoveryPrefix");

constexpr int kMaxPort = 65535;
// Far below the protocol's 64 KiB, so a topic built on the prefix always fits.
constexpr int kMaxPrefixLength = 200;

// A topic prefix the copy may publish under: no wildcards, no empty level, no control characters.
bool PrefixUsable(const QString& p) {
    if (p.isEmpty() || p.size() > kMaxPrefixLength || p.startsWith(QLatin1Char('/')) || p.endsWith(QLatin1Char('/')) ||
        p.contains(QStringLiteral("//")))
        return false;
    // MQTT keeps + and # for subscriptions and does not allow them in a topic that is published
    // to. Spaces and letters outside ASCII pass.
    for (const QChar c : p)
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

// Unfit characters are dropped, not replaced, so "Kiln PC_2" becomes "kilnpc_2". Lowercasing comes
// first, as capitals would otherwise be dropped too.
QString Cleaned(const QString& text) {
    QString out;
    for (const QChar c : text.toLower())
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
            c == QLatin1Char('-') || c == QLatin1Char('_'))
            out += c;
    return out;
}

} // namespace

// Only the part before the first dot counts: "Kiln-PC.local" gives "kiln-pc". A name with no
// usable character falls back to "kiln", so the ids and topics built on it have no empty part.
QString PlantHostName() {
    const QString host = Cleaned(QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0));
    return host.isEmpty() ? QStringLiteral("kiln") : host;
}

// Gives "kiln-pc-1" for channel 1. A broker closes the older connection when a second client comes
// with the same id, so the channel number keeps copies on one host apart.
QString DefaultClientId(int channel, const QString& host) { return host + QLatin1Char('-') + QString::number(channel); }

// Gives "tevrf/kiln-pc/1", so channels and hosts do not share topics.
QString DefaultTopicPrefix(int channel, const QString& host) {
    return QStringLiteral("tevrf/") + host + QLatin1Char('/') + QString::number(channel);
}

QString EffectiveClientId(const TPlantOptions& o, int channel) {
    return o.ClientId.isEmpty() ? DefaultClientId(channel) : o.ClientId;
}

QString EffectiveTopicPrefix(const TPlantOptions& o, int channel) {
    return o.TopicPrefix.isEmpty() ? DefaultTopicPrefix(channel) : o.TopicPrefix;
}

namespace {

// The PEM text of a certificate or key file (small files only: anything larger is not one).
std::unique_ptr<BIO, decltype(&BIO_free)> PemOf(const QString& path) {
    constexpr qint64 kLargestPem = 1 << 20;
    QFile f(path);
    QByteArray text;
    if (f.open(QIODevice::ReadOnly))
        text = f.read(kLargestPem);
    // A copy of its own: the text goes out of scope here.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // A file that cannot be opened or is empty leaves the BIO empty, and the callers then find no
    // certificate or key in it.
    if (bio && !text.isEmpty())
        BIO_write(bio.get(), text.constData(), int(text.size()));
    return bio;
}

// How many certificates the file holds (the CA file may hold a chain).
int PemCertificates(const QString& path) {
    auto bio = PemOf(path);
    int n = 0;
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_free(c);
        ++n;
    }
    // The loop ends on an error even for a good file, because running out of data is one. Left in
    // the thread's OpenSSL queue, it could be taken for a failure of a later TLS call.
    ERR_clear_error();
    return n;
}

// The callback answers with a phrase of length 0, so a protected key fails to load. Without a
// callback OpenSSL would ask for the phrase on the terminal and hold up the program.
bool PemKey(const QString& path) {
    auto bio = PemOf(path);
    // A key protected by a pass phrase cannot be used by a service either: no phrase is asked.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr);
    ERR_clear_error();
    // Freeing null is allowed, and below the pointer is only compared, not followed.
    EVP_PKEY_free(key);
    return key != nullptr;
}

} // namespace

// Collects every problem instead of stopping at the first, so all can be shown together; an empty
// list means none was found. Only files are looked at, no connection is tried.
QStringList PlantOptionProblems(const TPlantOptions& o) {
    QStringList out;
    if (o.Host.isEmpty() || o.Host.contains(QLatin1Char(' ')))
        out << QStringLiteral("MQTT: adresa brokera nije ispravna");
    if (o.Port < 1 || o.Port > kMaxPort)
        out << QStringLiteral("MQTT: port mora biti 1..65535");
    // An empty prefix is accepted because it stands for the default one.
    if (!o.TopicPrefix.isEmpty() && !PrefixUsable(o.TopicPrefix))
        out << QStringLiteral("MQTT: prefiks tema ne sme biti prazan ni imati +, #, // ili / na krajevima");
    // Checked only while discovery is on, as the prefix is not needed otherwise.
    if (o.Discovery && !PrefixUsable(o.DiscoveryPrefix))
        out << QStringLiteral("MQTT: prefiks otkrivanja ne sme biti prazan ni imati +, #, // ili / na krajevima");
    if (o.ClientId.contains(QLatin1Char(' ')))
        out << QStringLiteral("MQTT: ID klijenta ne sme imati razmak");
    const auto fileProblem = [&out](const QString& path, const QString& what) {
        // An empty path means the option is not set, which is no problem by itself. Which files
        // need each other is checked further down.
        if (path.isEmpty())
            return;
        const QFileInfo f(path);
        if (!f.isFile() || !f.isReadable())
            out << QStringLiteral("MQTT: ") + what + QStringLiteral(" ne može da se pročita: ") + path;
    };
    fileProblem(o.CAFile, QStringLiteral("CA fajl"));
    fileProblem(o.Certificate, QStringLiteral("sertifikat"));
    fileProblem(o.Key, QStringLiteral("ključ"));
    // Readable, but not what TLS needs: said now rather than as a failed connection later.
    const auto readable = [](const QString& path) {
        const QFileInfo f(path);
        return !path.isEmpty() && f.isFile() && f.isReadable();
    };
    // The content is looked at only when the file can be read, so an unreadable file gets one
    // message and not two.
    if (readable(o.CAFile) && PemCertificates(o.CAFile) == 0)
        out << QStringLiteral("MQTT: CA fajl nema nijedan PEM sertifikat: ") + o.CAFile;
    if (readable(o.Certificate) && PemCertificates(o.Certificate) == 0)
        out << QStringLiteral("MQTT: sertifikat nije PEM sertifikat: ") + o.Certificate;
    if (readable(o.Key) && !PemKey(o.Key))
        out << QStringLiteral("MQTT: ključ nije PEM privatni ključ bez lozinke: ") + o.Key;
    // True when exactly one of the two is set: a client proves itself with the certificate and its
    // private key together.
    if (o.Certificate.isEmpty() != o.Key.isEmpty())
        out << QStringLiteral("MQTT: sertifikat klijenta i ključ idu zajedno");
    if (!o.Certificate.isEmpty() && o.CAFile.isEmpty())
        out << QStringLiteral("MQTT: sertifikat klijenta traži i CA fajl (TLS)");
    return out;
}

// Returns whether the section was there before this call, not whether reading went well.
// `r.Section` must be set by the caller, since it selects the section. Both `notes` and `problem`
// may be null.
bool ReadPlantOptions(const QString& channelFile, TPlantOptions& r, const SecretBox& box, QStringList* notes,
                      QString* problem) {
    if (problem)
        problem->clear();
    const TPlantOptions defaults;
    IniFile ini(channelFile);
    const bool loaded = ini.load();
    const QString& sec = r.Section;
    // Must be asked before the defaults are filled in, because writing the first key creates the
    // section.
    const bool existed = ini.sectionExists(sec);
    // Fills in only keys that are absent, so a key the user left empty stays empty.
    const auto ensure = [&](const QString& key, const QString& def) {
        if (!ini.valueExists(sec, key))
            ini.writeString(sec, key, def);
    };
    ensure(kEnabled, QStringLiteral("0"));
    ensure(kHost, defaults.Host);
    ensure(kPort, QString::number(defaults.Port));
    ensure(kClientId, QString());
    ensure(kUser, QString());
    ensure(kPassword, QString());
    ensure(kCAFile, QString());
    ensure(kCertificate, QString());
    ensure(kKey, QString());
    ensure(kTopicPrefix, QString());
    ensure(kDiscovery, QStringLiteral("1"));
    ensure(kDiscoveryPrefix, defaults.DiscoveryPrefix);
    // A file that could not be loaded is not saved, or a few defaults would take the place of its
    // whole content. A file with all keys present is not rewritten.
    if (loaded && ini.isModified())
        ini.save();

    // Quotes the value as it stands in the file, before trimming, next to the one taken in its
    // place.
    const auto note = [&](const QString& key, const QString& range, const QString& taken) {
        if (notes)
            *notes << QStringLiteral("greška - [%1] %2=%3 %4, uzeto %5")
                          .arg(sec, key, ini.readString(sec, key, QString()), range, taken);
    };
    r.Enabled = ini.readBool(sec, kEnabled, false);
    r.Host = ini.readString(sec, kHost, defaults.Host).trimmed();
    if (r.Host.isEmpty() || r.Host.contains(QLatin1Char(' '))) {
        note(kHost, QStringLiteral("nije adresa"), defaults.Host);
        r.Host = defaults.Host;
    }
    const qint64 port = ini.readInteger(sec, kPort, defaults.Port);
    r.Port = int(port);
    // The range is checked on the 64-bit value, not on the narrowed one: 4294969179 becomes 1883
    // as an int and would pass for a valid port.
    if (port < 1 || port > kMaxPort) {
        note(kPort, QStringLiteral("van opsega 1..65535"), QString::number(defaults.Port));
        r.Port = defaults.Port;
    }
    r.ClientId = ini.readString(sec, kClientId, QString()).trimmed();
    if (r.ClientId.contains(QLatin1Char(' '))) {
        note(kClientId, QStringLiteral("ima razmak"), QStringLiteral("podrazumevani"));
        // Empty means the default id, so clearing the value is enough to fall back to it.
        r.ClientId.clear();
    }
    r.User = ini.readString(sec, kUser, QString()).trimmed();
    r.CAFile = ini.readString(sec, kCAFile, QString()).trimmed();
    r.Certificate = ini.readString(sec, kCertificate, QString()).trimmed();
    r.Key = ini.readString(sec, kKey, QString()).trimmed();
    r.TopicPrefix = ini.readString(sec, kTopicPrefix, QString()).trimmed();
    if (!r.TopicPrefix.isEmpty() && !PrefixUsable(r.TopicPrefix)) {
        note(kTopicPrefix, QStringLiteral("nije prefiks teme"), QStringLiteral("podrazumevani"));
        r.TopicPrefix.clear();
    }
    r.Discovery = ini.readBool(sec, kDiscovery, true);
    r.DiscoveryPrefix = ini.readString(sec, kDiscoveryPrefix, defaults.DiscoveryPrefix).trimmed();
    // Checked even when discovery is off, so a usable prefix is in place if it is switched on
    // later.
    if (!PrefixUsable(r.DiscoveryPrefix)) {
        note(kDiscoveryPrefix, QStringLiteral("nije prefiks teme"), defaults.DiscoveryPrefix);
        r.DiscoveryPrefix = defaults.DiscoveryPrefix;
    }
    // Cleared first, so a password already in `r` does not survive when the file has none or it
    // cannot be read.
    r.Password.clear();
    const QString stored = ini.readString(sec, kPassword, QString());
    if (!stored.isEmpty()) {
        // A password typed into the file as plain text is not accepted: it counts as unreadable,
        // like one that cannot be decrypted. The other options are still returned.
        const auto plain = SecretBox::isProtectedForm(stored) ? box.unprotect(stored) : std::nullopt;
        if (plain)
            r.Password = QString::fromUtf8(*plain);
        else if (problem)
            *problem = QStringLiteral("Sačuvana MQTT lozinka ne može da se pročita; unesite je ponovo");
    }
    return existed;
}

// False means the file could not be loaded or saved. True with a `problem` text means everything
// was saved except the new password, so callers need to look at both.
bool WritePlantOptions(const QString& channelFile, const TPlantOptions& r, const SecretBox& box, QString* problem) {
    if (problem)
        problem->clear();
    IniFile ini(channelFile);
    // Loaded first so that the file's other sections and keys are kept when it is saved.
    if (!ini.load())
        return false;
    const QString& sec = r.Section;
    ini.writeBool(sec, kEnabled, r.Enabled);
    ini.writeString(sec, kHost, r.Host);
    ini.writeInteger(sec, kPort, r.Port);
    ini.writeString(sec, kClientId, r.ClientId);
    ini.writeString(sec, kUser, r.User);
    // An empty password erases the stored one.
    if (r.Password.isEmpty()) {
        ini.writeString(sec, kPassword, QString());
    } else {
        const auto old = ini.value(sec, kPassword);
        const QByteArray plain = r.Password.toUtf8();
        // A stored text that already decrypts to this password is left alone, so saving other
        // options does not touch it. One that cannot be decrypted compares as different and is
        // replaced.
        const bool unchanged = old && SecretBox::isProtectedForm(*old) && box.unprotect(*old) == plain;
        if (!unchanged) {
            const QString stored = box.protect(plain);
            // An empty result is the sign of failure. The old stored text then stays, and saving
            // goes on with the remaining options.
            if (stored.isEmpty()) {
                if (problem)
                    *problem = QStringLiteral("MQTT lozinka nije sačuvana: ") + box.problem();
            } else {
                ini.writeString(sec, kPassword, stored);
            }
        }
    }
    ini.writeString(sec, kCAFile, r.CAFile);
    ini.writeString(sec, kCertificate, r.Certificate);
    ini.writeString(sec, kKey, r.Key);
    ini.writeString(sec, kTopicPrefix, r.TopicPrefix);
    ini.writeBool(sec, kDiscovery, r.Discovery);
    ini.writeString(sec, kDiscoveryPrefix, r.DiscoveryPrefix);
    return ini.save();
}

// Takes "-c FILE" as well as "-cFILE", and the last one given wins. Returns 0 when stored, 1 when
// storing failed and 2 when the file or the password is missing.
int SetMqttPasswordCommand(const QStringList& args) {
    QString file;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("-c") && i + 1 < args.size())
            file = args[i + 1];
        else if (args[i].startsWith(QLatin1String("-c")) && args[i].size() > 2)
            file = args[i].mid(2);
    }
    if (file.isEmpty()) {
        std::fputs("tevrf: --set-mqtt-password needs the channel file (-c FILE)\n", stderr);
        return 2;
    }
    const QString password = ReadPasswordFromInput("MQTT lozinka: ");
    if (password.isEmpty()) {
        std::fputs("tevrf: empty password, nothing stored\n", stderr);
        return 2;
    }
    const SecretBox box;
    TPlantOptions options;
    // Read first because WritePlantOptions() writes every key, and bare defaults would overwrite
    // the host, user and the rest. A complaint about the old password is not asked for, as that
    // password is being replaced.
    ReadPlantOptions(file, options, box);
    options.Password = password;
    QString problem;
    // The text is checked as well as the result, since a password that could not be protected
    // still lets the save succeed.
    if (!WritePlantOptions(file, options, box, &problem) || !problem.isEmpty()) {
        std::fprintf(stderr, "tevrf: the MQTT password was not stored in %s %s\n", qPrintable(file), qPrintable(problem));
        return 1;
    }
    std::fprintf(stderr, "tevrf: MQTT password stored in %s\n", qPrintable(file));
    return 0;
}

} // namespace tev
