#include "autostart.h"

#include "base/atomic_file.h"
#include "base/ini_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tev {

namespace {

// Exec values quote arguments that hold blanks or quoting characters.
QString quoteExec(const QString& path) {
    static const QString special = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    bool needs = false;
    for (QChar c : path)
        needs = needs || special.contains(c);
    if (!needs)
        return path;
    QString q = path;
    q.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('`'), QLatin1String("\\`"))
        .replace(QLatin1Char('$'), QLatin1String("\\$"));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

} // namespace

Autostart::Autostart(QString programPath, int channel, QString place)
    : program_(std::move(programPath)), channel_(channel), place_(std::move(place)) {
    if (place_.isEmpty())
        place_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString Autostart::entryPath() const {
    return place_ + QStringLiteral("/autostart/") + QFileInfo(program_).completeBaseName() +
           QString::number(channel_) + QStringLiteral(".desktop");
}

bool Autostart::isOn() const {
    IniFile ini(entryPath());
    if (!QFileInfo::exists(entryPath()) || !ini.load())
        return false;
    return ini.readString(QStringLiteral("Desktop Entry"), QStringLiteral("Exec"), QString()) == quoteExec(program_);
}

bool Autostart::set(bool on, QString* error) const {
    const auto cannot = [&] {
        if (error)
            *error = QStringLiteral("Start sa sistemom ne može da se ") + (on ? QStringLiteral("upiše") : QStringLiteral("obriše")) +
                     QStringLiteral(": ") + entryPath();
        return false;
    };
    if (!on)
        return !QFileInfo::exists(entryPath()) || QFile::remove(entryPath()) || cannot();
    if (!QDir().mkpath(place_ + QStringLiteral("/autostart")))
        return cannot();
    const QString name = QStringLiteral("TEV-RF Configurator %1").arg(channel_);
    const QByteArray text = "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" +
                            quoteExec(program_).toUtf8() + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    return writeFileAtomically(entryPath(), text) || cannot();
}

} // namespace tev
