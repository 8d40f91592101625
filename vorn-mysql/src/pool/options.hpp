#pragma once
// The limits and timers of a connection pool, with their defaults.

#include <chrono>
#include <cstddef>
#include <optional>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::mysql::pool {

struct PoolOptions {
    // Connections open at once, counting those being opened and closed.
    std::size_t max_connections = 10;
    // Connections the pool keeps open even when idle.
    std::size_t min_connections = 0;
    // How long `acquire` may wait, opening and testing included.
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    // An idle connection beyond `min_connections` is closed after this long.
    std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::minutes(10);
    // A connection is closed, instead of lent again, once it is this old.
    std::optional<std::chrono::milliseconds> max_lifetime = std::chrono::minutes(30);
    // Ping an idle connection before lending it...
    bool test_before_acquire = true;
    // ...when it has been idle this long: one given back moments ago was
    // working then, and a ping would double the round trips of a busy pool.
    // A connection that died meanwhile fails its next statement and is
    // discarded. Zero pings every time.
    std::chrono::milliseconds test_after_idle = std::chrono::milliseconds(500);

    // `max_connections` at least 1 and not below `min_connections`.
    Result<void, core::Error> validate() const;
};

}  // namespace vorn::mysql::pool
