#pragma once
// A column definition packet (Protocol::ColumnDefinition41), sent for every
// result column and every parameter of a prepared statement.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/io/buf.hpp"
#include "vorn-mysql/src/column.hpp"
#include "vorn-mysql/src/protocol/text/column_type.hpp"

namespace vorn::mysql::protocol::text {

// Borrows the payload it was decoded from: use it while the packet lives.
struct ColumnDefinition {
    // Kept as sent; name() and alias() check them as text.
    core::io::Bytes catalog;
    core::io::Bytes schema;
    core::io::Bytes table_alias;
    core::io::Bytes table;
    core::io::Bytes alias_bytes;
    core::io::Bytes name_bytes;
    std::uint16_t char_set = 0;
    std::uint32_t max_size = 0;
    ColumnType type = ColumnType::Null;
    // Unknown bits dropped.
    ColumnFlags flags;
    std::uint8_t decimals = 0;

    // Six length-encoded strings, the length of the fixed part (ignored),
    // character set, maximum length, type, flags and decimals. The two filler
    // bytes after them are not read.
    static Result<ColumnDefinition, core::Error> decode(core::io::Bytes payload);
    // The same, field by field with a result each: what `decode` falls back
    // to for the unusual forms (it reads the common one without them).
    static Result<ColumnDefinition, core::Error> decode_fields(core::io::Bytes payload);

    bool operator==(const ColumnDefinition& other) const;

    // The column's name and its alias (the label after AS) as UTF-8 text.
    Result<std::string_view, core::Error> name() const;
    Result<std::string_view, core::Error> alias() const;
};

// The described column at position `ordinal`: labelled by its alias when that
// is non-empty, else by its name.
Result<MySqlColumn, core::Error> column_from_definition(const ColumnDefinition& definition,
                                                        std::size_t ordinal);

}  // namespace vorn::mysql::protocol::text
