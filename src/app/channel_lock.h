#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tev {

constexpr int kChannelCount = 8;

// Ownership of one channel: an exclusive flock on "<dir>/TEV-RFConfigurator_<n>", held for the
// whole run. The system drops the lock when the process ends, however it ends.
class ChannelLock {
public:
    ~ChannelLock();
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

    int channel() const { return channel_; }

    // $TEVRF_LOCK_DIR, else $XDG_RUNTIME_DIR, else /tmp.
    static QString defaultLockDir();
    static QString lockFileName(int channel);
    // Takes channel n if no other process holds it; nullptr otherwise (also when the lock file
    // cannot be opened at all, so a broken folder never makes the search loop).
    static std::unique_ptr<ChannelLock> tryTake(const QString& dir, int channel);

private:
    ChannelLock(int fd, int channel) : fd_(fd), channel_(channel) {}
    int fd_;
    int channel_;
};

// The channel search of program start: tries channels 1..8 in turn, pausing `pauseMs` after each
// taken one. Returns the lock of the first free channel, or nullptr when all eight are taken.
std::unique_ptr<ChannelLock> SelectChannel(const QString& lockDir, const std::function<void(int ms)>& pauseMs);

// "--channel N" or "--channel=N": the copy takes exactly channel N instead of the first free one, as a
// service does for its own channel. `requested` stays empty without the option; returns false when the
// option is there but names no channel 1..8.
bool ParseChannelOption(int argc, const char* const* argv, std::optional<int>* requested);

} // namespace tev
