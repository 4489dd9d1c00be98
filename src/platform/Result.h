#pragma once

#include <QString>

#include <optional>
#include <utility>

// A value, or the reason it could not be had. Our own fallible functions return one instead of
// filling a QString* out-parameter or a shared error list: the caller decides what the player sees.
namespace platform {

// The reason of a failure, in words a player or an operator can act on.
struct Failure {
    QString reason;
};

inline Failure fail(QString reason) {
    return Failure{std::move(reason)};
}

template <typename T>
class [[nodiscard]] Result final {
public:
    Result(T value) : m_value(std::move(value)) {}                   // NOLINT: implicit, like std::expected
    Result(Failure failure) : m_error(std::move(failure.reason)) {}  // NOLINT

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return m_error; }

    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const T& operator*() const& { return *m_value; }
    const T* operator->() const { return &*m_value; }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }

private:
    std::optional<T> m_value;
    QString m_error;
};

template <>
class [[nodiscard]] Result<void> final {
public:
    Result() = default;
    Result(Failure failure) : m_failed(true), m_error(std::move(failure.reason)) {}  // NOLINT

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return m_error; }

private:
    bool m_failed = false;
    QString m_error;
};

using Status = Result<void>;

}  // namespace platform

namespace platform {

// Where a job that carries on past its failures tells of each one as it meets it, so that no list
// waits for somebody to remember to read it. The launcher's error reporter is one; a test keeps
// what it is told.
class Problems {
public:
    virtual ~Problems() = default;
    // A file or folder of ours that could not be read, written or created: the player sees it.
    virtual void fileProblem(const QString& reason) = 0;
    // What the player need not see but an operator may ask about: the error log only.
    virtual void notice(const QString& text) = 0;
};

}  // namespace platform
