/*
 * Checks the mapping between wire codes, column types and type names, and the reading and writing
 * of column flag sets as text. The type test walks the whole byte range against a table, so a code
 * missing from the table has to be refused. The flag tests cover three ways in: truncating to
 * named bits, retaining raw bits, and parsing text. Bit 0x4000 has no name and shows where these
 * differ.
 */
#include "vorn-mysql/src/protocol/text/column_type.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::mysql::protocol::text {
namespace {

TEST(ColumnTypeTest, EveryCodeIsEitherAVariantWithItsNameOrAProtocolError) {
    // The complete expected set. Code 14 and the codes from 17 to 244 are absent, so the loop
    // expects an error for them.
    const std::pair<int, std::string_view> known[] = {
        {0, "Decimal"},    {1, "Tiny"},         {2, "Short"},        {3, "Long"},     {4, "Float"},
        {5, "Double"},     {6, "Null"},         {7, "Timestamp"},    {8, "LongLong"}, {9, "Int24"},
        {10, "Date"},      {11, "Time"},        {12, "Datetime"},    {13, "Year"},    {15, "VarChar"},
        {16, "Bit"},       {245, "Json"},       {246, "NewDecimal"}, {247, "Enum"},   {248, "Set"},
        {249, "TinyBlob"}, {250, "MediumBlob"}, {251, "LongBlob"},   {252, "Blob"},   {253, "VarString"},
        {254, "String"},   {255, "Geometry"},
    };
    std::size_t found = 0;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int code = 0; code < 256; ++code) {
        auto type = column_type_try_from_u8(static_cast<std::uint8_t>(code));
        auto it = std::find_if(std::begin(known), std::end(known), [&](auto& k) { return k.first == code; });
        if (it == std::end(known)) {
            ASSERT_FALSE(type.has_value()) << code;
            EXPECT_EQ(type.error().display(),
                      fmt::format("encountered unexpected or invalid data: unknown column type 0x{:02x} "
                                  "(vorn_mysql::protocol::text::column:257)",
                                  code));
            continue;
        }
        ++found;
        ASSERT_TRUE(type.has_value()) << code;
        EXPECT_EQ(static_cast<int>(*type), code);
        EXPECT_EQ(column_type_name(*type), it->second);
        EXPECT_EQ(column_type_from_name(it->second), *type);
    }
    // Catches a faulty table: find_if stops at the first match, so a row with a repeated or
    // out-of-range code would leave the count below the table's size.
    EXPECT_EQ(found, std::size(known));
    // The bare message, without the prefix that display() puts before it in the loop above. The
    // code is padded to two hex digits, so 14 reads 0x0e.
    EXPECT_EQ(column_type_try_from_u8(14).error().get<core::Error::Protocol>()->message,
              "unknown column type 0x0e (vorn_mysql::protocol::text::column:257)");
    // Names match by exact case: "Json" is found in the loop, "json" is not.
    EXPECT_FALSE(column_type_from_name("json").has_value());
    EXPECT_FALSE(column_type_from_name("").has_value());
}

TEST(ColumnFlagsTest, DecodingDropsTheUnnamedBit) {
    // 0x4021 is 0x4000 + 0x0020 + 0x0001. Truncation drops 0x4000, which leaves UNSIGNED and
    // NOT_NULL.
    ColumnFlags flags = ColumnFlags::from_bits_truncate(0x4021);
    EXPECT_EQ(flags, ColumnFlags{ColumnFlags::NOT_NULL | ColumnFlags::UNSIGNED});
    EXPECT_EQ(flags.debug(), "ColumnFlags(NOT_NULL | UNSIGNED)");
    // An empty set prints as 0x0 here, while to_text() below gives an empty string for it.
    EXPECT_EQ(ColumnFlags::empty().debug(), "ColumnFlags(0x0)");
    EXPECT_EQ(ColumnFlags::from_bits_truncate(0xffff).debug(),
              "ColumnFlags(NOT_NULL | PRIMARY_KEY | UNIQUE_KEY | MULTIPLE_KEY | BLOB | UNSIGNED | ZEROFILL | "
              "BINARY | ENUM | AUTO_INCREMENT | TIMESTAMP | SET | NO_DEFAULT_VALUE | ON_UPDATE_NOW | NUM)");
    EXPECT_TRUE(flags.contains(ColumnFlags::UNSIGNED));
    EXPECT_FALSE(flags.contains(ColumnFlags::BINARY));
    EXPECT_TRUE(
        (flags | ColumnFlags{ColumnFlags::BINARY}).contains(ColumnFlags::BINARY | ColumnFlags::UNSIGNED));
}

