#include "password_checker.h"

#include "web/web_auth.h"

namespace tev {

namespace {

// A copy of its own: nothing shared with the other thread's texts.
QByteArray Detached(const QByteArray& b) { return QByteArray(b.constData(), b.size()); }

} // namespace

PasswordChecker::PasswordChecker(Post toOwner) : toOwner_(std::move(toOwner)), thread_([this] { run(); }) {}

PasswordChecker::~PasswordChecker() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        for (Job& j : jobs_)
            j.password.fill('\0');
    }
    wake_.notify_one();
    thread_.join();
}

void PasswordChecker::check(const QByteArray& verifier, const QByteArray& password, std::function<void(bool)> done) {
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back({Detached(verifier), Detached(password), std::move(done)});
    }
    wake_.notify_one();
}

void PasswordChecker::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (stop_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        const bool ok = CheckPassword(job.verifier, job.password);
        job.password.fill('\0');
        toOwner_([done = std::move(job.done), ok] { done(ok); });
    }
}

} // namespace tev
