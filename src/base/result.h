#pragma once

#include <any>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace brackwen {

// What kind of failure an error is, so that callers decide by the kind and
// never by the wording of the message.
enum class ErrorKind {
    other,
    cancelled,
    // The operation needs the user's approval first; the request travels as
    // the error's detail.
    needs_approval,
    not_found,
    invalid_argument,
    // A path that is empty, cannot be resolved, or lies where it may not.
    invalid_path,
    // The run stopped itself on a guard (a repeated or missing action)
    // rather than on a fault; the detail, when present, says which guard.
    blocked,
    // The connection to a server failed, timed out or was cut: trying again
    // later may succeed.
    network,
    // An AI provider's answer held no assistant text (only reasoning, only
    // other events, or a tool call the program cannot run).
    no_assistant_text,
    // An AI provider answered with a failure status; the detail holds the
    // status and the redacted body (the provider layer's record).
    provider_http,
};

// The one failure value: a human-readable message such as
// "Unable to read global_rules.md: No such file or directory (os error 2)",
// its kind, and for some kinds a detail value. The detail is type-erased
// because base sits below the records it may carry (an approval request is a
// protocol record): only the layer that put it there reads it back.
struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::other;
    std::any detail{};

    bool is(ErrorKind wanted) const noexcept { return kind == wanted; }
    // The detail as a `T`, or nothing when it holds something else.
    template <typename T>
    const T* detail_as() const noexcept {
        return std::any_cast<T>(&detail);
    }
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
}
inline Error make_error(ErrorKind kind, std::string message) {
    return Error{std::move(message), kind, {}};
}

// A value or one message. Failures travel as values; nothing throws across
// module boundaries.
template <typename T>
class [[nodiscard]] Result {
  public:
    using value_type = T;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT(implicit)
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

    template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
        Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT(implicit)

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }
    // The message of a failure.
    const std::string& message() const { return error().message; }

    template <typename U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    std::variant<T, Error> state_;
};

// Success with no value, or one message.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}  // NOLINT(implicit)

    bool ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    const Error& error() const& { return error_; }
    Error&& error() && { return std::move(error_); }
    const std::string& message() const { return error_.message; }

  private:
    Error error_;
    bool ok_ = true;
};

using Status = Result<void>;

inline Status ok_status() {
    return {};
}

}  // namespace brackwen

// Returns the failure of `expr` (a Result) from the enclosing function.
#define BRACKWEN_TRY_STATUS(expr)                                                  \
    do {                                                                           \
        auto&& brackwen_try_result_ = (expr);                                      \
        if (!brackwen_try_result_) return std::move(brackwen_try_result_).error(); \
    } while (0)
