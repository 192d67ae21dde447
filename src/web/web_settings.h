#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace tev {

class SecretBox;

// The web server's options: channel file, section "Web". Off by default; the loopback address
// and port 8080 + channel when nothing else is said.
struct TWebOptions {
    QString Section = QStringLiteral("Web");
    bool Enabled = false;
    QString Address = QStringLiteral("127.0.0.1");
    int Port = 0;  // 0 until read: 8080 + channel
    // The password's verifier (a salted slow hash, never the password); empty: no password.
    QByteArray PasswordVerifier;
    QString Certificate;  // PEM file; TLS when both files are named
    QString Key;
};

constexpr int kWebBasePort = 8080;

// Reads the section (missing keys are added with their defaults). A stored password that no longer
// unprotects reads as none and `problem` says so.
bool ReadWebOptions(const QString& channelFile, int channel, TWebOptions& r, const SecretBox& box,
                    QString* problem = nullptr);
// Writes the section; the verifier is stored protected by the per-user key. A verifier that cannot
// be protected is not written (the file keeps the old one) and `problem` says why.
bool WriteWebOptions(const QString& channelFile, const TWebOptions& r, const SecretBox& box,
                     QString* problem = nullptr);

struct WebEndpoint {
    QHostAddress address;
    quint16 port = 0;
};
// "ADDRESS:PORT" ("[::1]:8081" for IPv6; "*:8081" for every address; port 0: a free one, which the
// log then names). Nothing when malformed.
std::optional<WebEndpoint> ParseWebEndpoint(const QString& text);
// The value of "--web ADDRESS:PORT" (or "--web=ADDRESS:PORT"): nothing without the option;
// `malformed` set when the option is there but its value is not an endpoint.
std::optional<WebEndpoint> WebEndpointOption(const QStringList& args, bool* malformed = nullptr);

} // namespace tev

namespace tev {

// "--set-web-password -c<channel file> [--channel N]": reads a password from standard input (one
// line, not echoed on a terminal) and stores its protected verifier in the file's "Web" section,
// for a copy without windows (the service). Returns the exit code; messages go to standard error.
int SetWebPasswordCommand(const QStringList& args);

} // namespace tev
