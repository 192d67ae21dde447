// The alarm rules from a hand-edited channel file and the alarm outbox left by the last run: any
// text reads to rules the dialog would accept (bad values become their defaults) and to a batch
// start or none, and any outbox loads without harm.
#include "base/ini_file.h"
#include "services/alarm_outbox.h"
#include "services/alarm_rules.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    tev::IniFile ini(QString{});
    ini.parse(text);
    tev::AlarmRules rules;
    QStringList notes;
    tev::ReadAlarmRules(ini, rules, &notes);
    if (!tev::CheckAlarmRules(rules).isEmpty())
        __builtin_trap();
    tev::ReadBatchStart(ini, &notes);

    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/AlarmOutbox_1.ini");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(text);
    f.close();
    tev::AlarmOutbox box({path, [] { return tev::TMailHost{}; }, [] { return tev::TMailUsers{}; },
                          [] { return tev::TRegData{}; }, 1, [](const tev::TSMail&, auto) {}, {}});
    box.load(QDateTime::currentDateTimeUtc());
    box.tick(QDateTime::currentDateTimeUtc());
    return 0;
}
