#pragma once
// The OK packet: a command succeeded (also the end-of-rows marker when
// DEPRECATE_EOF is negotiated).

#include <cstdint>

#include "vorn-core/src/io/buf.hpp"
#include "vorn-mysql/src/protocol/response/status.hpp"

namespace vorn::mysql::protocol::response {

struct OkPacket {
    std::uint64_t affected_rows = 0;
    std::uint64_t last_insert_id = 0;
    Status status;
    std::uint16_t warnings = 0;

    // Header 0x00 or 0xFE, two length-encoded integers, status and warnings;
    // anything after the warnings is ignored.
    static Result<OkPacket, core::Error> decode(core::io::Bytes payload);
};

}  // namespace vorn::mysql::protocol::response
