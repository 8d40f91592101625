#pragma once
// COM_STMT_PREPARE_OK: the first packet of a successful prepare.

#include <cstdint>

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol::statement {

struct PrepareOk {
    std::uint32_t statement_id = 0;
    std::uint16_t columns = 0;
    std::uint16_t params = 0;
    std::uint16_t warnings = 0;

    // At least 12 bytes: status 0x00, statement id, column count, parameter
    // count, a reserved byte, warnings. Later bytes are ignored.
    static Result<PrepareOk, core::Error> decode(core::io::Bytes payload);
};

}  // namespace vorn::mysql::protocol::statement
