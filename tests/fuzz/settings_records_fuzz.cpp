// The settings records as a hand-edited channel file and "Settings.ini" give them to the start:
// [Comm], [CommView], [View], [Options] with their range checks, [Web] and [MQTT], the mail
// account with its stored password and the recipients. Any text reads to records that, written
// and read again, are the same records with nothing more to say; the plant options read are fit
// to use (a bad value takes its default).
#include "base/ini_file.h"
#include "base/secret_box.h"
#include "base/settings_store.h"
#include "plant/plant_settings.h"
#include "web/web_settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

struct Records {
    tev::TCommSetup comm;
    tev::TCommSetupB commView;
    tev::TView view;
    tev::TOptions options;
};

Records read(tev::IniFile& ini, QStringList* notes) {
    Records r;
    tev::ReadCommSetup(ini, r.comm, 3, notes);
    tev::ReadCommSetupB(ini, r.commView, notes);
    tev::ReadView(ini, r.view, notes);
    tev::ReadOptions(ini, r.options, 3, notes);
    return r;
}

QByteArray written(const Records& r) {
    tev::IniFile out(QStringLiteral("/w/k.cli"));
    tev::WriteCommSetup(out, r.comm);
    tev::WriteCommSetupB(out, r.commView);
    tev::WriteView(out, r.view);
    tev::WriteOptions(out, r.options);
    return out.serialize();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    tev::IniFile ini(QStringLiteral("/w/k.cli"));
    ini.parse(text);
    QStringList notes;
    const Records first = read(ini, &notes);
    const QByteArray once = written(first);
    tev::IniFile back(QStringLiteral("/w/k.cli"));
    if (!back.parse(once))
        __builtin_trap();
    QStringList again;
    const Records second = read(back, &again);
    if (!again.isEmpty() || written(second) != once)
        __builtin_trap();

    static QTemporaryDir dir;
    static const tev::SecretBox box(dir.path() + QStringLiteral("/key/secret.key"));
    const QString file = dir.path() + QStringLiteral("/k.cli");
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(text);
    }
    tev::TPlantOptions plant;
    QStringList plantNotes;
    QString problem;
    tev::ReadPlantOptions(file, plant, box, &plantNotes, &problem);
    if (!tev::PlantOptionProblems(plant).isEmpty())
        __builtin_trap();
    tev::TWebOptions web;
    tev::ReadWebOptions(file, 3, web, box, &problem);

    // The same text as the shared file: the account (its stored password) and the recipients.
    tev::SetSecretKeyPath(box.keyPath());
    tev::TMailHost host;
    tev::ReadMailHost(file, host, &problem);
    tev::TMailUsers users;
    tev::ReadMailUsers(file, users);

    (void)tev::LoadMailPass(QString::fromUtf8(text.left(200)), box);
    return 0;
}
