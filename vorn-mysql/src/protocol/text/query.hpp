#pragma once
// COM_QUERY: runs SQL text.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vorn::mysql::protocol::text {

struct Query {
    std::string_view sql;

    // 0x03, then the SQL text, unterminated.
    void encode(std::vector<std::uint8_t>& out) const;
};

}  // namespace vorn::mysql::protocol::text
