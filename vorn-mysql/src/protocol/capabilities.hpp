/*
 * Names the feature bits that client and server exchange at login, held as one 64-bit set.
 * Handshake::decode assembles the server's set from three separate wire fields, and
 * put_login_prefix splits the client's set into two 32-bit halves again. Later encoders and
 * decoders test these bits to choose a packet's layout, so both sides must work from the same set.
 */
#pragma once
// Capability flags of the MySQL client/server protocol: MySQL's in the low 32
// bits, MariaDB's extended capabilities in bits 32 to 37.

#include <cstdint>

#include "vorn-core/src/flags.hpp"

namespace vorn::mysql::protocol {

// The mask is the union of the constants below, so a new flag must be added to it too. Its low 16
// bits, 0xAFFF, leave out 0x1000 and 0x4000, which have no constant here.
struct Capabilities : core::Flags<Capabilities, std::uint64_t, 0x3FC7FFAFFF> {
    static constexpr std::uint64_t MYSQL = 0x1;
    static constexpr std::uint64_t FOUND_ROWS = 0x2;
    static constexpr std::uint64_t LONG_FLAG = 0x4;
    static constexpr std::uint64_t CONNECT_WITH_DB = 0x8;
    static constexpr std::uint64_t NO_SCHEMA = 0x10;
    static constexpr std::uint64_t COMPRESS = 0x20;
    static constexpr std::uint64_t ODBC = 0x40;
    static constexpr std::uint64_t LOCAL_FILES = 0x80;
    static constexpr std::uint64_t IGNORE_SPACE = 0x100;
    static constexpr std::uint64_t PROTOCOL_41 = 0x200;
    static constexpr std::uint64_t INTERACTIVE = 0x400;
    static constexpr std::uint64_t SSL = 0x800;
    static constexpr std::uint64_t TRANSACTIONS = 0x2000;
    static constexpr std::uint64_t SECURE_CONNECTION = 0x8000;
    static constexpr std::uint64_t MULTI_STATEMENTS = 0x10000;
    static constexpr std::uint64_t MULTI_RESULTS = 0x20000;
    static constexpr std::uint64_t PS_MULTI_RESULTS = 0x40000;
    static constexpr std::uint64_t PLUGIN_AUTH = 0x80000;
    static constexpr std::uint64_t CONNECT_ATTRS = 0x100000;
    static constexpr std::uint64_t PLUGIN_AUTH_LENENC_DATA = 0x200000;
    static constexpr std::uint64_t CAN_HANDLE_EXPIRED_PASSWORDS = 0x400000;
    static constexpr std::uint64_t SESSION_TRACK = 0x800000;
    // Decides whether EofPacket::from_end_of_rows reads an OK packet or an EOF packet.
    static constexpr std::uint64_t DEPRECATE_EOF = 0x1000000;
    static constexpr std::uint64_t ZSTD_COMPRESSION_ALGORITHM = 0x4000000;
    static constexpr std::uint64_t SSL_VERIFY_SERVER_CERT = 0x40000000;
    static constexpr std::uint64_t OPTIONAL_RESULTSET_METADATA = 0x2000000;
    static constexpr std::uint64_t REMEMBER_OPTIONS = 0x80000000;
    // From here on the flags don't fit in 32 bits: a cast to uint32_t drops them, and
    // put_login_prefix sends them shifted down by 32, this one as 0x1.
    static constexpr std::uint64_t MARIADB_CLIENT_PROGRESS = 0x100000000;
    static constexpr std::uint64_t MARIADB_CLIENT_MULTI = 0x200000000;
    static constexpr std::uint64_t MARIADB_CLIENT_STMT_BULK_OPERATIONS = 0x400000000;
    static constexpr std::uint64_t MARIADB_CLIENT_EXTENDED_TYPE_INFO = 0x800000000;
    static constexpr std::uint64_t MARIADB_CLIENT_CACHE_METADATA = 0x1000000000;
    static constexpr std::uint64_t MARIADB_CLIENT_BULK_UNIT_RESULTS = 0x2000000000;
};

}  // namespace vorn::mysql::protocol
