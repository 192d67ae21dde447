#pragma once

#include "base/result.h"

#include <QDateTime>
#include <QObject>

#include <functional>

namespace tev {

class IniFile;
class Session;

// The drying batch: from the start the operator marked (kept in the channel file, so it outlives
// the run), else the last start of the scan, else the first chart point of the run; and its
// report, written on request and, once the drying target is reached, written and mailed to the
// alarm recipients.
class DryingBatch : public QObject {
    Q_OBJECT
public:
    explicit DryingBatch(Session& session);

    // Start-up: the marked start from the channel file already loaded; a bad value's line goes to `notes`.
    void LoadStart(IniFile& ini, QStringList* notes);
    void MarkStart();
    QDateTime Start() const;
    // Writes the batch report (PDF) to `path`; set by the front end that can draw it.
    using Report = std::function<Result<>(const QString& path, const QDateTime& from, const QDateTime& to)>;
    void setReport(Report report) { report_ = std::move(report); }
    // The batch report into the working folder ("Izvestaj_<channel>_<yyyymmdd_hhmmss>.pdf"): its path.
    Result<QString> WriteReport();

private:
    void mailReport();
    bool measuredSince(const QDateTime& from) const;

    Session& s_;
    QDateTime start_;
    QDateTime scanStart_;
    Report report_;
};

} // namespace tev
