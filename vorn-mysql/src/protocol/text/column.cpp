/*
 * Decodes column definitions and turns them into the columns that callers see. A quick reader
 * handles the usual layout with plain bounds checks, and whatever it declines is decoded again
 * from the start by the field-by-field reader, which produces the error messages. Both must give
 * the same result for a payload both accept, so a change to the layout belongs in both. Strings
 * remain views of the payload and are checked as UTF-8 only when asked for as text.
 */
#include "vorn-mysql/src/protocol/text/column.hpp"

#include <algorithm>
#include <optional>

#include "vorn-core/src/io/utf8.hpp"
#include "vorn-mysql/src/io/buf.hpp"

namespace vorn::mysql::protocol::text {
namespace {

Result<std::string_view, core::Error> as_utf8(core::io::Bytes bytes) {
    if (auto checked = core::io::check_utf8(bytes); !checked)
        return fail(core::Error::protocol(checked.error().display()));
    return core::io::as_text(bytes);
}

// A definition as servers send it, read without a result per field: strings
// whose length takes one byte or 0xFC and two, a one-byte fixed-part length,
// a known type. Nothing for anything else, which the full reader then reads
// or refuses with its message.
std::optional<ColumnDefinition> decode_common(core::io::Bytes payload) {
    // Offset of the next unread byte; it never passes payload.size(), so the subtractions below
    // cannot wrap.
    std::size_t at = 0;
    // Reads one length-prefixed string at `at`, and moves `at` only on success.
    auto string = [&](core::io::Bytes& out) {
        if (at >= payload.size()) return false;
        std::size_t length = payload[at];
        std::size_t header = 1;
        // The two length bytes are little-endian: FC 2C 01 means 300.
        if (length == 0xFC) {
            if (payload.size() - at < 3) return false;
            length = payload[at + 1] | (payload[at + 2] << 8);
            header = 3;
        } else if (length >= 0xFB) {
            // 0xFB and above, other than 0xFC, are not short lengths; the full reader deals with
            // them.
            return false;
        }
        // The header bytes are known to be present, so the left side is at least 0.
        if (payload.size() - at - header < length) return false;
        out = payload.subspan(at + header, length);
        at += header + length;
        return true;
    };
    ColumnDefinition def;
    if (!string(def.catalog) || !string(def.schema) || !string(def.table_alias) || !string(def.table) ||
        !string(def.alias_bytes) || !string(def.name_bytes))
        return std::nullopt;
    // The fixed part: its length (one byte), character set, maximum length,
    // type, flags and decimals.
    if (payload.size() - at < 1 + 2 + 4 + 1 + 2 + 1 || payload[at] >= 0xFB) return std::nullopt;
    // Skips the length byte. From here, bytes 0-1 are the character set, 2-5 the maximum length, 6
    // the type, 7-8 the flags and 9 the decimals.
    const std::uint8_t* fixed = payload.data() + at + 1;
    auto type = column_type_try_from_u8(fixed[6]);
    // The error is dropped here; decode_fields meets the same code and reports it.
    if (!type) return std::nullopt;
    def.char_set = static_cast<std::uint16_t>(fixed[0] | fixed[1] << 8);
    // Widened before shifting, so a high top byte is not shifted into the sign bit of an int.
    def.max_size = static_cast<std::uint32_t>(fixed[2]) | static_cast<std::uint32_t>(fixed[3]) << 8 |
                   static_cast<std::uint32_t>(fixed[4]) << 16 | static_cast<std::uint32_t>(fixed[5]) << 24;
    def.type = *type;
    def.flags = ColumnFlags::from_bits_truncate(static_cast<std::uint16_t>(fixed[7] | fixed[8] << 8));
    def.decimals = fixed[9];
    return def;
}

}  // namespace

Result<ColumnDefinition, core::Error> ColumnDefinition::decode(core::io::Bytes payload) {
    if (auto common = decode_common(payload)) return std::move(*common);
    return decode_fields(payload);
}

Result<ColumnDefinition, core::Error> ColumnDefinition::decode_fields(core::io::Bytes payload) {
    core::io::Buf buf(payload);
    ColumnDefinition def;
    VORN_TRY(def.catalog, io::get_bytes_lenenc(buf));
    VORN_TRY(def.schema, io::get_bytes_lenenc(buf));
    VORN_TRY(def.table_alias, io::get_bytes_lenenc(buf));
    VORN_TRY(def.table, io::get_bytes_lenenc(buf));
    VORN_TRY(def.alias_bytes, io::get_bytes_lenenc(buf));
    VORN_TRY(def.name_bytes, io::get_bytes_lenenc(buf));
    // The value is unused, but it must be read to reach the character set.
    VORN_TRY(auto fixed_length, io::get_uint_lenenc(buf));
    (void)fixed_length;
    VORN_TRY(def.char_set, buf.get_u16_le());
    VORN_TRY(def.max_size, buf.get_u32_le());
    VORN_TRY(auto type, buf.get_u8());
    VORN_TRY(def.type, column_type_try_from_u8(type));
    VORN_TRY(auto flags, buf.get_u16_le());
    def.flags = ColumnFlags::from_bits_truncate(flags);
    VORN_TRY(def.decimals, buf.get_u8());
    return def;
}

// Compares the bytes, not the views, so definitions decoded from different packets can be equal.
bool ColumnDefinition::operator==(const ColumnDefinition& other) const {
    auto same = [](core::io::Bytes a, core::io::Bytes b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    };
    return same(catalog, other.catalog) && same(schema, other.schema) &&
           same(table_alias, other.table_alias) && same(table, other.table) &&
           same(alias_bytes, other.alias_bytes) && same(name_bytes, other.name_bytes) &&
           char_set == other.char_set && max_size == other.max_size && type == other.type &&
           flags == other.flags && decimals == other.decimals;
}

Result<std::string_view, core::Error> ColumnDefinition::name() const {
    return as_utf8(name_bytes);
}
Result<std::string_view, core::Error> ColumnDefinition::alias() const {
    return as_utf8(alias_bytes);
}

Result<MySqlColumn, core::Error> column_from_definition(const ColumnDefinition& definition,
                                                        std::size_t ordinal) {
    // Both texts are checked before one is chosen, so a name that is not valid UTF-8 fails the
    // column even when its alias would be the label.
    VORN_TRY(auto alias, definition.alias());
    VORN_TRY(auto name, definition.name());
    std::string_view label = alias.empty() ? name : alias;
    MySqlColumn column;
    column.ordinal = ordinal;
    column.name = core::ext::UStr::make(label);
    // The raw type alone is not enough: flags, maximum length and character set are handed over
    // too.
    column.type_info = MySqlTypeInfo::from_column(definition.type, definition.flags, definition.max_size,
                                                  definition.char_set);
    column.flags = definition.flags;
    return column;
}

}  // namespace vorn::mysql::protocol::text
