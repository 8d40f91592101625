/*
 * Converts column types and flags between their wire values and their text. Two constant tables
 * drive the conversions in both directions, so a name written out can be read back, and a new type
 * or flag needs an entry in its table as well as its constant. Lookups are linear scans that
 * return the first match, which is why codes and names must stay unique.
 */
#include "vorn-mysql/src/protocol/text/column_type.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace vorn::mysql::protocol::text {

namespace {

struct TypeName {
    ColumnType type;
    std::string_view name;
};

// This table also defines which codes are accepted: an enumerator left out of it is refused by
// column_type_try_from_u8. The size is explicit and has to change with the entries, as missing
// ones would be zero-filled.
constexpr std::array<TypeName, 27> kTypes{{
    {ColumnType::Decimal, "Decimal"},     {ColumnType::Tiny, "Tiny"},
    {ColumnType::Short, "Short"},         {ColumnType::Long, "Long"},
    {ColumnType::Float, "Float"},         {ColumnType::Double, "Double"},
    {ColumnType::Null, "Null"},           {ColumnType::Timestamp, "Timestamp"},
    {ColumnType::LongLong, "LongLong"},   {ColumnType::Int24, "Int24"},
    {ColumnType::Date, "Date"},           {ColumnType::Time, "Time"},
    {ColumnType::Datetime, "Datetime"},   {ColumnType::Year, "Year"},
    {ColumnType::VarChar, "VarChar"},     {ColumnType::Bit, "Bit"},
    {ColumnType::Json, "Json"},           {ColumnType::NewDecimal, "NewDecimal"},
    {ColumnType::Enum, "Enum"},           {ColumnType::Set, "Set"},
    {ColumnType::TinyBlob, "TinyBlob"},   {ColumnType::MediumBlob, "MediumBlob"},
    {ColumnType::LongBlob, "LongBlob"},   {ColumnType::Blob, "Blob"},
    {ColumnType::VarString, "VarString"}, {ColumnType::String, "String"},
    {ColumnType::Geometry, "Geometry"},
}};

struct FlagName {
    std::uint16_t bit;
    std::string_view name;
};

// The order here is the order in the output, lowest bit first: 0x0021 prints as NOT_NULL |
// UNSIGNED.
constexpr std::array<FlagName, 15> kFlags{{
    {ColumnFlags::NOT_NULL, "NOT_NULL"},
    {ColumnFlags::PRIMARY_KEY, "PRIMARY_KEY"},
    {ColumnFlags::UNIQUE_KEY, "UNIQUE_KEY"},
    {ColumnFlags::MULTIPLE_KEY, "MULTIPLE_KEY"},
    {ColumnFlags::BLOB, "BLOB"},
    {ColumnFlags::UNSIGNED, "UNSIGNED"},
    {ColumnFlags::ZEROFILL, "ZEROFILL"},
    {ColumnFlags::BINARY, "BINARY"},
    {ColumnFlags::ENUM, "ENUM"},
    {ColumnFlags::AUTO_INCREMENT, "AUTO_INCREMENT"},
    {ColumnFlags::TIMESTAMP, "TIMESTAMP"},
    {ColumnFlags::SET, "SET"},
    {ColumnFlags::NO_DEFAULT_VALUE, "NO_DEFAULT_VALUE"},
    {ColumnFlags::ON_UPDATE_NOW, "ON_UPDATE_NOW"},
    {ColumnFlags::NUM, "NUM"},
}};

// Returns a narrower view of the same characters, so the caller's text must outlive it.
std::string_view trim(std::string_view s) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view column_type_name(ColumnType type) {
    for (const TypeName& t : kTypes)
        if (t.type == type) return t.name;
    return "Unknown";  // not reachable for a value made by the functions below
}

std::optional<ColumnType> column_type_from_name(std::string_view name) {
    for (const TypeName& t : kTypes)
        if (t.name == name) return t.type;
    return std::nullopt;
}

Result<ColumnType, core::Error> column_type_try_from_u8(std::uint8_t code) {
    // The entry is converted to a byte and not the code to a ColumnType, so no value outside the
    // table gets out.
    for (const TypeName& t : kTypes)
        if (static_cast<std::uint8_t>(t.type) == code) return t.type;
    return fail(core::Error::protocol(
        fmt::format("unknown column type 0x{:02x} (vorn_mysql::protocol::text::column:257)", code)));
}

// Bits without a name are left out: 0x4000 alone prints as ColumnFlags(0x0). to_text keeps them.
std::string ColumnFlags::debug() const {
    std::string names;
    for (const FlagName& f : kFlags) {
        if (!(bits & f.bit)) continue;
        if (!names.empty()) names += " | ";
        names += f.name;
    }
    if (names.empty()) names = "0x0";
    return fmt::format("ColumnFlags({})", names);
}

std::string ColumnFlags::to_text() const {
    std::string out;
    for (const FlagName& f : kFlags) {
        if (!(bits & f.bit)) continue;
        if (!out.empty()) out += " | ";
        out += f.name;
    }
    // The complement is computed as an int, so it is cast back to 16 bits. What remains is written
    // as one hex number, which from_text accepts.
    if (std::uint16_t rest = bits & static_cast<std::uint16_t>(~ALL_NAMED)) {
        if (!out.empty()) out += " | ";
        out += fmt::format("0x{:x}", rest);
    }
    return out;
}

// Splits on '|' and ORs the pieces together, so order and repetition do not matter. Names must
// match exactly, while spaces around pieces are ignored.
Result<ColumnFlags, std::string> ColumnFlags::from_text(std::string_view text) {
    text = trim(text);
    ColumnFlags flags;
    // Blank text is the empty set, matching what to_text writes for it; this is the only place
    // where emptiness is allowed.
    if (text.empty()) return flags;
    while (true) {
        std::size_t bar = text.find('|');
        // Without a bar, find gives npos and substr takes the whole remainder.
        std::string_view piece = trim(text.substr(0, bar));
        if (piece.empty()) return fail(std::string("encountered empty flag"));
        if (piece.substr(0, 2) == "0x") {
            std::string_view digits = piece.substr(2);
            std::uint16_t value = 0;
            // Overflow, as in 0x10000, shows up in ec; trailing characters, as in 0x12g, leave end
            // short of the last digit.
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
                return fail(fmt::format("invalid hex flag `{}`", piece));
            // Stored without masking, so an unnamed bit such as 0x4000 survives the round trip.
            flags.bits |= value;
        } else {
            bool found = false;
            for (const FlagName& f : kFlags) {
                if (f.name == piece) {
                    flags.bits |= f.bit;
                    found = true;
                    break;
                }
            }
            if (!found) return fail(fmt::format("unrecognized named flag `{}`", piece));
        }
        // Tested after the piece is handled, so a trailing bar causes one more pass, which finds
        // an empty piece and fails.
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    return flags;
}

}  // namespace vorn::mysql::protocol::text
