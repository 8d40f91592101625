// Any payload decodes as a column definition, whose label is then read, or
// fails cleanly.
#include <cstddef>
#include <cstdint>
#include <span>

#include "vorn-mysql/src/protocol/text/column.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::mysql::protocol::text;
    auto def = ColumnDefinition::decode(std::span(data, size));
    if (def) (void)column_from_definition(*def, 0);
    return 0;
}
