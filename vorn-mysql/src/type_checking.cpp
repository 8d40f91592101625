#include "vorn-mysql/src/type_checking.hpp"

#include <array>

namespace vorn::mysql {

namespace {

// How many bits the values of an integer column take: its width for the
// integer codes, 16 for YEAR (1901 to 2155), n for BIT(n), whose maximum
// size is n (64 when the size is unknown).
std::optional<unsigned> integer_bits(const MySqlTypeInfo& t) {
    switch (t.type) {
        case ColumnType::Tiny:
            return 8;
        case ColumnType::Short:
        case ColumnType::Year:
            return 16;
        case ColumnType::Int24:
            return 24;
        case ColumnType::Long:
            return 32;
        case ColumnType::LongLong:
            return 64;
        case ColumnType::Bit:
            return t.max_size.value_or(64);
        default:
            return std::nullopt;
    }
}

bool is_integer_code(ColumnType t) {
    return t == ColumnType::Tiny || t == ColumnType::Short || t == ColumnType::Long ||
           t == ColumnType::Int24 || t == ColumnType::LongLong;
}

// A signed host type of `Bits` bits holds every value of signed integer
// columns at most that wide.
template <unsigned Bits>
bool signed_compatible(const MySqlTypeInfo& t) {
    return is_integer_code(t.type) && !t.flags.contains(ColumnFlags::UNSIGNED) &&
           integer_bits(t).value_or(64) <= Bits;
}

// An unsigned host type of `Bits` bits holds every value of unsigned integer,
// YEAR and BIT columns at most that wide.
template <unsigned Bits>
bool unsigned_compatible(const MySqlTypeInfo& t) {
    const bool integer = is_integer_code(t.type) || t.type == ColumnType::Year || t.type == ColumnType::Bit;
    return integer && t.flags.contains(ColumnFlags::UNSIGNED) && integer_bits(t).value_or(64) <= Bits;
}

bool float_compatible(const MySqlTypeInfo& t) {
    return t.type == ColumnType::Float || t.type == ColumnType::Double;
}

bool text_compatible(const MySqlTypeInfo& t) {
    return t.is_string_code() && !t.is_binary_string();
}

bool bytes_compatible(const MySqlTypeInfo& t) {
    return t.is_string_code();
}

bool json_compatible(const MySqlTypeInfo& t) {
    return t.type == ColumnType::Json || text_compatible(t) || bytes_compatible(t);
}

template <ColumnType Type>
bool is(const MySqlTypeInfo& t) {
    return t.type == Type;
}

constexpr std::uint32_t kTime = TypeFeatures::TIME;
constexpr std::uint32_t kChrono = TypeFeatures::CHRONO;

// The JSON entry is the last of the built-in host types; every entry after it
// needs a feature.
constexpr std::size_t kJsonEntry = 12;

const std::array<HostType, 23> kHostTypes{{
    {"u8", MySqlTypeInfo::unsigned_int(ColumnType::Tiny), unsigned_compatible<8>},
    {"u16", MySqlTypeInfo::unsigned_int(ColumnType::Short), unsigned_compatible<16>},
    {"u32", MySqlTypeInfo::unsigned_int(ColumnType::Long), unsigned_compatible<32>},
    {"u64", MySqlTypeInfo::unsigned_int(ColumnType::LongLong), unsigned_compatible<64>},
    {"i8", MySqlTypeInfo::binary(ColumnType::Tiny), signed_compatible<8>},
    {"i16", MySqlTypeInfo::binary(ColumnType::Short), signed_compatible<16>},
    {"i32", MySqlTypeInfo::binary(ColumnType::Long), signed_compatible<32>},
    {"i64", MySqlTypeInfo::binary(ColumnType::LongLong), signed_compatible<64>},
    {"f32", MySqlTypeInfo::binary(ColumnType::Float), float_compatible},
    {"f64", MySqlTypeInfo::binary(ColumnType::Double), float_compatible},
    {"String", MySqlTypeInfo::text(), text_compatible},
    {"Vec<u8>", MySqlTypeInfo::binary(ColumnType::Blob), bytes_compatible},
    {"vorn::types::JsonValue", MySqlTypeInfo::binary(ColumnType::String), json_compatible},
    {"vorn::types::time::Date", MySqlTypeInfo::binary(ColumnType::Date), is<ColumnType::Date>, kTime},
    {"vorn::types::time::Time", MySqlTypeInfo::binary(ColumnType::Time), is<ColumnType::Time>, kTime},
    {"vorn::types::time::PrimitiveDateTime", MySqlTypeInfo::binary(ColumnType::Datetime),
     is<ColumnType::Datetime>, kTime},
    {"vorn::types::time::OffsetDateTime", MySqlTypeInfo::binary(ColumnType::Timestamp),
     is<ColumnType::Timestamp>, kTime},
    {"vorn::types::chrono::NaiveDate", MySqlTypeInfo::binary(ColumnType::Date), is<ColumnType::Date>,
     kChrono},
    {"vorn::types::chrono::NaiveTime", MySqlTypeInfo::binary(ColumnType::Time), is<ColumnType::Time>,
     kChrono},
    {"vorn::types::chrono::NaiveDateTime", MySqlTypeInfo::binary(ColumnType::Datetime),
     is<ColumnType::Datetime>, kChrono},
    {"vorn::types::chrono::DateTime<vorn::types::chrono::Utc>", MySqlTypeInfo::binary(ColumnType::Timestamp),
     is<ColumnType::Timestamp>, kChrono},
    {"vorn::types::bigdecimal::BigDecimal", MySqlTypeInfo::binary(ColumnType::NewDecimal),
     is<ColumnType::NewDecimal>, TypeFeatures::BIGDECIMAL},
    {"vorn::types::rust_decimal::Decimal", MySqlTypeInfo::binary(ColumnType::NewDecimal),
     is<ColumnType::NewDecimal>, TypeFeatures::RUST_DECIMAL},
}};

// The JSON value's own type info (code String, flags exactly BINARY) is also
// what a nullable BINARY(n) column looks like; such bytes are not JSON. A
// column described by a server always has a maximum size and a host type's
// own type info never has one, so the exact match of the JSON entry counts for
// the JSON type code and for type infos without a maximum size only.
bool exact_match(const HostType& h, const MySqlTypeInfo& info) {
    if (&h == &kHostTypes[kJsonEntry] && info.type != ColumnType::Json && info.max_size.has_value())
        return false;
    return h.type_info == info;
}

// A string column with a text character set is looked up as text: the
// BINARY flag of its binary collation does not make it bytes.
MySqlTypeInfo as_looked_up(MySqlTypeInfo info) {
    if (info.is_string_code() && !info.is_binary_string())
        info.flags = ColumnFlags{static_cast<std::uint16_t>(info.flags.bits & ~ColumnFlags::BINARY)};
    return info;
}

std::optional<std::string_view> lookup(const MySqlTypeInfo& described, TypeFeatures features) {
    const MySqlTypeInfo info = as_looked_up(described);
    auto enabled = [&](const HostType& h) { return features.contains(h.feature); };
    for (const HostType& h : kHostTypes)
        if (enabled(h) && exact_match(h, info)) return h.path;
    for (const HostType& h : kHostTypes)
        if (enabled(h) && h.compatible(info)) return h.path;
    return std::nullopt;
}

}  // namespace

std::span<const HostType> host_types() {
    return kHostTypes;
}

std::optional<std::string_view> param_type_for_id(const MySqlTypeInfo& info, TypeFeatures features) {
    return lookup(info, features);
}
std::optional<std::string_view> return_type_for_id(const MySqlTypeInfo& info, TypeFeatures features) {
    return lookup(info, features);
}
std::optional<std::string_view> get_feature_gate(const MySqlTypeInfo& info) {
    return info.type_feature_gate();
}

}  // namespace vorn::mysql
