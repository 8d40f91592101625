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
    // The character set (collation number) of a string column as its
    // definition gives it; none for other types and where it is unknown.
    // Only it tells binary strings (63) from text with a binary collation,
    // which carries the BINARY flag too.
    std::optional<std::uint16_t> charset;

    static constexpr std::uint16_t BINARY_CHARSET = 63;

    // Keeps `charset` for the string type codes only.
    static MySqlTypeInfo from_column(ColumnType type, ColumnFlags flags, std::uint32_t max_size,
                                     std::optional<std::uint16_t> charset = std::nullopt);
    static MySqlTypeInfo binary(ColumnType type) {
        return {type, ColumnFlags{ColumnFlags::BINARY}, std::nullopt, std::nullopt};
    }
    static MySqlTypeInfo unsigned_int(ColumnType type) {
        return {type, ColumnFlags{ColumnFlags::BINARY | ColumnFlags::UNSIGNED}, std::nullopt, std::nullopt};
    }
    static MySqlTypeInfo text() { return {ColumnType::VarString, ColumnFlags{}, std::nullopt, std::nullopt}; }

    // The SQL type name ("INT UNSIGNED", "BOOLEAN", "VARBINARY"); also the
    // display form.
    std::string_view name() const;
    // False for every MySQL type.
    bool is_void() const { return false; }
    // One of the string type codes (CHAR, VARCHAR, the TEXT and BLOB codes, ENUM).
    bool is_string_code() const;
    // A string of bytes rather than text: the binary character set where the
    // character set is known, else the BINARY flag.
    bool is_binary_string() const;
    // The optional feature that would give this type a host type, if any.
    std::optional<std::string_view> type_feature_gate() const;
    // MySqlTypeInfo { type: Long, flags: ColumnFlags(NOT_NULL), max_size: Some(11), charset: None }
    std::string debug() const;

    // Same type code and, for integers, the same signedness; for text and blob
    // codes, the same flags. max_size and charset are never compared.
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
