#pragma once
// COM_STMT_CLOSE: releases a prepared statement; the server sends no reply.

#include <cstdint>
#include <vector>

namespace vorn::mysql::protocol::statement {

struct StmtClose {
    std::uint32_t statement = 0;

    // 0x19, then the statement id (4 bytes).
    void encode(std::vector<std::uint8_t>& out) const;
};

}  // namespace vorn::mysql::protocol::statement
