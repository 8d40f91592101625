// Any payload decodes as a text row of 0 to 7 columns (the first byte picks
// the count) whose values lie inside the payload, or fails cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "vorn-mysql/src/protocol/text/row.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<vorn::mysql::MySqlColumn> columns(data[0] % 8);
    auto payload = std::make_shared<const std::vector<std::uint8_t>>(data + 1, data + size);
    auto row = vorn::mysql::protocol::text::decode_text_row(payload, columns);
    if (!row) return 0;
    if (row->len() != columns.size()) std::abort();
    for (const auto& value : row->values) {
        if (value && (value->start > payload->size() || value->length > payload->size() - value->start))
            std::abort();
    }
    return 0;
}
