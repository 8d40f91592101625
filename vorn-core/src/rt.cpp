#include "vorn-core/src/rt.hpp"

namespace vorn::core {

asio::io_context& runtime() {
    // Concurrency hint 1: one thread runs the context, so Asio may skip locking.
    static asio::io_context ctx(1);
    return ctx;
}

namespace {

// The calling thread's context once built, for `waits_by_polling`.
thread_local asio::io_context* own_context = nullptr;

}  // namespace

asio::io_context& thread_context() {
    // A context no socket registers with never starts a reactor: running it
    // makes no system call of its own.
    thread_local asio::io_context ctx(1);
    own_context = &ctx;
    return ctx;
}

bool waits_by_polling(const asio::any_io_executor& executor) {
    return own_context != nullptr && &asio::query(executor, asio::execution::context) ==
                                         static_cast<asio::execution_context*>(own_context);
}

}  // namespace vorn::core
