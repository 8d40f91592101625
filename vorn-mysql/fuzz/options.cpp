// Any text parses into connection options or a configuration error.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vorn-mysql/src/options/mod.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto options = vorn::mysql::MySqlConnectOptions::from_str(text);
    if (options)
        (void)vorn::mysql::resolve_charset(*options);
    else
        (void)options.error().display();
    return 0;
}
