#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tev {

constexpr int kChannelCount = 8;

// Ownership of one channel for the whole run. On Windows the named mutex "TEV-RFConfigurator_<n>",
// created with initial ownership: its existence is what tells later copies that the channel is
// taken. Elsewhere an exclusive flock on "<dir>/TEV-RFConfigurator_<n>". Either way the system
// drops it when the process ends, however it ends.
class ChannelLock {
public:
    ~ChannelLock();
    ChannelLock(const ChannelLock&) = delete;
    ChannelLock& operator=(const ChannelLock&) = delete;

    int channel() const { return channel_; }

    // The folder of the locks (and of the files the running copies leave for each other), one that
    // only this user can write to, so no other local user can take or block a channel:
    // $TEVRF_LOCK_DIR (tests), else $XDG_RUNTIME_DIR, else the per-user folder
    // "<tmpBase>/tevrf-<uid>", created with mode 0700. The folder must be a folder of this user that
    // no one else may write to (the per-user one: no access for others at all, and not a symbolic
    // link). On Windows: $TEVRF_LOCK_DIR, else "<local application data>/tevrf", made when missing
    // (the user's profile keeps other users out); the mutexes themselves need no folder. Empty, with
    // `error` saying what is wrong with which folder, otherwise.
    static QString prepareLockDir(QString* error, const QString& tmpBase = QStringLiteral("/tmp"));
    static QString lockFileName(int channel);
    // Takes channel n if no other process holds it; nullptr otherwise. A lock file that cannot be
    // opened or is not a plain file of this user (a symbolic link, say, is never followed) is a
    // problem, not a taken channel: nullptr with `error` set. On Windows `dir` is not used: a mutex
    // that exists (or that another user's copy holds, so this user may not open it) is a taken
    // channel; an object of another kind under the name, or any other refusal, is a problem.
    static std::unique_ptr<ChannelLock> tryTake(const QString& dir, int channel, QString* error = nullptr);

private:
    ChannelLock(std::intptr_t held, int channel) : held_(held), channel_(channel) {}
    // What holds the channel: the flock'ed file's descriptor, or the mutex's handle on Windows.
    std::intptr_t held_;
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
