#pragma once
// Result<T, E>: the value of an operation that can fail. Failures are values in
// this code base; nothing throws across a module boundary.

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn {

template <class E>
struct Failure {
    E error;
};

// fail(e) converts into any Result<T, E> whose error type can be built from e.
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
    return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    // clang-format off
    template <class U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& value) : value_(std::forward<U>(value)), ok_(true) {}

    template <class F>
        requires std::is_constructible_v<E, F&&>
    Result(Failure<F> failure) : error_(std::move(failure.error)), ok_(false) {}
    // clang-format on

    // A tagged union rather than std::variant<T, E>: every Result<T, E> is
    // instantiated for its own T, and the special members below are a test
    // and a call, where the variant's visitation machinery was most of the
    // code the compiler generated and optimised for each type.
    // clang-format off
    Result(const Result& other)
        requires std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>
    {
        construct_from(other);
    }
    Result(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>)
        requires std::is_move_constructible_v<T> && std::is_move_constructible_v<E>
    {
        construct_from(std::move(other));
    }
    Result& operator=(const Result& other)
        requires std::is_copy_constructible_v<T> && std::is_copy_constructible_v<E>
    {
        if (this != &other) {
            Result copy(other);
            destroy();
            construct_from(std::move(copy));
        }
        return *this;
    }
    Result& operator=(Result&& other) noexcept(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>)
        requires std::is_move_constructible_v<T> && std::is_move_constructible_v<E>
    {
        if (this != &other) {
            destroy();
            construct_from(std::move(other));
        }
        return *this;
    }
    // clang-format on
    ~Result() { destroy(); }

    bool has_value() const { return ok_; }
    explicit operator bool() const { return has_value(); }

    // Callers test has_value() first; these do not check.
    T& value() & { return value_; }
    const T& value() const& { return value_; }
    T&& value() && { return std::move(value_); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return std::addressof(value_); }
    const T* operator->() const { return std::addressof(value_); }

    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

    template <class U>
    T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

    // The same value, or the error converted by `convert`: how a layer turns
    // a lower layer's error into its own at the one place it calls it.
    template <class F>
    Result<T, std::invoke_result_t<F, E&&>> map_error(F&& convert) && {
        if (has_value()) return std::move(*this).value();
        return fail(std::invoke(std::forward<F>(convert), std::move(*this).error()));
    }

private:
    void destroy() {
        if (ok_) {
            std::destroy_at(std::addressof(value_));
        } else {
            std::destroy_at(std::addressof(error_));
        }
    }
    // `other` is a const Result& or a Result&&; the storage is empty.
    template <class Other>
    void construct_from(Other&& other) {
        ok_ = other.ok_;
        if (ok_) {
            std::construct_at(std::addressof(value_), std::forward<Other>(other).value_);
        } else {
            std::construct_at(std::addressof(error_), std::forward<Other>(other).error_);
        }
    }

    union {
        T value_;
        E error_;
    };
    bool ok_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    // clang-format off
    template <class F>
        requires std::is_constructible_v<E, F&&>
    Result(Failure<F> failure) : error_(std::in_place, std::move(failure.error)) {}
    // clang-format on

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const {}

    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return std::move(*error_); }

    template <class F>
    Result<void, std::invoke_result_t<F, E&&>> map_error(F&& convert) && {
        if (has_value()) return {};
        return fail(std::invoke(std::forward<F>(convert), std::move(*this).error()));
    }

private:
    // Engaged on failure; E need not be default-constructible.
    std::optional<E> error_;
};

}  // namespace vorn

// VORN_TRY(auto x, expr): evaluate expr, return its error from the enclosing
// function if it failed, else bind the value. VORN_CHECK(expr) is the same for
// Result<void, E>. In a coroutine, VORN_CO_TRY and VORN_CO_CHECK do the same
// with co_return; expr may itself co_await:
//   VORN_CO_TRY(auto packet, co_await stream.recv_packet());
#define VORN_CONCAT_INNER(a, b) a##b
#define VORN_CONCAT(a, b) VORN_CONCAT_INNER(a, b)
#define VORN_TRY(decl, expr) VORN_TRY_IMPL(decl, expr, VORN_CONCAT(vorn_try_, __LINE__))
#define VORN_TRY_IMPL(decl, expr, tmp)                                 \
    auto tmp = (expr);                                                 \
    if (!tmp.has_value()) return ::vorn::fail(std::move(tmp).error()); \
    decl = std::move(tmp).value()
#define VORN_CHECK(expr)                                                                               \
    do {                                                                                               \
        auto vorn_check_result = (expr);                                                               \
        if (!vorn_check_result.has_value()) return ::vorn::fail(std::move(vorn_check_result).error()); \
    } while (false)
#define VORN_CO_TRY(decl, expr) VORN_CO_TRY_IMPL(decl, expr, VORN_CONCAT(vorn_try_, __LINE__))
#define VORN_CO_TRY_IMPL(decl, expr, tmp)                                 \
    auto tmp = (expr);                                                    \
    if (!tmp.has_value()) co_return ::vorn::fail(std::move(tmp).error()); \
    decl = std::move(tmp).value()
#define VORN_CO_CHECK(expr)                                                                               \
    do {                                                                                                  \
        auto vorn_check_result = (expr);                                                                  \
        if (!vorn_check_result.has_value()) co_return ::vorn::fail(std::move(vorn_check_result).error()); \
    } while (false)
