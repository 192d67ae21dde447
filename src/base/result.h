#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace tev {

// Why an operation failed, in the words the operator or the log gets.
struct Failure {
    QString reason;
};

// The outcome of an operation that can fail: its value, or the reason it failed. Success is asked
// for by name, ok(), never by a bare truth value, so no caller mistakes one for the other.
template <class T = void>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : reason_(std::move(failure.reason)) {}

    bool ok() const { return value_.has_value(); }
    // Only of a result that is ok().
    const T& value() const { return *value_; }
    // Empty when ok().
    const QString& reason() const { return reason_; }

private:
    std::optional<T> value_;
    QString reason_;
};

// An operation that gives nothing back but can fail.
template <>
class Result<void> {
public:
    Result() = default;
    Result(Failure failure) : ok_(false), reason_(std::move(failure.reason)) {}

    bool ok() const { return ok_; }
    const QString& reason() const { return reason_; }

private:
    bool ok_ = true;
    QString reason_;
};

} // namespace tev
