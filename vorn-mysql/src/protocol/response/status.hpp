#pragma once
// The server status flags carried by OK and EOF packets.

#include <cstdint>

namespace vorn::mysql::protocol::response {

struct Status {
    std::uint16_t bits = 0;

    static constexpr std::uint16_t SERVER_STATUS_IN_TRANS = 0x0001;
    static constexpr std::uint16_t SERVER_STATUS_AUTOCOMMIT = 0x0002;
    static constexpr std::uint16_t SERVER_MORE_RESULTS_EXISTS = 0x0008;
    static constexpr std::uint16_t SERVER_QUERY_NO_GOOD_INDEX_USED = 0x0010;
    static constexpr std::uint16_t SERVER_QUERY_NO_INDEX_USED = 0x0020;
    static constexpr std::uint16_t SERVER_STATUS_CURSOR_EXISTS = 0x0040;
    static constexpr std::uint16_t SERVER_STATUS_LAST_ROW_SENT = 0x0080;
    static constexpr std::uint16_t SERVER_STATUS_DB_DROPPED = 0x0100;
    static constexpr std::uint16_t SERVER_STATUS_NO_BACKSLASH_ESCAPES = 0x0200;
    static constexpr std::uint16_t SERVER_STATUS_METADATA_CHANGED = 0x0400;
    static constexpr std::uint16_t SERVER_QUERY_WAS_SLOW = 0x0800;
    static constexpr std::uint16_t SERVER_PS_OUT_PARAMS = 0x1000;
    static constexpr std::uint16_t SERVER_STATUS_IN_TRANS_READONLY = 0x2000;
    static constexpr std::uint16_t SERVER_SESSION_STATE_CHANGED = 0x4000;
    // Every named bit; 0x0004 and 0x8000 have no name.
    static constexpr std::uint16_t ALL_NAMED = 0x7FFB;

    // Only the named bits, as decoded from a packet.
    static constexpr Status from_bits_truncate(std::uint16_t raw) {
        return Status{static_cast<std::uint16_t>(raw & ALL_NAMED)};
    }
    constexpr bool contains(std::uint16_t flags) const { return (bits & flags) == flags; }
    friend constexpr bool operator==(Status, Status) = default;
};

}  // namespace vorn::mysql::protocol::response
