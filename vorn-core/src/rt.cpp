#include "vorn-core/src/rt.hpp"

namespace vorn::core {

asio::io_context& runtime() {
    // Concurrency hint 1: one thread runs the context, so Asio may skip locking.
    static asio::io_context ctx(1);
    return ctx;
}

}  // namespace vorn::core
