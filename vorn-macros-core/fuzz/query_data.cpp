// Query-data documents, column-flag texts and `.env` files from arbitrary
// bytes: every input is either read or refused with a message, and whatever
// is read writes back to a document that reads the same way again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn-core/src/dotenv.hpp"
#include "vorn-macros-core/src/query/data.hpp"

using namespace vorn::macros::query;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(bytes), size);

    auto dyn = DynQueryData::from_json_text(text);
    if (dyn) {
        auto typed = QueryData::from_dyn_data(*dyn);
        if (typed) {
            auto written = typed->to_json_text();
            if (written) {
                auto again = DynQueryData::from_json_text(*written);
                if (!again) __builtin_trap();
                auto retyped = QueryData::from_dyn_data(*again);
                if (!retyped || *retyped->to_json_text() != *written) __builtin_trap();
            }
        }
    }

    auto flags = vorn::mysql::ColumnFlags::from_text(text);
    if (flags) {
        auto back = vorn::mysql::ColumnFlags::from_text(flags->to_text());
        if (!back || back->bits != flags->bits) __builtin_trap();
    }

    (void)vorn::core::parse_dotenv(text, [](const std::string&) { return std::optional<std::string>(); });
    return 0;
}
