/*
 * Names the bits of the two-byte status word that OkPacket::decode reads and passes through
 * from_bits_truncate. Each constant is a single bit, so one word can report several conditions:
 * 0x000A is SERVER_STATUS_AUTOCOMMIT together with SERVER_MORE_RESULTS_EXISTS. The mask given to
 * the base, 0x7FFB, is the union of the constants, so a new constant must also be added there.
 */
#pragma once
// The server status flags carried by OK and EOF packets.

#include <cstdint>

#include "vorn-core/src/flags.hpp"

namespace vorn::mysql::protocol::response {

// 0x0004 and 0x8000 have no name.
struct Status : core::Flags<Status, std::uint16_t, 0x7FFB> {
    static constexpr std::uint16_t SERVER_STATUS_IN_TRANS = 0x0001;
    static constexpr std::uint16_t SERVER_STATUS_AUTOCOMMIT = 0x0002;
    // Another result follows this one on the connection and must be read before the next command's
    // reply.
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
};

}  // namespace vorn::mysql::protocol::response
