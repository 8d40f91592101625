#pragma once
// The column type code and the column flags of the MySQL protocol, shared by
// the column-definition decoder, the type information and the query data.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/flags.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::mysql::protocol::text {

// One byte on the wire. Codes 14 and 17..244 are not column types.
enum class ColumnType : std::uint8_t {
    Decimal = 0x00,
    Tiny = 0x01,
    Short = 0x02,
    Long = 0x03,
    Float = 0x04,
    Double = 0x05,
    Null = 0x06,
    Timestamp = 0x07,
    LongLong = 0x08,
    Int24 = 0x09,
    Date = 0x0a,
    Time = 0x0b,
    Datetime = 0x0c,
    Year = 0x0d,
    VarChar = 0x0f,
    Bit = 0x10,
    Json = 0xf5,
    NewDecimal = 0xf6,
    Enum = 0xf7,
    Set = 0xf8,
    TinyBlob = 0xf9,
    MediumBlob = 0xfa,
    LongBlob = 0xfb,
    Blob = 0xfc,
    VarString = 0xfd,
    String = 0xfe,
    Geometry = 0xff,
};

// The variant's name ("LongLong"): its debug form and its name in query data.
std::string_view column_type_name(ColumnType type);
// The type with exactly that name (case-sensitive).
std::optional<ColumnType> column_type_from_name(std::string_view name);
// A protocol code; an unknown code is a protocol error.
Result<ColumnType, core::Error> column_type_try_from_u8(std::uint8_t code);

// The 16 column-flag bits (15 of them named; 0x4000 has no name).
struct ColumnFlags : core::Flags<ColumnFlags, std::uint16_t, 0xbfff> {
    static constexpr std::uint16_t NOT_NULL = 0x0001;
    static constexpr std::uint16_t PRIMARY_KEY = 0x0002;
    static constexpr std::uint16_t UNIQUE_KEY = 0x0004;
    static constexpr std::uint16_t MULTIPLE_KEY = 0x0008;
    static constexpr std::uint16_t BLOB = 0x0010;
    static constexpr std::uint16_t UNSIGNED = 0x0020;
    static constexpr std::uint16_t ZEROFILL = 0x0040;
    static constexpr std::uint16_t BINARY = 0x0080;
    static constexpr std::uint16_t ENUM = 0x0100;
    static constexpr std::uint16_t AUTO_INCREMENT = 0x0200;
    static constexpr std::uint16_t TIMESTAMP = 0x0400;
    static constexpr std::uint16_t SET = 0x0800;
    static constexpr std::uint16_t NO_DEFAULT_VALUE = 0x1000;
    static constexpr std::uint16_t ON_UPDATE_NOW = 0x2000;
    static constexpr std::uint16_t NUM = 0x8000;

    // ColumnFlags(NOT_NULL | UNSIGNED), or ColumnFlags(0x0) when empty.
    std::string debug() const;
    // The text form of query data: "NOT_NULL | UNSIGNED | 0x4000"; "" when empty.
    std::string to_text() const;
    // Reads the text form back; the error is the reason the text is invalid.
    static Result<ColumnFlags, std::string> from_text(std::string_view text);
};

}  // namespace vorn::mysql::protocol::text
