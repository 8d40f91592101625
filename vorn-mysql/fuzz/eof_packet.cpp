// Any payload decodes as an end-of-rows marker, in both capability modes, or
// fails cleanly.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vorn-mysql/src/protocol/response/eof.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorn::mysql::protocol::Capabilities;
    using vorn::mysql::protocol::response::EofPacket;
    auto payload = std::span(data, size);
    (void)EofPacket::decode(payload);
    (void)EofPacket::from_end_of_rows(payload, Capabilities::from_bits_truncate(Capabilities::DEPRECATE_EOF));
    return 0;
}
