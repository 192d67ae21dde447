#include "settings_store.h"

#include "base64.h"
#include "installation.h"
#include "secret_box.h"

#include <QDir>
#include <QFileInfo>

#include <limits>
#include <mutex>

namespace tev {

namespace {

// Path shared by the whole process; empty selects SecretBox's default. Being a local static, it is
// built at first use.
QString& secretKeyPathSetting() {
    static QString path;
    return path;
}

// Each call makes a new box, so a path set in the meantime takes effect and problem() speaks only
// of the caller's own use.
SecretBox secretBox() {
    const QString& p = secretKeyPathSetting();
    return p.isEmpty() ? SecretBox() : SecretBox(p);
}

// The texts are UTF-8 literals (the messages carry Serbian letters).
QString S(const char* s) { return QString::fromUtf8(s); }

// Visits the keys of a channel-file record in the writer's order. `Io` reads or writes each key.
struct KeyReader {
    IniFile& ini;
    QString section;
    QStringList* notes;
    static constexpr bool reading = true;
    void boolean(const QString& key, bool& v, bool def) { v = ReadBoolKey(ini, section, key, def); }
    void boolean(const QString& key, SharedFlag& v, bool def) { v = ReadBoolKey(ini, section, key, def); }
    // A number the field cannot hold, or a text that is no number ("0x10", "\"200\""), takes the
    // key's default with a line saying so, never a value cut to the field's width.
    template <class T> void integer(const QString& key, T& v, qint64 def) {
        if (!ini.valueExists(section, key))
            ini.writeInteger(section, key, def);
        const QString text = ini.readString(section, key, QString());
        bool ok = false;
        const qint64 n = text.toLongLong(&ok, 10);
        if (ok && n >= qint64(std::numeric_limits<T>::min()) && n <= qint64(std::numeric_limits<T>::max())) {
            v = static_cast<T>(n);
            return;
        }
        v = static_cast<T>(def);
        if (!notes)
            return;
        if (!ok)
            *notes << QStringLiteral("greška - [%1] %2=%3 nije broj, uzeto %4").arg(section, key, text).arg(def);
        else
            *notes << QStringLiteral("greška - [%1] %2=%3 van opsega %4..%5, uzeto %6")
                          .arg(section, key, text)
                          .arg(qint64(std::numeric_limits<T>::min()))
                          .arg(qint64(std::numeric_limits<T>::max()))
                          .arg(def);
    }
    void string(const QString& key, QString& v, const QString& def) { v = ReadStringKey(ini, section, key, def); }
};

// Has the same methods as KeyReader, so visit compiles with either. The defaults are ignored
// because the field is stored as it stands.
struct KeyWriter {
    IniFile& ini;
    QString section;
    static constexpr bool reading = false;
    void boolean(const QString& key, bool v, bool) { ini.writeBool(section, key, v); }
    template <class T> void integer(const QString& key, T v, qint64) { ini.writeInteger(section, key, qint64(v)); }
    void string(const QString& key, const QString& v, const QString&) { ini.writeString(section, key, v); }
};

// The requires clause picks the overload by record type and strips const, since the writer passes
// const records. RetryLeft is not visited. The defaults here serve a single missing key and those
// in the struct a missing section, so a changed default has to be changed in both places.
template <class R, class Io> void visit(R& r, Io& io, int channel) requires std::is_same_v<std::remove_const_t<R>, TCommSetup>
{
    io.boolean(S("Connected"), r.Connected, false);
    io.integer(S("Type"), r.Type, 1);
    io.string(S("COMPort"), r.COMPort, S("COM1"));
    io.string(S("TCPHost"), r.TCPHost, S("localhost"));
    io.string(S("TCPPort"), r.TCPPort, S("9099"));
    // The default depends on the channel: for channel 3 a missing Address key is created as 3.
    io.integer(S("Address"), r.Address, channel);
    io.integer(S("MAddress"), r.MAddress, 160);
    io.string(S("Baud"), r.Baud, S("57600"));
    io.string(S("Parity"), r.Parity, S("EVEN"));
    io.string(S("DataBits"), r.DataBits, S("8"));
    io.string(S("StopBits"), r.StopBits, S("1"));
    io.integer(S("TimeOut"), r.TimeOut, 10);
    io.integer(S("Retrying"), r.Retrying, 3);
    // The reader takes the two waits in the opposite order of the writer.
    if constexpr (Io::reading) {
        io.integer(S("WaitBeforeReceive"), r.WaitBeforeReceive, 1);
        io.integer(S("WaitBeforeSend"), r.WaitBeforeSend, 1);
    } else {
        io.integer(S("WaitBeforeSend"), r.WaitBeforeSend, 1);
        io.integer(S("WaitBeforeReceive"), r.WaitBeforeReceive, 1);
    }
    io.integer(S("RepeatWait"), r.RepeatWait, 0);
    io.integer(S("ScanPeriod"), r.ScanPeriod, 2000);
    io.boolean(S("EnableRedirect"), r.EnableRedirect, false);
    io.integer(S("RedirectAddress"), r.RedirectAddress, 1);
    io.integer(S("MRedirectAddress"), r.MRedirectAddress, 64);
    io.boolean(S("SimplCom"), r.SimplCom, false);
}

template <class R, class Io> void visit(R& r, Io& io, int) requires std::is_same_v<std::remove_const_t<R>, TCommSetupB>
{
    // The defaults are taken from a freshly built record, so for this one they need changing only
    // in the struct.
    const TCommSetupB d;
    io.boolean(S("TypeComE"), r.TypeComE, d.TypeComE);
    io.boolean(S("COMPortE"), r.COMPortE, d.COMPortE);
    io.boolean(S("TCPHostE"), r.TCPHostE, d.TCPHostE);
    io.boolean(S("AddressE"), r.AddressE, d.AddressE);
    io.boolean(S("MAddressE"), r.MAddressE, d.MAddressE);
    io.boolean(S("BaudRateE"), r.BaudRateE, d.BaudRateE);
    io.boolean(S("PDS"), r.PDS, d.PDS);
    io.boolean(S("TimeOutE"), r.TimeOutE, d.TimeOutE);
    io.boolean(S("RetryingE"), r.RetryingE, d.RetryingE);
    io.boolean(S("WaitTimeE"), r.WaitTimeE, d.WaitTimeE);
    io.boolean(S("ScanPerE"), r.ScanPerE, d.ScanPerE);
    io.boolean(S("RedirectE"), r.RedirectE, d.RedirectE);
    io.boolean(S("SimplComE"), r.SimplComE, d.SimplComE);
}

template <class R, class Io> void visit(R& r, Io& io, int) requires std::is_same_v<std::remove_const_t<R>, TView>
{
    io.integer(S("Left"), r.Left, 100);
    io.integer(S("Top"), r.Top, 100);
    io.integer(S("Height"), r.Height, 517);
    io.integer(S("Width"), r.Width, 826);
    io.integer(S("FontSize"), r.FontSize, 8);
    io.integer(S("ViewType"), r.ViewType, 1);
    io.boolean(S("ViewAssign"), r.ViewAssign, true);
    io.boolean(S("ViewLog"), r.ViewLog, false);
    for (int i = 0; i < kViewColumnCount; ++i)
        io.boolean(S("ViewCol") + QString::number(i + 1), r.ViewCol[i], true);
    for (int i = 0; i < kMeasuredSeries; ++i)
        io.integer(S("LineColor") + QString::number(i + 1), r.LineColor[i], defaultLineColor(i + 1));
    for (int i = 0; i < kMeasuredSeries; ++i)
        io.integer(S("LineDeblj") + QString::number(i + 1), r.LineDeblj[i], 1);
}

// PeriodMinutes is not visited: after reading an existing section it still holds its earlier value
// and must be derived again from PeriodArhiv.
template <class R, class Io> void visit(R& r, Io& io, int channel) requires std::is_same_v<std::remove_const_t<R>, TOptions>
{
    io.integer(S("LimitWood"), r.LimitWood, 300);
    io.string(S("PeriodArhiv"), r.PeriodArhiv, S("ne"));
    io.integer(S("TipFile"), r.TipFile, 1);
    // Used when only this key is missing, for channel 3 "TEV_RF_3.xls". When the whole section is
    // missing, ReadOptions sets a path in the INI file's folder instead.
    io.string(S("Excel"), r.Excel, S("TEV_RF_") + QString::number(channel) + S(".xls"));
    io.integer(S("Delimiter"), r.Delimiter, 1);
    io.boolean(S("DnevnaArhiva"), r.DnevnaArhiva, false);
    io.boolean(S("EnableLogFile"), r.EnableLogFile, false);
    io.string(S("LastOpenFolder"), r.LastOpenFolder, QString());
    io.string(S("LastSaveFolder"), r.LastSaveFolder, QString());
}

template <class R> void writeRecord(IniFile& ini, const R& r) {
    KeyWriter w{ini, r.Section};
    // Any channel will do, as it only affects defaults and KeyWriter ignores those.
    visit(r, w, 0);
}

template <class R> bool writeRecord(const QString& file, const R& r) {
    IniFile ini(file);
    // A file that exists but cannot be read is not overwritten: its other sections would be lost.
    if (!ini.load())
        return false;
    writeRecord(ini, r);
    return ini.save();
}

// Reads an existing section key by key, creating missing keys; false when the section is missing.
template <class R> bool readExistingRecord(IniFile& ini, R& r, int channel, QStringList* notes) {
    // Has to be asked before the first key is read, because reading a missing key writes it and so
    // would create the section.
    if (!ini.sectionExists(r.Section))
        return false;
    KeyReader rd{ini, r.Section, notes};
    visit(r, rd, channel);
    return true;
}

// The path form of a reader: the file is read once and written back once when the reader added
// something; a file that cannot be read is read as empty and never written.
template <class Read> bool readFromFile(const QString& file, Read read) {
    IniFile ini(file);
    const bool loaded = ini.load();
    const bool existed = read(ini);
    if (loaded && ini.isModified())
        ini.save();
    // Tells whether the section was there, not whether the save worked.
    return existed;
}

// For "/data/ch1.ini" this is "/data".
QString workingDirOf(const QString& file) { return QFileInfo(file).absolutePath(); }

} // namespace

// A missing key is written first and then read back, so file and result agree. A key that exists
// is never rewritten, whatever its text. The two functions below work the same way.
bool ReadBoolKey(IniFile& ini, const QString& section, const QString& key, bool def) {
    if (!ini.valueExists(section, key))
        ini.writeBool(section, key, def);
    return ini.readBool(section, key, def);
}

qint64 ReadIntKey(IniFile& ini, const QString& section, const QString& key, qint64 def) {
    if (!ini.valueExists(section, key))
        ini.writeInteger(section, key, def);
    // Stored integers are 32-bit: anything beyond reads as the default.
    const qint64 v = ini.readInteger(section, key, def);
    // For example, 3000000000 is above 2147483647 and gives def, while the file keeps its text.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return def;
    return v;
}

QString ReadStringKey(IniFile& ini, const QString& section, const QString& key, const QString& def) {
    if (!ini.valueExists(section, key))
        ini.writeString(section, key, def);
    return ini.readString(section, key, def);
}

bool ReadCommSetup(IniFile& ini, TCommSetup& r, int channel, QStringList* notes) {
    if (readExistingRecord(ini, r, channel, notes)) {
        // RetryLeft has no key in the file, so it is reset by hand.
        r.RetryLeft = 1;
        return true;
    }
    // Section survives the reset because writeRecord uses it to decide where the record goes. The
    // address is set between reset and write, so the new section gets the channel number.
    r = TCommSetup{.Section = r.Section};
    r.Address = static_cast<uint8_t>(channel);
    writeRecord(ini, r);
    return false;
}

bool ReadCommSetup(const QString& file, TCommSetup& r, int channel) {
    return readFromFile(file, [&](IniFile& ini) { return ReadCommSetup(ini, r, channel); });
}

// Changes only the IniFile in memory; the caller has to save it. The path form below loads and
// saves by itself.
void WriteCommSetup(IniFile& ini, const TCommSetup& r) { writeRecord(ini, r); }
bool WriteCommSetup(const QString& file, const TCommSetup& r) { return writeRecord(file, r); }

bool ReadCommSetupB(IniFile& ini, TCommSetupB& r, QStringList* notes) {
    // The 0 stands for the channel, on which no default of this record depends.
    if (readExistingRecord(ini, r, 0, notes))
        return true;
    r = TCommSetupB{.Section = r.Section};
    writeRecord(ini, r);
    return false;
}

bool ReadCommSetupB(const QString& file, TCommSetupB& r) {
    return readFromFile(file, [&](IniFile& ini) { return ReadCommSetupB(ini, r); });
}

void WriteCommSetupB(IniFile& ini, const TCommSetupB& r) { writeRecord(ini, r); }
bool WriteCommSetupB(const QString& file, const TCommSetupB& r) { return writeRecord(file, r); }

bool ReadView(IniFile& ini, TView& r, QStringList* notes) {
    if (readExistingRecord(ini, r, 0, notes))
        return true;
    // TView has a constructor and so is no aggregate: it cannot be built with .Section like the
    // other records, and the name is carried over by hand.
    const QString section = r.Section;
    r = TView();
    r.Section = section;
    writeRecord(ini, r);
    return false;
}

bool ReadView(const QString& file, TView& r) {
    return readFromFile(file, [&](IniFile& ini) { return ReadView(ini, r); });
}

void WriteView(IniFile& ini, const TView& r) { writeRecord(ini, r); }
bool WriteView(const QString& file, const TView& r) { return writeRecord(file, r); }

bool ReadOptions(IniFile& ini, TOptions& r, int channel, QStringList* notes) {
    if (readExistingRecord(ini, r, channel, notes))
        return true;
    // Stored as the operator reads and types paths on this system: with backslashes on Windows.
    const QString wd = QDir::toNativeSeparators(workingDirOf(ini.path()));
    r = TOptions{.Section = r.Section};
    r.Excel = wd + QDir::separator() + S("Vals") + QDir::separator() + S("TEV_RF_");
    r.LastOpenFolder = wd;
    r.LastSaveFolder = wd;
    writeRecord(ini, r);
    return false;
}

bool ReadOptions(const QString& file, TOptions& r, int channel) {
    return readFromFile(file, [&](IniFile& ini) { return ReadOptions(ini, r, channel); });
}

void WriteOptions(IniFile& ini, const TOptions& r) { writeRecord(ini, r); }
bool WriteOptions(const QString& file, const TOptions& r) { return writeRecord(file, r); }

// Joins two sections: organisation and e-mail are common to all channels, the name belongs to one,
// as in "Korisnik_3" for channel 3. The result is true even when the file could not be loaded.
bool ReadRegData(const QString& file, int channel, TRegData& r) {
    IniFile ini(file);
    const bool loaded = ini.load();
    const QString reg = S("Registration");
    const QString user = S("Korisnik_") + QString::number(channel);
    // Only a section missing as a whole is created; a single missing key just reads as empty. The
    // test of loaded keeps empty values from being added for a file that could not be read.
    if (loaded && !ini.sectionExists(reg)) {
        ini.writeString(reg, S("Organisation"), QString());
        ini.writeString(reg, S("email"), QString());
    }
    if (loaded && !ini.sectionExists(user))
        ini.writeString(user, S("Name"), QString());
    if (ini.isModified())
        ini.save();
    r.Organisation = ini.readString(reg, S("Organisation"), QString());
    r.email = ini.readString(reg, S("email"), QString());
    r.Name = ini.readString(user, S("Name"), QString());
    return true;
}

bool WriteRegData(const QString& file, int channel, const TRegData& r) {
    IniFile ini(file);
    if (!ini.load())
        return false;
    ini.writeString(S("Registration"), S("Organisation"), r.Organisation);
    ini.writeString(S("Registration"), S("email"), r.email);
    ini.writeString(S("Korisnik_") + QString::number(channel), S("Name"), r.Name);
    return ini.save();
}

// There are three outcomes: empty text for an empty password, which needs no key, the protected
// text, or nothing when protecting failed. problem can be filled on success too, when the key
// file's rights had to be narrowed; for an empty password it is left untouched.
std::optional<QString> StoreMailPass(const QString& plain, const SecretBox& box, QString* problem) {
    if (plain.isEmpty())
        return QString();
    const QString stored = box.protect(plain.toUtf8());
    if (problem)
        *problem = box.problem();
    // Never the older readable Base64 form: a password that cannot be protected is not stored.
    if (stored.isEmpty())
        return std::nullopt;
    return stored;
}

// Text without the marker is taken as the older plain Base64 form. A protected text that cannot be
// opened gives an empty string, just as an empty password does; ReadMailHost tells the two apart
// by the stored form.
QString LoadMailPass(const QString& stored, const SecretBox& box) {
    if (SecretBox::isProtectedForm(stored)) {
        const auto plain = box.unprotect(stored);
        return plain ? QString::fromUtf8(*plain) : QString();
    }
    return QString::fromUtf8(DecodeBase64(stored));
}

// Affects boxes made from now on; an empty path restores the default. The setting has no lock, so
// call this before other threads work with the mail settings.
void SetSecretKeyPath(const QString& path) { secretKeyPathSetting() = path; }

static QString MailPassNotStored(const QString& why) {
    return QStringLiteral("Lozinka nije sačuvana (ostaje stara): ") + why;
}

// Empty when a password could be stored now. keyUsable creates a missing key, so this question
// alone can leave a new key file behind.
QString MailPassStoreProblem() {
    const SecretBox box = secretBox();
    if (box.keyUsable())
        return QString();
    return MailPassNotStored(box.problem().isEmpty() ? QStringLiteral("ključ ") + box.keyPath() +
                                                           QStringLiteral(" ne može da se napravi")
                                                     : box.problem());
}

// A missing section is first filled from the installation's account, and the same account then
// serves as fallback for each missing key. passProblem can carry a message although the password
// was read, for instance when the key file was made private. The result is true in every case.
bool ReadMailHost(const QString& file, TMailHost& r, QString* passProblem) {
    const Installation inst = Installation::current();
    const SecretBox box = secretBox();
    const QString sec = S("MailHost");
    QString problem;
    IniFile ini(file);
    const bool loaded = ini.load();
    if (loaded && !ini.sectionExists(sec)) {
        ini.writeString(sec, S("MailHost"), inst.defaultMailHost);
        ini.writeString(sec, S("MailPort"), S("587"));
        ini.writeString(sec, S("MailUser"), inst.defaultMailUser);
        // Without a usable key the key stays out of the file: it then reads as the installation's
        // password, which is never copied here in a readable form.
        if (const auto stored = StoreMailPass(inst.defaultMailPass, box, &problem))
            ini.writeString(sec, S("MailPass"), *stored);
        ini.save();
    }
    r.MailHost = ini.readString(sec, S("MailHost"), inst.defaultMailHost);
    r.MailPort = ini.readString(sec, S("MailPort"), S("587"));
    r.MailUser = ini.readString(sec, S("MailUser"), inst.defaultMailUser);
    // Read with value because a missing key and an empty one differ: a missing one means the
    // installation's password, an empty one goes through LoadMailPass.
    const auto stored = ini.value(sec, S("MailPass"));
    r.MailPass = stored ? LoadMailPass(*stored, box) : inst.defaultMailPass;
    // StoreMailPass keeps an empty password as empty text, never in protected form. A protected
    // text that yields nothing therefore could not be opened.
    if (stored && SecretBox::isProtectedForm(*stored) && r.MailPass.isEmpty()) {
        problem = S("Sačuvana lozinka za meil ne može da se pročita (") +
                  (box.problem().isEmpty() ? S("ključ ") + box.keyPath() + S(" nedostaje ili je drugi")
                                           : box.problem()) +
                  S("); unesite lozinku ponovo");
    } else if (problem.isEmpty()) {
        // A message from creating the section takes precedence; otherwise whatever the box noted
        // during the read is passed on.
        problem = box.problem();
    }
    if (passProblem)
        *passProblem = problem;
    return true;
}

// Host, port and user are saved even if the password cannot be protected. The old MailPass then
// stays in the file and passProblem says so, so a caller must look at it as well as at the result,
// which covers only loading and saving.
bool WriteMailHost(const QString& file, const TMailHost& r, QString* passProblem) {
    if (passProblem)
        passProblem->clear();
    IniFile ini(file);
    if (!ini.load())
        return false;
    const QString sec = S("MailHost");
    ini.writeString(sec, S("MailHost"), r.MailHost);
    ini.writeString(sec, S("MailPort"), r.MailPort);
    ini.writeString(sec, S("MailUser"), r.MailUser);
    const SecretBox box = secretBox();
    const auto old = ini.value(sec, S("MailPass"));
    // An unchanged password keeps its stored form; a new one (or an old readable one) is protected.
    const bool unchanged = old && SecretBox::isProtectedForm(*old) && !r.MailPass.isEmpty() &&
                           box.unprotect(*old) == std::optional<QByteArray>(r.MailPass.toUtf8());
    // Protecting the same password again would produce different text each time because of the new
    // nonce. An empty password never counts as unchanged; it is stored as empty text and so clears
    // the old one.
    if (!unchanged) {
        QString problem;
        if (const auto stored = StoreMailPass(r.MailPass, box, &problem)) {
            ini.writeString(sec, S("MailPass"), *stored);
            if (passProblem)
                *passProblem = problem;
        } else if (passProblem) {
            *passProblem = MailPassNotStored(problem);
        }
    }
    return ini.save();
}

namespace {

void writeMailUser(IniFile& ini, const QString& sec, const TMailUser& u) {
    ini.writeString(sec, S("Name"), u.Name);
    ini.writeString(sec, S("Mail"), u.Mail);
    ini.writeBool(sec, S("Enable"), u.Enable);
    ini.writeBool(sec, S("EPeriodic"), u.EPeriodic);
    ini.writeBool(sec, S("EShort"), u.EShort);
    ini.writeBool(sec, S("EAlarm"), u.EAlarm);
    ini.writeBool(sec, S("EReport"), u.EReport);
    ini.writeInteger(sec, S("EPTime"), u.EPTime);
    // These keys are added only when switched on. Once in the file they must be written when off
    // too, or the old "on" would stay there.
    for (const auto& [key, on] : {std::pair{S("Alarmi"), u.Alarmi}, std::pair{S("PrilogPNG"), u.PrilogPNG},
                                  std::pair{S("PrilogCSV"), u.PrilogCSV}})
        if (on || ini.valueExists(sec, key))
            ini.writeBool(sec, key, on);
}

QString userSection(int n) { return S("User_") + QString::number(n); }

} // namespace

bool ReadMailUsers(const QString& file, TMailUsers& r) {
    IniFile ini(file);
    const bool loaded = ini.load();
    for (int n = 1; n <= kMailUserCount; ++n) {
        const QString sec = userSection(n);
        // An empty recipient has the three optional flags off, so a new section is created without
        // their keys.
        if (loaded && !ini.sectionExists(sec))
            writeMailUser(ini, sec, TMailUser{});
        TMailUser& u = r[n - 1];
        u.Name = ini.readString(sec, S("Name"), QString());
        u.Mail = ini.readString(sec, S("Mail"), QString());
        u.Enable = ini.readBool(sec, S("Enable"), false);
        u.EPeriodic = ini.readBool(sec, S("EPeriodic"), false);
        u.EShort = ini.readBool(sec, S("EShort"), false);
        u.EAlarm = ini.readBool(sec, S("EAlarm"), false);
        u.EReport = ini.readBool(sec, S("EReport"), false);
        u.Alarmi = ini.readBool(sec, S("Alarmi"), false);
        u.PrilogPNG = ini.readBool(sec, S("PrilogPNG"), false);
        u.PrilogCSV = ini.readBool(sec, S("PrilogCSV"), false);
        const qint64 h = ini.readInteger(sec, S("EPTime"), 0);
        // Beyond 32 bits the value reads as 0; within them the low 16 bits are kept, so 65537
        // gives 1.
        u.EPTime = (h < std::numeric_limits<int32_t>::min() || h > std::numeric_limits<int32_t>::max())
                       ? 0
                       : static_cast<uint16_t>(h);
    }
    if (ini.isModified())
        ini.save();
    return true;
}

bool WriteMailUsers(const QString& file, const TMailUsers& r) {
    IniFile ini(file);
    // Loading first keeps the other sections and also lets writeMailUser see which of the optional
    // keys already exist.
    if (!ini.load())
        return false;
    for (int n = 1; n <= kMailUserCount; ++n)
        writeMailUser(ini, userSection(n), r[n - 1]);
    return ini.save();
}

} // namespace tev
