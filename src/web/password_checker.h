#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tev {

// Runs the slow password checks on a thread of its own, one after another, so the server's thread
// stays free for the clients that are logged in. Each result goes back through `toOwner`, which
// runs what it is given on the owner's thread; `done` runs there.
class PasswordChecker {
public:
    using Post = std::function<void(std::function<void()>)>;

    explicit PasswordChecker(Post toOwner);
    // Ends the thread; checks not yet run are dropped, their `done` never runs.
    ~PasswordChecker();
    PasswordChecker(const PasswordChecker&) = delete;
    PasswordChecker& operator=(const PasswordChecker&) = delete;

    void check(const QByteArray& verifier, const QByteArray& password, std::function<void(bool)> done);

private:
    struct Job {
        QByteArray verifier;
        QByteArray password;
        std::function<void(bool)> done;
    };
    void run();

    Post toOwner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace tev
