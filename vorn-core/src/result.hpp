#pragma once
// Result<T, E>: the value of an operation that can fail. Failures are values in
// this code base; nothing throws across a module boundary.

#include <functional>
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
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    template <class F>
        requires std::is_constructible_v<E, F&&>
    Result(Failure<F> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}
    // clang-format on

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Callers test has_value() first; these do not check.
    T& value() & { return *std::get_if<0>(&state_); }
    const T& value() const& { return *std::get_if<0>(&state_); }
    T&& value() && { return std::move(*std::get_if<0>(&state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return std::get_if<0>(&state_); }
    const T* operator->() const { return std::get_if<0>(&state_); }

    E& error() & { return *std::get_if<1>(&state_); }
    const E& error() const& { return *std::get_if<1>(&state_); }
    E&& error() && { return std::move(*std::get_if<1>(&state_)); }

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
    std::variant<T, E> state_;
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
