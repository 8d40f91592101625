// Any payload decodes as a prepare response or fails cleanly.
#include "vorn-mysql/src/protocol/statement/prepare_ok.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vorn::mysql::protocol::statement::PrepareOk::decode(std::span(data, size));
    return 0;
}
