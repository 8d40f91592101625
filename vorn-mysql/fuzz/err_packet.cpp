// Any payload decodes as an ERR packet or fails cleanly, with and without
// PROTOCOL_41.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vorn-mysql/src/protocol/response/err.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorn::mysql::protocol::Capabilities;
    auto payload = std::span(data, size);
    (void)vorn::mysql::protocol::response::ErrPacket::decode(payload, Capabilities());
    auto err = vorn::mysql::protocol::response::ErrPacket::decode(
        payload, Capabilities::from_bits_truncate(Capabilities::PROTOCOL_41));
    if (err) (void)std::move(err).value().into_database_error().display();
    return 0;
}
