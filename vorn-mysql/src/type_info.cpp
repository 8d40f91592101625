/*
 * Interprets a column's type code together with its flags, maximum size and character set.
 * from_column builds the value, and is_string_code decides whether the character set is kept and
 * how two values are compared. is_binary_string then separates byte strings from text, which name
 * uses to choose between pairs such as BLOB and TEXT that share one type code.
 */
#include "vorn-mysql/src/type_info.hpp"

#include <fmt/format.h>

namespace vorn::mysql {

MySqlTypeInfo MySqlTypeInfo::from_column(ColumnType type, ColumnFlags flags, std::uint32_t max_size,
                                         std::optional<std::uint16_t> charset) {
    MySqlTypeInfo info{type, flags, max_size, std::nullopt};
    if (info.is_string_code()) info.charset = charset;
    return info;
}

// Set, Json and Geometry are not string codes here, so from_column drops their character set and
// operator== ignores their flags.
bool MySqlTypeInfo::is_string_code() const {
    switch (type) {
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

// Meaningful for string codes only: MySqlTypeInfo::binary sets the BINARY flag on numeric types
// too, and they would also give true.
bool MySqlTypeInfo::is_binary_string() const {
    // A known character set overrides the flag, so a VarString with BINARY set but a character set
    // other than 63 is named VARCHAR, not VARBINARY.
    if (charset) return *charset == BINARY_CHARSET;
    return flags.contains(ColumnFlags::BINARY);
}

std::string_view MySqlTypeInfo::name() const {
    const bool is_unsigned = flags.contains(ColumnFlags::UNSIGNED);
    const bool is_binary = is_binary_string();
    switch (type) {
        case ColumnType::Decimal:
            return "DECIMAL";
        case ColumnType::Tiny:
            // Tested before the sign, so an unsigned column of size 1 is BOOLEAN too. Without a
            // maximum size the comparison is false and the name is TINYINT or TINYINT UNSIGNED.
            if (max_size == 1u) return "BOOLEAN";
            return is_unsigned ? "TINYINT UNSIGNED" : "TINYINT";
        case ColumnType::Short:
            return is_unsigned ? "SMALLINT UNSIGNED" : "SMALLINT";
        case ColumnType::Long:
            return is_unsigned ? "INT UNSIGNED" : "INT";
        case ColumnType::Float:
            return "FLOAT";
        case ColumnType::Double:
            return "DOUBLE";
        case ColumnType::Null:
            return "NULL";
        case ColumnType::Timestamp:
            return "TIMESTAMP";
        case ColumnType::LongLong:
            return is_unsigned ? "BIGINT UNSIGNED" : "BIGINT";
        case ColumnType::Int24:
            return is_unsigned ? "MEDIUMINT UNSIGNED" : "MEDIUMINT";
        case ColumnType::Date:
            return "DATE";
        case ColumnType::Time:
            return "TIME";
        case ColumnType::Datetime:
            return "DATETIME";
        case ColumnType::Year:
            return "YEAR";
        case ColumnType::VarChar:
            return is_binary ? "VARBINARY" : "VARCHAR";
        case ColumnType::Bit:
            return "BIT";
        case ColumnType::Json:
            return "JSON";
        case ColumnType::NewDecimal:
            return "DECIMAL";
        case ColumnType::Enum:
            return "ENUM";
        case ColumnType::Set:
            return "SET";
        case ColumnType::TinyBlob:
            return is_binary ? "TINYBLOB" : "TINYTEXT";
        case ColumnType::MediumBlob:
            return is_binary ? "MEDIUMBLOB" : "MEDIUMTEXT";
        case ColumnType::LongBlob:
            return is_binary ? "LONGBLOB" : "LONGTEXT";
        case ColumnType::Blob:
            return is_binary ? "BLOB" : "TEXT";
        case ColumnType::VarString:
            return is_binary ? "VARBINARY" : "VARCHAR";
        case ColumnType::String:
            // The binary test comes first, so the ENUM flag matters only for text. An enum can
            // arrive with the String code and is then told from CHAR by that flag alone.
            if (is_binary) return "BINARY";
            return flags.contains(ColumnFlags::ENUM) ? "ENUM" : "CHAR";
        case ColumnType::Geometry:
            return "GEOMETRY";
    }
    // Reached only when the type holds a value that none of the cases lists.
    return "UNKNOWN";
}

// Names a single feature even where the type-checking table has host types from two: time rather
// than chrono for dates and times, bigdecimal rather than rust_decimal for NewDecimal.
std::optional<std::string_view> MySqlTypeInfo::type_feature_gate() const {
    switch (type) {
        case ColumnType::Timestamp:
        case ColumnType::Date:
        case ColumnType::Time:
        case ColumnType::Datetime:
            return "time";
        case ColumnType::Json:
            return "json";
        case ColumnType::NewDecimal:
            return "bigdecimal";
        default:
            return std::nullopt;
    }
}

std::string MySqlTypeInfo::debug() const {
    return fmt::format("MySqlTypeInfo {{ type: {}, flags: {}, max_size: {}, charset: {} }}",
                       protocol::text::column_type_name(type), flags.debug(),
                       max_size ? fmt::format("Some({})", *max_size) : std::string("None"),
                       charset ? fmt::format("Some({})", *charset) : std::string("None"));
}

// The type code must match first, so VarChar and VarString differ although both can be named
// VARCHAR.
bool operator==(const MySqlTypeInfo& a, const MySqlTypeInfo& b) {
    if (a.type != b.type) return false;
    // All flags count for strings: a VarString with NOT_NULL differs from one without it, while
    // two Long columns differing only in NOT_NULL are equal.
    if (a.is_string_code()) return a.flags == b.flags;
    switch (a.type) {
        case ColumnType::Tiny:
        case ColumnType::Short:
        case ColumnType::Long:
        case ColumnType::Int24:
        case ColumnType::LongLong:
            return a.flags.contains(ColumnFlags::UNSIGNED) == b.flags.contains(ColumnFlags::UNSIGNED);
        default:
            // Year and Bit end up here, so their UNSIGNED flag is not compared.
            return true;
    }
}

}  // namespace vorn::mysql
