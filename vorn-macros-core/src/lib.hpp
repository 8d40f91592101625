#pragma once
// The blocking bridge between the synchronous macro layer and the
// asynchronous MySQL client.

#include <asio/awaitable.hpp>

#include "vorn-core/src/rt.hpp"

namespace vorn::macros {

// Runs `task` to completion on the calling thread's own context and returns
// its value: the expansion waits anyway, so connections opened here wait for
// their sockets by blocking the thread (see vorn-core/src/rt.hpp). The
// context is built on first use; if that fails, an exception is thrown (the
// describe cache turns it into a stop of the expansion).
template <class T>
T block_on(asio::awaitable<T> task) {
    return core::run_blocking(std::move(task));
}

}  // namespace vorn::macros
