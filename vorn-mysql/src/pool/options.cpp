/*
 * Checks the pool's two size limits and reports the first failure: a maximum of 0 is refused
 * before the minimum is compared, and equal limits pass.
 */
#include "vorn-mysql/src/pool/options.hpp"

#include <fmt/format.h>

namespace vorn::mysql::pool {

Result<void, core::Error> PoolOptions::validate() const {
    if (max_connections == 0) return fail(core::Error::config("max_connections must be at least 1"));
    if (min_connections > max_connections)
        return fail(core::Error::config(fmt::format(
            "min_connections ({}) must not exceed max_connections ({})", min_connections, max_connections)));
    return {};
}

}  // namespace vorn::mysql::pool
