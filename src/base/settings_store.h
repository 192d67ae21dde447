#pragma once

#include "ini_file.h"
#include "records.h"

#include <QString>

#include <optional>

namespace tev {

class SecretBox;

// Key-level readers: a key missing from the section is first written with its default, then read.
bool ReadBoolKey(IniFile& ini, const QString& section, const QString& key, bool def);
qint64 ReadIntKey(IniFile& ini, const QString& section, const QString& key, qint64 def);
QString ReadStringKey(IniFile& ini, const QString& section, const QString& key, const QString& def);

// Channel-file records. A reader returns true when the section existed (missing keys are added with
// their defaults), false when the section was created from the defaults. Every call opens the file,
// works and writes it back in one atomic step; a file that cannot be read (see IniFile::load) is
// read as empty and never written.
bool ReadCommSetup(const QString& file, TCommSetup& r, int channel);
bool WriteCommSetup(const QString& file, const TCommSetup& r);
bool ReadCommSetupB(const QString& file, TCommSetupB& r);
bool WriteCommSetupB(const QString& file, const TCommSetupB& r);
bool ReadView(const QString& file, TView& r);
bool WriteView(const QString& file, const TView& r);
// The working folder is the channel file's folder; it gives the defaults of a new "Options" section.
bool ReadOptions(const QString& file, TOptions& r, int channel);
bool WriteOptions(const QString& file, const TOptions& r);

// The same readers on a file already read (the start-up reads the channel file once for all four
// records and writes it back once). Problems worth a log line (a number out of its field's range)
// are added to `notes`.
bool ReadCommSetup(IniFile& ini, TCommSetup& r, int channel, QStringList* notes = nullptr);
bool ReadCommSetupB(IniFile& ini, TCommSetupB& r, QStringList* notes = nullptr);
bool ReadView(IniFile& ini, TView& r, QStringList* notes = nullptr);
bool ReadOptions(IniFile& ini, TOptions& r, int channel, QStringList* notes = nullptr);
// The exit's writers on one file read once, saved once by the caller.
void WriteCommSetup(IniFile& ini, const TCommSetup& r);
void WriteCommSetupB(IniFile& ini, const TCommSetupB& r);
void WriteView(IniFile& ini, const TView& r);
void WriteOptions(IniFile& ini, const TOptions& r);

// Shared-file records ("Settings.ini"). The readers create missing sections (not single keys).
bool ReadRegData(const QString& file, int channel, TRegData& r);
bool WriteRegData(const QString& file, int channel, const TRegData& r);
// `passProblem`, when given, says what the operator must know about the password: a stored one
// that no longer unprotects (it must be entered again), or a key file that was unfit or was made
// private. Empty when all is well.
bool ReadMailHost(const QString& file, TMailHost& r, QString* passProblem = nullptr);
// A password that cannot be protected is not written: the file keeps the old one and
// `passProblem` says so.
bool WriteMailHost(const QString& file, const TMailHost& r, QString* passProblem = nullptr);
bool ReadMailUsers(const QString& file, TMailUsers& r);
bool WriteMailUsers(const QString& file, const TMailUsers& r);

// The stored form of a mail password and back. Values written by older versions are plain Base64
// and are still read; a protected value that no longer unprotects (lost key) reads as empty.
// Nothing when the password cannot be protected (`problem` says why); never a readable form.
std::optional<QString> StoreMailPass(const QString& plain, const SecretBox& box, QString* problem = nullptr);
QString LoadMailPass(const QString& stored, const SecretBox& box);

// Empty when a new password could be stored protected now, else the message saying why not.
QString MailPassStoreProblem();

// Where the per-user key lives can be changed for tests; by default SecretBox::defaultKeyPath().
void SetSecretKeyPath(const QString& path);

} // namespace tev
