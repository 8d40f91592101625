#pragma once
// The MySQL type of one described column or parameter.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-mysql/src/protocol/text/column_type.hpp"

namespace vorn::mysql {

using protocol::text::ColumnFlags;
using protocol::text::ColumnType;

struct MySqlTypeInfo {
    ColumnType type = ColumnType::Null;
    ColumnFlags flags;
    // The column's maximum length; only type infos read from a column
    // definition have one.
    std::optional<std::uint32_t> max_size;

    static MySqlTypeInfo from_column(ColumnType type, ColumnFlags flags, std::uint32_t max_size) {
        return {type, flags, max_size};
    }
    static MySqlTypeInfo binary(ColumnType type) {
        return {type, ColumnFlags{ColumnFlags::BINARY}, std::nullopt};
    }
    static MySqlTypeInfo unsigned_int(ColumnType type) {
        return {type, ColumnFlags{ColumnFlags::BINARY | ColumnFlags::UNSIGNED}, std::nullopt};
    }
    static MySqlTypeInfo text() { return {ColumnType::VarString, ColumnFlags{}, std::nullopt}; }

    // The SQL type name ("INT UNSIGNED", "BOOLEAN", "VARBINARY"); also the
    // display form.
    std::string_view name() const;
    // False for every MySQL type.
    bool is_void() const { return false; }
    // The optional feature that would give this type a host type, if any.
    std::optional<std::string_view> type_feature_gate() const;
    // MySqlTypeInfo { type: Long, flags: ColumnFlags(NOT_NULL), max_size: Some(11) }
    std::string debug() const;

    // Same type code and, for integers, the same signedness; for text and blob
    // codes, the same flags. max_size is never compared.
    friend bool operator==(const MySqlTypeInfo& a, const MySqlTypeInfo& b);
};

}  // namespace vorn::mysql

// `{}` writes the SQL type name, padded and aligned as the format asks ("{:<12}").
template <>
struct fmt::formatter<vorn::mysql::MySqlTypeInfo> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const vorn::mysql::MySqlTypeInfo& info, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(info.name(), ctx);
    }
};
