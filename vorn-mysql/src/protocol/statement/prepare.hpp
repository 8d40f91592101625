#pragma once
// COM_STMT_PREPARE: asks the server to prepare a statement.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorn::mysql::protocol::statement {

struct Prepare {
    std::string_view query;

    // 0x16, then the SQL text, unterminated.
    void encode(std::vector<std::uint8_t>& out) const;
};

}  // namespace vorn::mysql::protocol::statement
