#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tev {

// An INI file held in memory: sections of "key=value" lines. Section and key names match without
// regard to letter case; blanks around names and values are not part of them. Lines the program does not know (comments, foreign keys and sections,
// text that is not valid UTF-8) are kept byte for byte and written back in their place.
// Nothing touches the disk until save(), which replaces the file in one atomic step.
class IniFile {
public:
    explicit IniFile(QString path);

    const QString& path() const { return path_; }

    // Settings files are a few kilobytes; anything this large is not one and is not read.
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // Reads the file; a missing file is an empty one. False when something is there that cannot be
    // read as a settings file: no permission, not a regular file (a folder, a FIFO), a symbolic link
    // to nothing, a file over kMaxFileBytes, UTF-16 text (with or without a byte-order mark), NUL
    // bytes, a section header without its "]". `error` then says which.
    bool load(QString* error = nullptr);
    // Line ends may be CR LF, LF or a lone CR. False (with `error`) when the text is not one the store can read faithfully (a
    // section header without its "]"); what could be read is there all the same.
    bool parse(const QByteArray& content, QString* error = nullptr);
    QByteArray serialize() const;

    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    std::optional<QString> value(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& def) const;
    // Signed decimal; anything else (or a value out of 64-bit range) reads as `def`.
    qint64 readInteger(const QString& section, const QString& key, qint64 def) const;
    // Missing or empty reads as `def`; a first character "0" is false, any other true.
    bool readBool(const QString& section, const QString& key, bool def) const;

    // Sets the key, adding it after the section's last key, or the section at the end of the file.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, qint64 value);
    void writeBool(const QString& section, const QString& key, bool value);
    // Creates the section (empty) when it is missing.
    void ensureSection(const QString& section);

    bool isModified() const { return modified_; }
    // Writes the whole file atomically; CR LF line ends, UTF-8 without byte-order mark. A file the
    // next read would refuse (over kMaxFileBytes) is not written.
    bool save(QString* error = nullptr);

private:
    struct Line {
        QByteArray raw;  // the line as it stands in the file, without its line end
        QString key;     // set for "key=value" lines
        QString value;
        bool isEntry = false;
    };
    struct Section {
        QString name;
        QByteArray header;
        std::vector<Line> lines;
    };

    Section* findSection(const QString& name);
    const Section* findSection(const QString& name) const;
    static const Line* findLine(const Section& s, const QString& key);

    QString path_;
    std::vector<Line> preamble_;
    std::vector<Section> sections_;
    bool modified_ = false;
};

} // namespace tev
