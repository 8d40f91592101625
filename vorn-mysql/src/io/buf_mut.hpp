#pragma once
// Appending the protocol's length-encoded integers and byte strings.

#include <cstdint>
#include <span>
#include <vector>

namespace vorn::mysql::io {

// v <= 250: one byte; up to 0xFFFF: 0xFC and 2 bytes; up to 0xFFFFFF: 0xFD and
// 3 bytes; larger: 0xFE and 8 bytes. 251 takes three bytes, never 0xFB alone.
void put_uint_lenenc(std::vector<std::uint8_t>& out, std::uint64_t value);

// The length, length-encoded, then the bytes.
void put_bytes_lenenc(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);

}  // namespace vorn::mysql::io
