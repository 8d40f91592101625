#pragma once
// The first packet of a result set: how many columns it has and, when
// MARIADB_CLIENT_CACHE_METADATA was negotiated, whether their definitions
// follow.

#include <cstddef>

#include "vorn-core/src/io/buf.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/protocol/capabilities.hpp"

namespace vorn::mysql::protocol::response {

struct ResultHeader {
    std::size_t columns = 0;
    // False when the server left the column definitions out: it sent the same
    // ones last for the statement (only a prepared statement's execution).
    bool definitions_follow = true;

    // The length-encoded column count, then with the capability one byte,
    // 0 or 1.
    static Result<ResultHeader, core::Error> decode(core::io::Bytes payload, Capabilities capabilities);
};

}  // namespace vorn::mysql::protocol::response
