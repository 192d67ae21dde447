#include "ini_file.h"

#include "atomic_file.h"

#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include "posix_io.h"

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

namespace {

bool fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return false;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

bool IniFile::load(QString* error) {
    preamble_.clear();
    sections_.clear();
    modified_ = false;
    const QByteArray name = QFile::encodeName(path_);
    struct stat link {};
    if (::lstat(name.constData(), &link) != 0)
        return errno == ENOENT ? true : fail(error, errnoText());
    // Before the open: Windows refuses to open a folder as a file and would say "Permission denied".
    if (S_ISDIR(link.st_mode))
        return fail(error, QStringLiteral("a folder, not a file"));
    // Non-blocking, so a FIFO put in the file's place cannot hold the program at its open.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && S_ISLNK(link.st_mode))
            return fail(error, QStringLiteral("symbolic link to a file that does not exist"));
        return fail(error, errnoText());
    }
    struct stat st {};
    QByteArray content;
    QString why;
    if (::fstat(fd, &st) != 0) {
        why = errnoText();
    } else if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? QStringLiteral("a folder, not a file") : QStringLiteral("not a regular file");
    } else if (st.st_size > kMaxFileBytes) {
        why = QStringLiteral("%1 bytes, more than a settings file can hold (%2)").arg(st.st_size).arg(kMaxFileBytes);
    } else {
        content.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        for (;;) {
            if (got == content.size())
                content.resize(got + 4096);  // the file may have grown since fstat
            const ssize_t n = ::read(fd, content.data() + got, size_t(content.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = errnoText();
                break;
            }
            if (n == 0)
                break;
            got += n;
            if (got > kMaxFileBytes) {
                why = QStringLiteral("more than a settings file can hold (%1 bytes)").arg(kMaxFileBytes);
                break;
            }
        }
        content.resize(got);
    }
    ::close(fd);
    if (why.isEmpty() && (content.startsWith("\xFF\xFE") || content.startsWith("\xFE\xFF")))
        why = QStringLiteral("UTF-16 text; save it as UTF-8");
    if (why.isEmpty() && content.contains('\0')) {
        // No settings text holds a NUL byte; UTF-16 without its byte-order mark holds one in every
        // other byte of its ASCII.
        qsizetype evenNuls = 0, oddNuls = 0;
        for (qsizetype i = 0; i < content.size(); ++i)
            if (content[i] == '\0')
                ++((i % 2 == 0) ? evenNuls : oddNuls);
        const qsizetype half = content.size() / 2;
        why = (oddNuls * 3 > half * 2 || evenNuls * 3 > half * 2)
                  ? QStringLiteral("UTF-16 text without a byte-order mark; save it as UTF-8")
                  : QStringLiteral("NUL bytes in the file: not a settings text");
    }
    if (!why.isEmpty())
        return fail(error, why);
    if (!parse(content, &why)) {
        preamble_.clear();
        sections_.clear();
        return fail(error, why);
    }
    return true;
}

bool IniFile::parse(const QByteArray& content, QString* error) {
    preamble_.clear();
    sections_.clear();
    QByteArray text = content;
    // Byte-order marks are no content: every one at the start goes (a file may have gathered two).
    while (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    // A line ends at CR LF, LF or a lone CR: an editor's lone CR between two lines used to glue
    // them into one, and the section header after it was lost.
    QList<QByteArray> rawLines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        rawLines << text.mid(begin, i - begin);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        begin = i + 1;
    }
    if (begin < text.size())
        rawLines << text.mid(begin);
    QString problem;
    for (qsizetype i = 0; i < rawLines.size(); ++i) {
        const QByteArray& raw = rawLines[i];
        const QByteArray trimmed = raw.trimmed();
        if (trimmed.startsWith('[')) {
            const qsizetype close = trimmed.indexOf(']');
            if (close > 0) {
                Section s;
                s.name = utf8(trimmed.mid(1, close - 1)).trimmed();
                s.header = raw;
                sections_.push_back(std::move(s));
                continue;
            }
            // The keys after it would be read as the previous section's, and the section itself
            // made anew from its defaults.
            if (problem.isEmpty())
                problem = QStringLiteral("line %1: section header without \"]\" (%2)")
                              .arg(i + 1)
                              .arg(utf8(trimmed.left(60)));
        }
        Line line;
        line.raw = raw;
        const qsizetype eq = raw.indexOf('=');
        if (eq > 0 && !trimmed.startsWith(';') && !trimmed.startsWith('#')) {
            const QString key = utf8(raw.left(eq)).trimmed();
            if (!key.isEmpty()) {
                line.isEntry = true;
                line.key = key;
                line.value = utf8(raw.mid(eq + 1)).trimmed();
            }
        }
        if (sections_.empty())
            preamble_.push_back(std::move(line));
        else
            sections_.back().lines.push_back(std::move(line));
    }
    modified_ = false;
    if (problem.isEmpty())
        return true;
    if (error)
        *error = problem;
    return false;
}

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

// The pointer leads into sections_, so it is good only until a section is added or the list is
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

// The isEntry test matters for an empty `key`, which would otherwise match comments and blank
// lines.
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

// Keeps a missing key apart from an empty one: "key=" gives an empty string, so readString()
// returns that and not `def`.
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
    // The whole value must be a number: "12abc" and "0x10" give `def`, while "010" reads as 10.
    const qint64 n = v->trimmed().toLongLong(&ok, 10);
    return ok ? n : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    const auto v = value(section, key);
    if (!v || v->isEmpty())
        return def;
    // Only the first character counts: "01" is false, "false" and "no" are true.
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
    ensureSection(section);
    // Looked up after ensureSection(), which makes sure it exists and may move the sections in
    // memory when it adds one.
    Section& s = *findSection(section);
    // A line end inside a value would split it into lines of its own on the next read.
    QString clean = value;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Blanks around a value are not part of it when read, so they are not written either.
    clean = clean.trimmed();
    for (Line& l : s.lines) {
        if (l.isEntry && sameName(l.key, key)) {
            // An equal value leaves the raw line with its own spacing, and modified_ as it was.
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
    // With the lines key, comment, blank, pos goes from 3 back to 1 and the new key lands right
    // after the first. With no key it stops at the start, just under the header.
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
    const QByteArray bytes = serialize();
    // A file grown past the limit by what the program added would be refused by the next start,
    // which then runs on the defaults: it stays as it was.
    if (bytes.size() > kMaxFileBytes)
        return fail(error, QStringLiteral("it would be %1 bytes, more than a settings file can hold (%2); left as it was")
                               .arg(bytes.size())
                               .arg(kMaxFileBytes));
    if (!writeFileAtomically(path_, bytes, error))
        return false;
    modified_ = false;
    return true;
}

} // namespace tev