TEST(ColumnFlagsTest, TextFormRoundTrips) {
    struct Row {
        std::uint16_t bits;
        std::string text;
    };
    // from_bits_retain() keeps the unnamed bit, so the text must carry it as hex after the names,
    // even in 0xffff where NUM is the higher bit.
    const Row rows[] = {
        {0, ""},
        {0x0001, "NOT_NULL"},
        {0x00a1, "NOT_NULL | UNSIGNED | BINARY"},
        {0x4001, "NOT_NULL | 0x4000"},
        {0x4000, "0x4000"},
        {0xffff,
         "NOT_NULL | PRIMARY_KEY | UNIQUE_KEY | MULTIPLE_KEY | BLOB | UNSIGNED | ZEROFILL | BINARY | ENUM | "
         "AUTO_INCREMENT | TIMESTAMP | SET | NO_DEFAULT_VALUE | ON_UPDATE_NOW | NUM | 0x4000"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ColumnFlags::from_bits_retain(row.bits).to_text(), row.text);
        auto back = ColumnFlags::from_text(row.text);
        ASSERT_TRUE(back.has_value()) << row.text << ": " << back.error();
        EXPECT_EQ(back->bits, row.bits) << row.text;
    }
}

TEST(ColumnFlagsTest, TextFormReadingIsLenientAboutSpacesButNotNames) {
    struct Row {
        std::string text;
        std::optional<std::uint16_t> bits;  // none: a read error
        std::string error;
    };
    // Blank text is an empty set, but a blank between or beside separators is an error. Names and
    // hex mix and are ORed together: BINARY with 0x20 gives 0x80 | 0x20 = 0x00a0. 0x10000 fails
    // because it needs a seventeenth bit.
    const Row rows[] = {
        {"   ", 0, ""},
        {"NOT_NULL|UNSIGNED", 0x0021, ""},
        {"  BINARY  |  0x20 ", 0x00a0, ""},
        {"0x1 | NOT_NULL", 0x0001, ""},
        {"0xFF00", 0xff00, ""},
        {"NOT_NULL | | UNSIGNED", std::nullopt, "encountered empty flag"},
        {"NOT_NULL |", std::nullopt, "encountered empty flag"},
        {"| NOT_NULL", std::nullopt, "encountered empty flag"},
        {"not_null", std::nullopt, "unrecognized named flag `not_null`"},
        {"NOT NULL", std::nullopt, "unrecognized named flag `NOT NULL`"},
        {"0x", std::nullopt, "invalid hex flag `0x`"},
        {"0xZZ", std::nullopt, "invalid hex flag `0xZZ`"},
        {"0x10000", std::nullopt, "invalid hex flag `0x10000`"},
    };
    for (const Row& row : rows) {
        auto flags = ColumnFlags::from_text(row.text);
        // Tests whether a value is expected, not whether it is nonzero, so the blank row with 0
        // still counts as a success.
        if (row.bits) {
            ASSERT_TRUE(flags.has_value()) << row.text << ": " << flags.error();
            EXPECT_EQ(flags->bits, *row.bits) << row.text;
        } else {
            ASSERT_FALSE(flags.has_value()) << row.text;
            EXPECT_EQ(flags.error(), row.error);
        }
    }
}

}  // namespace
}  // namespace vorn::mysql::protocol::text
