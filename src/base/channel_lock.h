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

    // The folder of the locks, one that only this user can write to, so no other local user can
    // take or block a channel: $TEVRF_LOCK_DIR (tests), else $XDG_RUNTIME_DIR, else the per-user
    // folder "<tmpBase>/tevrf-<uid>", created with mode 0700. The folder must be a folder of this
    // user that no one else may write to (the per-user one: no access for others at all, and not a
    // symbolic link). Empty, with `error` saying what is wrong with which folder, otherwise.
    static QString prepareLockDir(QString* error, const QString& tmpBase = QStringLiteral("/tmp"));
    static QString lockFileName(int channel);
    // Takes channel n if no other process holds it; nullptr otherwise. A lock file that cannot be
    // opened or is not a plain file of this user (a symbolic link, say, is never followed) is a
    // problem, not a taken channel: nullptr with `error` set.
    static std::unique_ptr<ChannelLock> tryTake(const QString& dir, int channel, QString* error = nullptr);

private:
    ChannelLock(int fd, int channel) : fd_(fd), channel_(channel) {}
    int fd_;
    int channel_;
};

// The channel search of program start: tries channels 1..8 in turn, pausing `pauseMs` after each
// taken one. Returns the lock of the first free channel, or nullptr when all eight are taken or
// (with `error` set) at the first lock file that cannot be used.
std::unique_ptr<ChannelLock> SelectChannel(const QString& lockDir, const std::function<void(int ms)>& pauseMs,
                                           QString* error = nullptr);

// "--channel N" or "--channel=N": the copy takes exactly channel N instead of the first free one, as a
// service does for its own channel. `requested` stays empty without the option; returns false when the
// option is there but names no channel 1..8.
bool ParseChannelOption(int argc, const char* const* argv, std::optional<int>* requested);

} // namespace tev
