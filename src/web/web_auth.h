#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QString>

#include <optional>

namespace tev {

// The web password is kept only as a salted, slow hash ("pbkdf2-sha256$<rounds>$<salt>$<hash>",
// Base64 parts); the channel file holds that text protected by the per-user key as the mail
// password is. Empty when no randomness was available.
QByteArray MakePasswordVerifier(const QString& password, int rounds = 0);
// Whether `password` matches the verifier; the comparison takes the same time wherever they differ.
bool CheckPassword(const QByteArray& verifier, const QByteArray& password);
// The password of an "Authorization: Basic ..." value (the user name is not used); nothing when
// the value is not of that form.
std::optional<QByteArray> BasicPassword(const QByteArray& authorization);
// Equal contents in a time that does not depend on where they differ.
bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b);

constexpr int kPasswordRounds = 120000;

// A client's address as one key: an IPv4 client seen through an IPv6 socket is the same client.
QHostAddress ClientAddress(const QHostAddress& a);

// Wrong passwords per client address. The first few cost nothing; after them the address must wait
// before its next password is even checked, a wait that doubles with every further miss. A waiting
// address is answered at once, so the server never sleeps and other clients stay served. Times are
// milliseconds of the program's clock.
class LoginThrottle {
public:
    static constexpr int kFreeMisses = 5;
    static constexpr qint64 kFirstWaitMs = 1000;
    static constexpr qint64 kLongestWaitMs = 5 * 60 * 1000;
    // An address quiet this long starts again from nothing.
    static constexpr qint64 kForgetMs = 60 * 60 * 1000;
    // Addresses remembered at most. The one quiet longest of those that need not wait makes room;
    // an address that must wait is kept until its wait is over (only when every one waits, the
    // one whose wait ends first goes).
    static constexpr int kMaxAddresses = 1024;

    // How long `peer` must still wait before a password of its is checked; 0: it may try now.
    qint64 waitMs(const QHostAddress& peer, qint64 nowMs) const;
    void missed(const QHostAddress& peer, qint64 nowMs);
    void passed(const QHostAddress& peer);

private:
    struct Entry {
        int misses = 0;
        qint64 lastMs = 0;
        qint64 untilMs = 0;
    };
    QHash<QHostAddress, Entry> entries_;
};

// The slow password checks all clients together may cost: so many a second, the same as a short
// burst. Beyond it a password is not checked (the client is told to try again shortly), so no
// spray, from however many addresses, takes more of the machine than this.
class CheckBudget {
public:
    static constexpr int kChecksPerSecond = 10;

    // Whether one more check fits now (it is then counted).
    bool take(qint64 nowMs);

private:
    double left_ = kChecksPerSecond;
    qint64 lastMs_ = 0;
    bool started_ = false;
};

// Failed logins, for one line in the log a minute instead of one per attempt: how many, from how
// many addresses. Never the password.
class LoginFailures {
public:
    // Addresses counted one by one at most; more are still counted as attempts.
    static constexpr int kMaxAddresses = 65536;

    // `checked`: a wrong password; otherwise one refused unchecked (a wait, the budget spent).
    void add(const QHostAddress& peer, bool checked);
    // The line for what was counted since the last one (then counting starts again), or nothing.
    std::optional<QString> takeSummary();

private:
    int wrong_ = 0;
    int unchecked_ = 0;
    QSet<QHostAddress> addresses_;
    bool moreAddresses_ = false;
};

// Whether a Host header names this machine's loopback ("localhost" or a loopback address, with or
// without a port): what a page from elsewhere, by a name that now resolves here, cannot send.
bool LoopbackHostHeader(const QByteArray& host);
// The name (or address, without brackets) of a Host header, in lower case, without its port;
// nothing when the header is empty or malformed.
std::optional<QByteArray> HostHeaderName(const QByteArray& host);
// "localhost" or a loopback address.
bool LoopbackHostName(const QByteArray& name);

} // namespace tev
