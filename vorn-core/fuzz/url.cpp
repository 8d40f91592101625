// Any text must parse into a URL or an error, never crash or read out of
// bounds; a parsed URL must parse again to the same serialization.
#include "vorn-core/src/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = vorn::core::Url::parse(text);
    if (!url) return 0;
    (void)url->query_pairs();
    auto again = vorn::core::Url::parse(url->as_str());
    if (!again || again->as_str() != url->as_str()) std::abort();
    return 0;
}
