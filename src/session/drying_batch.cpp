#include "drying_batch.h"

#include "base/clock.h"
#include "base/ini_file.h"
#include "base/settings_store.h"
#include "services/alarm_engine.h"
#include "services/alarm_rules.h"
#include "session/alarm_hub.h"
#include "session/session.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace tev {

DryingBatch::DryingBatch(Session& session) : QObject(&session), s_(session) {
    connect(&s_.scan(), &ScanController::runningChanged, this, [this](bool running) {
        if (running)
            scanStart_ = Clock::instance().now();
    });
    // After the hub has logged and kept the change: the report follows the alarm's line.
    connect(&s_.alarms().engine(), &AlarmEngine::alarmChanged, this, [this](const AlarmChange& change) {
        if (change.kind == AlarmChange::Kind::Raised && change.rule == alarm_rule::targetReached())
            mailReport();
    });
}

void DryingBatch::LoadStart(IniFile& ini, QStringList* notes) { start_ = ReadBatchStart(ini, notes); }

void DryingBatch::MarkStart() {
    // Whole seconds, as the channel file keeps it: the report after a restart covers the same span.
    const QDateTime now = Clock::instance().now();
    start_ = now.addMSecs(-now.time().msec());
    s_.Log(QStringLiteral("Početak šarže: ") + DateText(start_) + QLatin1Char(' ') + TimeText(start_));
    // Kept at once: a batch runs for days, across exits and crashes alike.
    IniFile ini(s_.configFile());
    QString error;
    bool ok = ini.load(&error);
    if (ok) {
        WriteBatchStart(ini, start_);
        ok = ini.save(&error);
    }
    if (!ok)
        s_.Log(QStringLiteral("greška - upis ") + s_.configFile() + QStringLiteral(": ") + error);
}

QDateTime DryingBatch::Start() const {
    if (start_.isValid())
        return start_;
    if (scanStart_.isValid())
        return scanStart_;
    const auto& first = s_.chart().series(0);
    if (!first.empty())
        return QDateTime::fromMSecsSinceEpoch(qint64(first.front().x * 1000));
    return Clock::instance().now();
}

Result<QString> DryingBatch::WriteReport() {
    if (!report_)
        return Failure{QStringLiteral("izveštaj se ne može nacrtati")};
    const QDateTime now = Clock::instance().now();
    const QString path = s_.workingDir() + QStringLiteral("/Izvestaj_") + QString::number(s_.channel()) + QLatin1Char('_') +
                         now.toString(QStringLiteral("yyyyMMdd_hhmmss")) + QStringLiteral(".pdf");
    if (const Result<> written = report_(path, Start(), now); !written.ok())
        return Failure{written.reason()};
    s_.Log(QStringLiteral("Izveštaj o sušenju: ") + path);
    return path;
}

bool DryingBatch::measuredSince(const QDateTime& from) const {
    const double since = double(from.toSecsSinceEpoch());
    for (int p = 1; p <= kWoodProbes; ++p)
        for (const ChartPoint& c : s_.chart().series(kAirProbeSlots * 2 + p - 1))
            if (c.x >= since && !std::isnan(c.y))
                return true;
    return false;
}

void DryingBatch::mailReport() {
    const Result<QString> written = WriteReport();
    if (!written.ok()) {
        s_.Log(QStringLiteral("greška - izveštaj o sušenju: ") + written.reason());
        return;
    }
    const QString& path = written.value();
    // A report of a batch with no wood reading in it tells the recipients nothing.
    if (!measuredSince(Start())) {
        s_.Log(QStringLiteral("Izveštaj o sušenju: nema merenja u periodu, ne šalje se"));
        return;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const TAttachment pdf{QFileInfo(path).fileName(), "application/pdf", f.readAll()};
    TMailHost host;
    ReadMailHost(s_.SharedFile(), host);
    TMailUsers users;
    ReadMailUsers(s_.SharedFile(), users);
    for (const TMailUser& u : users) {
        if (!u.Enable || !u.Alarmi || !IsValidMail(u.Mail))
            continue;
        TSMail m{host.MailUser, u.Mail.trimmed(), s_.regData().Organisation + QStringLiteral(": izveštaj o sušenju"),
                 {s_.regData().Organisation + QStringLiteral(" - ") + s_.regData().Name,
                  QStringLiteral("Cilj sušenja dostignut; izveštaj o šarži je u prilogu.")},
                 host.MailHost, host.MailPort, host.MailUser, host.MailPass, {pdf}};
        s_.mailSender().SendMail(m);
    }
}

} // namespace tev
