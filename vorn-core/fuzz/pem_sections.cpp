// Any text: the fast PEM reader either gives up or gives exactly the
// sections OpenSSL's reader gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "vorn-core/src/net/tls/pem.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto plain =
        vorn::core::net::tls::plain_pem_sections(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!plain) return 0;
    auto openssl = vorn::core::net::tls::pem_sections(std::span(data, size));
    if (!openssl || *openssl != *plain) std::abort();
    return 0;
}
