// Any payload decodes as an OK packet or fails cleanly.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vorn-mysql/src/protocol/response/ok.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vorn::mysql::protocol::response::OkPacket::decode(std::span(data, size));
    return 0;
}
