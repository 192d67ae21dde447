/*
 * Turns INI text into an ordered list of sections and lines, answers lookups and edits on it, and
 * writes it back with comments, blank lines and unparsed lines in place. Parsing keeps each line's
 * bytes beside its decoded key and value, and saving writes those bytes, so a line's text changes
 * only when a write rebuilds it. The typed readers go through value, the typed writers through
 * writeString. Names match without regard to case, and of duplicates the first one counts. Edits
 * stay in memory until save.
 */
#include "ini_file.h"

#include "atomic_file.h"

#include <QFile>
#include <QStringDecoder>

namespace tev {

namespace {

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// UTF-8 to text keeping a leading U+FEFF (fromUtf8 would drop it, and a value would not read back
// as it was written).
QString utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {}

// A missing file counts as an empty one and succeeds; false means the file exists but could not be
// opened. Either way the earlier content is gone.
bool IniFile::load(QString* error) {
    preamble_.clear();
    sections_.clear();
    modified_ = false;
    QFile f(path_);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    parse(f.readAll());
    return true;
}

void IniFile::parse(const QByteArray& content) {
    preamble_.clear();
    sections_.clear();
    QByteArray text = content;
    // Byte-order marks are no content: every one at the start goes (a file may have gathered two).
    while (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    const QList<QByteArray> rawLines = text.split('\n');
    // A final line end leaves an empty last piece that is no line: "a\nb\n" splits into three
    // pieces and counts as two lines, and empty text as none. Without this each load and save
    // would add a blank line.
    const qsizetype count = (text.endsWith('\n') || text.isEmpty()) ? rawLines.size() - 1 : rawLines.size();
    for (qsizetype i = 0; i < count; ++i) {
        QByteArray raw = rawLines[i];
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QByteArray trimmed = raw.trimmed();
        if (trimmed.startsWith('[')) {
            const qsizetype close = trimmed.indexOf(']');
            // A bracket that is never closed makes no section; the line falls through and is kept
            // like the others.
            if (close > 0) {
                Section s;
                s.name = utf8(trimmed.mid(1, close - 1)).trimmed();
                s.header = raw;
                sections_.push_back(std::move(s));
                continue;
            }
        }
        Line line;
        // Raw bytes are kept even for a line that is not understood, so it survives a save.
        line.raw = raw;
        const qsizetype eq = raw.indexOf('=');
        // The first equals sign divides the line, so "a=b=c" gives key "a" and value "b=c". A line
        // starting with the sign has no key and is kept as plain text.
        if (eq > 0 && !trimmed.startsWith(';') && !trimmed.startsWith('#')) {
            const QString key = utf8(raw.left(eq)).trimmed();
            if (!key.isEmpty()) {
                line.isEntry = true;
                line.key = key;
                // The value is not trimmed, unlike the key: "Name = x" gives "Name" and " x".
                line.value = utf8(raw.mid(eq + 1));
            }
        }
        if (sections_.empty())
            preamble_.push_back(std::move(line));
        else
            sections_.back().lines.push_back(std::move(line));
    }
    modified_ = false;
}

// Each line gets a CR LF end, whatever the file had before, and byte-order marks dropped by the
// parse do not come back.
QByteArray IniFile::serialize() const {
    QByteArray out;
    for (const Line& l : preamble_)
        out += l.raw + "\r\n";
    for (const Section& s : sections_) {
        out += s.header + "\r\n";
        for (const Line& l : s.lines)
            out += l.raw + "\r\n";
    }
    return out;
}

// The pointer goes into sections_ and is good only until a section is added or the list is
// cleared.
IniFile::Section* IniFile::findSection(const QString& name) {
    for (Section& s : sections_)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

const IniFile::Section* IniFile::findSection(const QString& name) const {
    for (const Section& s : sections_)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

const IniFile::Line* IniFile::findLine(const Section& s, const QString& key) {
    for (const Line& l : s.lines)
        if (l.isEntry && sameName(l.key, key))
            return &l;
    return nullptr;
}

bool IniFile::sectionExists(const QString& section) const { return findSection(section) != nullptr; }

bool IniFile::valueExists(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    return s && findLine(*s, key);
}

QStringList IniFile::sections() const {
    QStringList names;
    for (const Section& s : sections_)
        names << s.name;
    return names;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList names;
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (l.isEntry)
                names << l.key;
    return names;
}

// No value at all is kept apart from an empty one: "Key=" gives an empty string, a missing key or
// section gives nullopt.
std::optional<QString> IniFile::value(const QString& section, const QString& key) const {
    const Section* s = findSection(section);
    if (!s)
        return std::nullopt;
    const Line* l = findLine(*s, key);
    if (!l)
        return std::nullopt;
    return l->value;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    return value(section, key).value_or(def);
}

qint64 IniFile::readInteger(const QString& section, const QString& key, qint64 def) const {
    const auto v = value(section, key);
    if (!v)
        return def;
    bool ok = false;
    // The whole trimmed text must be a decimal number that fits 64 bits: " 42 " reads as 42, while
    // "42x" or an empty value gives the default.
    const qint64 n = v->trimmed().toLongLong(&ok, 10);
    return ok ? n : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    const auto v = value(section, key);
    if (!v || v->isEmpty())
        return def;
    // The first character alone decides: "0" reads as false, "1" as true.
    return v->at(0) != QLatin1Char('0');
}

void IniFile::ensureSection(const QString& section) {
    if (findSection(section))
        return;
    Section s;
    s.name = section;
    s.header = '[' + section.toUtf8() + ']';
    sections_.push_back(std::move(s));
    modified_ = true;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    // Creates the section first, so the lookup below cannot return null; no section is added
    // afterwards, so the reference stays good.
    ensureSection(section);
    Section& s = *findSection(section);
    // A line end inside a value would split it into lines of its own on the next read.
    QString clean = value;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    for (Line& l : s.lines) {
        if (l.isEntry && sameName(l.key, key)) {
            // Compared after the line ends were replaced, so writing the same value again leaves
            // the line and modified_ alone.
            if (l.value != clean) {
                // The key keeps the spelling the file already has.
                l.raw = l.key.toUtf8() + '=' + clean.toUtf8();
                l.value = clean;
                modified_ = true;
            }
            return;
        }
    }
    // New keys go after the last key, so blank lines and comments closing the section stay last.
    auto pos = s.lines.end();
    // With the lines "a=1", blank, ";note" the position moves back from 3 to 1, and the new key
    // lands right after "a=1". A section without keys takes it directly below its header.
    while (pos != s.lines.begin() && !(pos - 1)->isEntry)
        --pos;
    Line line;
    line.raw = key.toUtf8() + '=' + clean.toUtf8();
    line.key = key;
    line.value = clean;
    line.isEntry = true;
    s.lines.insert(pos, std::move(line));
    modified_ = true;
}

void IniFile::writeInteger(const QString& section, const QString& key, qint64 value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::save(QString* error) {
    // After a failed write modified_ stays as it was, so the changes still count as unsaved.
    if (!writeFileAtomically(path_, serialize(), error))
        return false;
    modified_ = false;
    return true;
}

} // namespace tev
