// Query-data documents, column-flag texts and `.env` files from arbitrary
// bytes: every input is either read or refused with a message, and whatever
// is read writes back to a document that reads the same way again. The
// direct reader of the written layout and the general reader agree on every
// document: the same data or the same message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn-core/src/dotenv.hpp"
#include "vorn-macros-core/src/query/data.hpp"
#include "vorn-macros-core/src/query/data_reader.hpp"

using namespace vorn::macros::query;

namespace {

// The error, or the typed data written back (or the typing error).
std::string outcome(const vorn::Result<DynQueryData, std::string>& read) {
    if (!read) return "read error: " + read.error();
    auto typed = QueryData::from_dyn_data(*read);
    if (!typed) return "typing error: " + typed.error();
    auto written = typed->to_json_text();
    return written ? *written : "writing error: " + written.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(bytes), size);

    auto dyn = DynQueryData::from_json_text(text);
    if (read_written_layout(text) && outcome(dyn) != outcome(DynQueryData::from_any_json_text(text)))
        __builtin_trap();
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
