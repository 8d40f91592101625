#include "vorn-mysql/src/protocol/text/column.hpp"

#include "vorn-core/src/io/utf8.hpp"
#include "vorn-mysql/src/io/buf.hpp"

namespace vorn::mysql::protocol::text {
namespace {

Result<std::string_view, core::Error> as_utf8(core::io::Bytes bytes) {
    if (auto checked = core::io::check_utf8(bytes); !checked)
        return fail(core::Error::protocol(checked.error().display()));
    return core::io::as_text(bytes);
}

}  // namespace

Result<ColumnDefinition, core::Error> ColumnDefinition::decode(core::io::Bytes payload) {
    core::io::Buf buf(payload);
    ColumnDefinition def;
    VORN_TRY(def.catalog, io::get_bytes_lenenc(buf));
    VORN_TRY(def.schema, io::get_bytes_lenenc(buf));
    VORN_TRY(def.table_alias, io::get_bytes_lenenc(buf));
    VORN_TRY(def.table, io::get_bytes_lenenc(buf));
    VORN_TRY(def.alias_bytes, io::get_bytes_lenenc(buf));
    VORN_TRY(def.name_bytes, io::get_bytes_lenenc(buf));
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

Result<std::string_view, core::Error> ColumnDefinition::name() const {
    return as_utf8(name_bytes);
}
Result<std::string_view, core::Error> ColumnDefinition::alias() const {
    return as_utf8(alias_bytes);
}

Result<MySqlColumn, core::Error> column_from_definition(const ColumnDefinition& definition,
                                                        std::size_t ordinal) {
    VORN_TRY(auto alias, definition.alias());
    VORN_TRY(auto name, definition.name());
    std::string_view label = alias.empty() ? name : alias;
    MySqlColumn column;
    column.ordinal = ordinal;
    column.name = core::ext::UStr::make(label);
    column.type_info = MySqlTypeInfo::from_column(definition.type, definition.flags, definition.max_size,
                                                  definition.char_set);
    column.flags = definition.flags;
    return column;
}

}  // namespace vorn::mysql::protocol::text
