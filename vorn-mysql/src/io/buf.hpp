#pragma once
// Reading the protocol's length-encoded integers and byte strings from the
// front of a received payload.

#include <cstdint>

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::io {

using core::io::Buf;
using core::io::Bytes;

// First byte 0xFC: the next 2 bytes; 0xFD: the next 3; 0xFE: the next 8; any
// other byte (0xFB and 0xFF included) is itself the value.
Result<std::uint64_t, core::Error> get_uint_lenenc(Buf& buf);

// A length-encoded length, then that many bytes.
Result<Bytes, core::Error> get_bytes_lenenc(Buf& buf);

}  // namespace vorn::mysql::io
