// Any payload decodes as a result set's header, with and without the
// metadata-follows byte, or fails cleanly.
#include "vorn-mysql/src/protocol/response/result_header.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorn::mysql::protocol::Capabilities;
    using vorn::mysql::protocol::response::ResultHeader;
    auto payload = std::span(data, size);
    (void)ResultHeader::decode(payload, Capabilities{});
    (void)ResultHeader::decode(payload,
                               Capabilities::from_bits_truncate(Capabilities::MARIADB_CLIENT_CACHE_METADATA));
    return 0;
}
