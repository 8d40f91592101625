#pragma once
// The asynchronous runtime: one single-threaded Asio io_context per process,
// built on first use and never shut down. Everything that waits (sockets,
// TLS, timers) runs as a C++20 coroutine; on that context, `block_on` drives
// one to completion on the calling thread.
//
// A caller that blocks anyway (a macro describing a statement, a command-line
// tool) can instead drive a coroutine with `run_blocking`, on a context of the
// calling thread's own. Sockets opened there wait by blocking the thread in
// poll(2), bounded by their deadline: no reactor, no timer, no hand-off
// through a queue, so a round trip costs the system calls of a blocking
// client (send, receive, and a poll when the answer is not there yet). The
// executor a socket is opened on chooses its waits for the socket's life.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace vorn::core {

// The process-wide io_context. Built once (thread-safe static initialisation).
asio::io_context& runtime();

// The calling thread's own context for `run_blocking`, built on first use.
asio::io_context& thread_context();

// Whether `executor` is the calling thread's own context: sockets opened on
// it wait by polling.
bool waits_by_polling(const asio::any_io_executor& executor);

namespace detail {

// Runs `task` on `ctx`, on the calling thread, until it finishes.
template <class T>
T drive(asio::io_context& ctx, asio::awaitable<T> task) {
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

}  // namespace detail

// Runs `task` on the process-wide context, on the calling thread, until it
// finishes, and returns its value. Calls must not nest and must not run on two
// threads at once.
template <class T>
T block_on(asio::awaitable<T> task) {
    return detail::drive(runtime(), std::move(task));
}

// Runs `task` on the calling thread's own context until it finishes, and
// returns its value. Connections it opens wait by polling and may later be
// driven by `run_blocking` on any thread (one at a time), never on the
// process-wide context, whose other tasks a blocked wait would hold up; a
// connection opened on that context is not driven here either (its waits
// complete only on the context that runs them). Calls must not nest.
template <class T>
T run_blocking(asio::awaitable<T> task) {
    return detail::drive(thread_context(), std::move(task));
}

}  // namespace vorn::core
