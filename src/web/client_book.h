#pragma once

#include <QHash>
#include <QHostAddress>

namespace tev {

// Who holds the server's connections. No client address may take more than its share, so one
// client cannot shut the others out, and some connections are kept for addresses that have
// logged in lately (without a password: that were answered), so a flood from many addresses
// still leaves room for the users. Times are milliseconds of a monotonic clock.
class ClientBook {
public:
    // An address that logged in is trusted this long after its last request that did.
    static constexpr qint64 kTrustMs = 60 * 60 * 1000;
    // Trusted addresses remembered at most; the one trusted longest ago makes room.
    static constexpr int kMaxTrusted = 256;

    ClientBook(int maxConnections, int maxPerAddress, int trustedReserve);

    // Counts a new connection from `peer` in when there is room for it.
    bool admit(const QHostAddress& peer, qint64 nowMs);
    // A connection admitted for `peer` has gone.
    void release(const QHostAddress& peer);
    // A request from `peer` has passed the login.
    void trust(const QHostAddress& peer, qint64 nowMs);
    bool trusted(const QHostAddress& peer, qint64 nowMs) const;
    int live() const { return live_; }

private:
    int maxConnections_;
    int maxPerAddress_;
    int trustedReserve_;
    int live_ = 0;
    QHash<QHostAddress, int> perAddress_;
    QHash<QHostAddress, qint64> trusted_;  // the last time each passed
};

} // namespace tev
