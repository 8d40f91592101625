#include "vorn-mysql/src/type_checking.hpp"

#include <array>

namespace vorn::mysql {

namespace {

bool is_integer_code(ColumnType t) {
    return t == ColumnType::Tiny || t == ColumnType::Short || t == ColumnType::Long ||
           t == ColumnType::Int24 || t == ColumnType::LongLong;
}

bool is_text_code(ColumnType t) {
    switch (t) {
        case ColumnType::VarChar:
        case ColumnType::Enum:
        case ColumnType::TinyBlob:
        case ColumnType::MediumBlob:
        case ColumnType::LongBlob:
        case ColumnType::Blob:
        case ColumnType::VarString:
        case ColumnType::String:
            return true;
        default:
            return false;
    }
}

bool signed_compatible(const MySqlTypeInfo& t) {
    return is_integer_code(t.type) && !t.flags.contains(ColumnFlags::UNSIGNED);
}

bool unsigned_compatible(const MySqlTypeInfo& t) {
    return (is_integer_code(t.type) || t.type == ColumnType::Year || t.type == ColumnType::Bit) &&
           t.flags.contains(ColumnFlags::UNSIGNED);
}

bool float_compatible(const MySqlTypeInfo& t) {
    return t.type == ColumnType::Float || t.type == ColumnType::Double;
}

bool text_compatible(const MySqlTypeInfo& t) {
    return is_text_code(t.type) && !t.flags.contains(ColumnFlags::BINARY);
}

bool bytes_compatible(const MySqlTypeInfo& t) {
    return is_text_code(t.type);
}

bool json_compatible(const MySqlTypeInfo& t) {
    return t.type == ColumnType::Json || text_compatible(t) || bytes_compatible(t);
}

const std::array<HostType, 13> kHostTypes{{
    {"u8", MySqlTypeInfo::unsigned_int(ColumnType::Tiny), unsigned_compatible},
    {"u16", MySqlTypeInfo::unsigned_int(ColumnType::Short), unsigned_compatible},
    {"u32", MySqlTypeInfo::unsigned_int(ColumnType::Long), unsigned_compatible},
    {"u64", MySqlTypeInfo::unsigned_int(ColumnType::LongLong), unsigned_compatible},
    {"i8", MySqlTypeInfo::binary(ColumnType::Tiny), signed_compatible},
    {"i16", MySqlTypeInfo::binary(ColumnType::Short), signed_compatible},
    {"i32", MySqlTypeInfo::binary(ColumnType::Long), signed_compatible},
    {"i64", MySqlTypeInfo::binary(ColumnType::LongLong), signed_compatible},
    {"f32", MySqlTypeInfo::binary(ColumnType::Float), float_compatible},
    {"f64", MySqlTypeInfo::binary(ColumnType::Double), float_compatible},
    {"String", MySqlTypeInfo::text(), text_compatible},
    {"Vec<u8>", MySqlTypeInfo::binary(ColumnType::Blob), bytes_compatible},
    {"vorn::types::JsonValue", MySqlTypeInfo::binary(ColumnType::String), json_compatible},
}};

// The JSON value's own type info (code String, flags exactly BINARY) is also
// what a nullable BINARY(n) column looks like; such bytes are not JSON. A
// column described by a server always has a maximum size and a host type's
// own type info never has one, so the exact match of the JSON entry counts for
// the JSON type code and for type infos without a maximum size only.
bool exact_match(const HostType& h, const MySqlTypeInfo& info) {
    if (&h == &kHostTypes.back() && info.type != ColumnType::Json && info.max_size.has_value()) return false;
    return h.type_info == info;
}

std::optional<std::string_view> lookup(const MySqlTypeInfo& info) {
    for (const HostType& h : kHostTypes)
        if (exact_match(h, info)) return h.path;
    for (const HostType& h : kHostTypes)
        if (h.compatible(info)) return h.path;
    return std::nullopt;
}

}  // namespace

std::span<const HostType> host_types() {
    return kHostTypes;
}

std::optional<std::string_view> param_type_for_id(const MySqlTypeInfo& info) {
    return lookup(info);
}
std::optional<std::string_view> return_type_for_id(const MySqlTypeInfo& info) {
    return lookup(info);
}
std::optional<std::string_view> get_feature_gate(const MySqlTypeInfo& info) {
    return info.type_feature_gate();
}

}  // namespace vorn::mysql
