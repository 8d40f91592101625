#pragma once
// The asynchronous runtime: one single-threaded Asio io_context per process,
// built on first use and never shut down. Everything that waits (sockets,
// TLS, timers) runs as a C++20 coroutine on it; `block_on` drives one
// coroutine to completion on the calling thread.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace vorn::core {

// The process-wide io_context. Built once (thread-safe static initialisation).
asio::io_context& runtime();

// Runs `task` on the process-wide context, on the calling thread, until it
// finishes, and returns its value. Calls must not nest and must not run on two
// threads at once; the describe cache serialises them with its lock.
template <class T>
T block_on(asio::awaitable<T> task) {
    asio::io_context& ctx = runtime();
    std::optional<T> value;
    std::exception_ptr failure;
    // The value goes through a void coroutine, so T needs no default constructor.
    auto store = [](asio::awaitable<T> inner, std::optional<T>& out) -> asio::awaitable<void> {
        out.emplace(co_await std::move(inner));
    };
    asio::co_spawn(ctx, store(std::move(task), value), [&](std::exception_ptr e) { failure = e; });
    ctx.restart();
    ctx.run();
    // Coroutines of this code base report failures as values; an exception here
    // is an allocation failure or a bug, which the C entry point turns into a
    // compile error.
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
}

}  // namespace vorn::core
