#include "client_book.h"

#include "web/web_auth.h"

#include <algorithm>

namespace tev {

ClientBook::ClientBook(int maxConnections, int maxPerAddress, int trustedReserve)
    : maxConnections_(maxConnections), maxPerAddress_(maxPerAddress),
      // Never the whole: a server with few connections still takes new clients.
      trustedReserve_(std::clamp(trustedReserve, 0, maxConnections / 4)) {}

bool ClientBook::admit(const QHostAddress& peer, qint64 nowMs) {
    const QHostAddress key = ClientAddress(peer);
    if (live_ >= maxConnections_)
        return false;
    int& mine = perAddress_[key];
    const bool room = mine < maxPerAddress_ && (live_ < maxConnections_ - trustedReserve_ || trusted(key, nowMs));
    if (!room) {
        if (mine == 0)
            perAddress_.remove(key);
        return false;
    }
    ++mine;
    ++live_;
    return true;
}

void ClientBook::release(const QHostAddress& peer) {
    const QHostAddress key = ClientAddress(peer);
    const auto it = perAddress_.find(key);
    if (it == perAddress_.end())
        return;
    --live_;
    if (--*it <= 0)
        perAddress_.erase(it);
}

void ClientBook::trust(const QHostAddress& peer, qint64 nowMs) {
    const QHostAddress key = ClientAddress(peer);
    if (!trusted_.contains(key) && trusted_.size() >= kMaxTrusted) {
        const auto oldest = std::min_element(trusted_.begin(), trusted_.end());
        trusted_.erase(oldest);
    }
    trusted_[key] = nowMs;
}

bool ClientBook::trusted(const QHostAddress& peer, qint64 nowMs) const {
    const auto it = trusted_.constFind(ClientAddress(peer));
    return it != trusted_.cend() && nowMs - *it <= kTrustMs;
}

} // namespace tev
