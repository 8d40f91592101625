// JSON texts from arbitrary bytes: `query/json` reads every one as the reader
// query data had before did (the same value or the same message), and writes
// what it reads, and the bytes as one string, as that writer did.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorn-macros-core/tests/query/json_reference.hpp"

using namespace vorn::macros::query;

namespace {

// Values the reference writer holds the same way: no key given twice (it
// keeps the first place and the last value) and no floating-point number
// (which it writes in a form of its own).
bool comparable(const json::Value& v) {
    if (v.is(json::Value::Kind::Float)) return false;
    if (v.key_count() != v.members.size()) return false;
    for (const auto& e : v.elements)
        if (!comparable(e)) return false;
    for (const auto& m : v.members)
        if (!comparable(m.value)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const bool unique = size > 0 && bytes[0] % 2 == 0;
    if (json_reference::ours_read(text, 128, unique) != json_reference::reference_read(text, 128, unique))
        __builtin_trap();

    auto read = json::read(text);
    if (read && comparable(*read)) {
        for (int indent : {-1, 2})
            if (json_reference::ours_write(*read, indent) != json_reference::reference_write(*read, indent))
                __builtin_trap();
    }
    const json::Value string = json::Value::of(std::string(text));
    if (json_reference::ours_write(string, 2) != json_reference::reference_write(string, 2)) __builtin_trap();
    return 0;
}
