// Any payload decodes as a column definition, whose label is then read, or
// fails cleanly; the common-form reader and the field-by-field one agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vorn-mysql/src/protocol/text/column.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::mysql::protocol::text;
    auto def = ColumnDefinition::decode(std::span(data, size));
    auto fields = ColumnDefinition::decode_fields(std::span(data, size));
    if (def.has_value() != fields.has_value()) std::abort();
    if (def && !(*def == *fields)) std::abort();
    if (!def && def.error().display() != fields.error().display()) std::abort();
    if (def) (void)column_from_definition(*def, 0);
    return 0;
}
