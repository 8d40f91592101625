#pragma once
// The blocking bridge between the synchronous macro layer and the
// asynchronous MySQL client.

#include <asio/awaitable.hpp>

#include "vorn-core/src/rt.hpp"

namespace vorn::macros {

// Runs `task` to completion on the process-wide single-threaded runtime, on
// the calling thread, and returns its value. The runtime is built on first
// use; if that fails, an exception is thrown (the describe cache turns it
// into a stop of the expansion).
template <class T>
T block_on(asio::awaitable<T> task) {
    return core::block_on(std::move(task));
}

}  // namespace vorn::macros
