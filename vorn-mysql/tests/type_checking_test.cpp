/*
 * Checks how a column's type code, flags, width and character set turn into an SQL name, an
 * equality result and a host type. Two small helpers build the type infos as a server would
 * describe them, and tables of rows feed these to the naming and lookup functions. The host type
 * lookups run first with their default features and then with chosen feature sets, where several
 * types may compete for one column. The last tests cover the nullability list of a described
 * statement and the shared text type that holds column names. The tests share no mutable state, so
 * their order does not matter.
 */
#include "vorn-mysql/src/type_checking.hpp"

#include <gtest/gtest.h>

#include "vorn-mysql/src/column.hpp"

namespace vorn::mysql {
namespace {

// Plain integers instead of `ColumnFlags`, so that rows can join them with `|`; the helpers below
// wrap the result.
constexpr std::uint16_t NN = ColumnFlags::NOT_NULL;
constexpr std::uint16_t UN = ColumnFlags::UNSIGNED;
constexpr std::uint16_t BIN = ColumnFlags::BINARY;

// The default width serves rows where the width plays no part. It does matter for Tiny, where 1
// means BOOLEAN, and for Bit, where it picks the integer size. No character set is given, so the
// BINARY flag alone separates text from bytes in these columns.
MySqlTypeInfo column(ColumnType type, std::uint16_t flags, std::uint32_t max_size = 11) {
    return MySqlTypeInfo::from_column(type, ColumnFlags{flags}, max_size);
}

// A string column with its character set, as a server describes it.
MySqlTypeInfo text_column(ColumnType type, std::uint16_t flags, std::uint16_t charset) {
    // The width of 40 is arbitrary; these rows turn on the character set and the flags.
    return MySqlTypeInfo::from_column(type, ColumnFlags{flags}, 40, charset);
}

// BOOLEAN depends on a width of exactly 1 and drops the sign: an unsigned Tiny is BOOLEAN at width
// 1 and TINYINT UNSIGNED at width 3. For String the BINARY flag outranks ENUM, so both together
// give BINARY. Year stays YEAR even with the UNSIGNED flag.
TEST(TypeInfoTest, SqlNameDependsOnCodeFlagsAndBooleanWidth) {
    struct Row {
        MySqlTypeInfo info;
        std::string_view name;
    };
    const Row rows[] = {
        {column(ColumnType::Tiny, NN, 1), "BOOLEAN"},
        {column(ColumnType::Tiny, UN, 1), "BOOLEAN"},
        {column(ColumnType::Tiny, UN, 3), "TINYINT UNSIGNED"},
        {MySqlTypeInfo::binary(ColumnType::Tiny), "TINYINT"},
        {column(ColumnType::Short, UN), "SMALLINT UNSIGNED"},
        {column(ColumnType::Long, NN), "INT"},
        {column(ColumnType::Int24, UN), "MEDIUMINT UNSIGNED"},
        {column(ColumnType::LongLong, 0), "BIGINT"},
        {column(ColumnType::Decimal, 0), "DECIMAL"},
        {column(ColumnType::NewDecimal, 0), "DECIMAL"},
        {column(ColumnType::VarChar, BIN), "VARBINARY"},
        {column(ColumnType::VarString, 0), "VARCHAR"},
        {column(ColumnType::VarString, BIN), "VARBINARY"},
        {column(ColumnType::Blob, 0), "TEXT"},
        {column(ColumnType::Blob, BIN), "BLOB"},
        {column(ColumnType::TinyBlob, 0), "TINYTEXT"},
        {column(ColumnType::MediumBlob, BIN), "MEDIUMBLOB"},
        {column(ColumnType::LongBlob, 0), "LONGTEXT"},
        {column(ColumnType::String, BIN | ColumnFlags::ENUM), "BINARY"},
        {column(ColumnType::String, ColumnFlags::ENUM), "ENUM"},
        {column(ColumnType::String, 0), "CHAR"},
        {column(ColumnType::Json, BIN), "JSON"},
        {column(ColumnType::Set, 0), "SET"},
        {column(ColumnType::Year, UN), "YEAR"},
        {column(ColumnType::Geometry, 0), "GEOMETRY"},
        {column(ColumnType::Null, 0), "NULL"},
        // A binary collation sets the BINARY flag; the character set says text.
        {text_column(ColumnType::VarString, BIN, 46), "VARCHAR"},
        {text_column(ColumnType::Blob, BIN | ColumnFlags::BLOB, 46), "TEXT"},
        {text_column(ColumnType::VarString, BIN, 63), "VARBINARY"},
    };
    // Several rows expect the same name, so the debug text is what identifies the failing one.
    for (const Row& row : rows) EXPECT_EQ(row.info.name(), row.name) << row.info.debug();
}

TEST(TypeInfoTest, EqualityComparesSignednessForIntegersAndAllFlagsForText) {
    // Equal although the names differ, BOOLEAN against TINYINT: neither the width nor NOT_NULL
    // counts for integers.
    EXPECT_EQ(column(ColumnType::Tiny, NN, 1), MySqlTypeInfo::binary(ColumnType::Tiny));
    EXPECT_EQ(column(ColumnType::Long, NN), column(ColumnType::Long, 0));
    EXPECT_NE(column(ColumnType::Long, UN), column(ColumnType::Long, 0));
    // For text even NOT_NULL makes a difference, so a nullable column and a non-nullable one
    // compare unequal. Code that looks for a text type by equality has to allow for that.
    EXPECT_NE(column(ColumnType::VarChar, NN), column(ColumnType::VarChar, 0));
    // The width is left out of the comparison for text as well.
    EXPECT_EQ(column(ColumnType::VarChar, NN, 10), column(ColumnType::VarChar, NN, 20));
    // Set does not follow the text rule: differing flags do not matter. The same holds for Double
    // below, where even UNSIGNED is ignored.
    EXPECT_EQ(column(ColumnType::Set, NN), column(ColumnType::Set, BIN));
    EXPECT_EQ(column(ColumnType::Double, NN), column(ColumnType::Double, UN));
    EXPECT_NE(column(ColumnType::Long, 0), column(ColumnType::LongLong, 0));
    EXPECT_FALSE(column(ColumnType::Long, 0).is_void());
}

TEST(TypeInfoTest, FormatsAsItsNameWithPadding) {
    // INT UNSIGNED has 12 characters, so a width of 18 adds six spaces. The padding must apply to
    // the finished name, not to its parts.
    EXPECT_EQ(fmt::format("[{:<18}]", column(ColumnType::Long, UN)), "[INT UNSIGNED      ]");
    EXPECT_EQ(fmt::format("[{:>8}]", column(ColumnType::Tiny, 0, 1)), "[ BOOLEAN]");
    EXPECT_EQ(fmt::format("[{:^6}]", core::ext::UStr::from_static("id")), "[  id  ]");
}

TEST(TypeInfoTest, DebugNamesAllThreeFields) {
    EXPECT_EQ(
        column(ColumnType::Long, NN | UN, 10).debug(),
        "MySqlTypeInfo { type: Long, flags: ColumnFlags(NOT_NULL | UNSIGNED), max_size: Some(10), charset: "
        "None }");
    // An empty flag set prints as 0x0, and a missing width or character set prints as None, which
    // keeps "unknown" apart from a real 0.
    EXPECT_EQ(MySqlTypeInfo::text().debug(),
              "MySqlTypeInfo { type: VarString, flags: ColumnFlags(0x0), max_size: None, charset: None }");
    EXPECT_EQ(
        MySqlTypeInfo::from_column(ColumnType::Blob, ColumnFlags{BIN}, 10, 46).debug(),
        "MySqlTypeInfo { type: Blob, flags: ColumnFlags(BINARY), max_size: Some(10), charset: Some(46) }");
}

// Integers follow size and sign, so BOOLEAN is still "i8". Bit rounds its width up to the next
// integer: 8 gives "u8", 9 gives "u16", 17 gives "u32" and 33 gives "u64". An unknown width takes
// "u64", which can hold any of them. Year and Bit have a host type only with the UNSIGNED flag.
TEST(TypeCheckingTest, HostTypeAndFeatureGateForTypicalColumns) {
    struct Row {
        MySqlTypeInfo info;
        // Empty when no host type fits the column under the default features.
        std::optional<std::string_view> host;
        // Names the feature that the column's type belongs to. It is independent of `host`: JSON
        // columns have both, NewDecimal has only the gate, and Decimal has neither.
        std::optional<std::string_view> gate;
    };
    const Row rows[] = {
        {column(ColumnType::Tiny, NN, 4), "i8", {}},
        {column(ColumnType::Short, 0), "i16", {}},
        {column(ColumnType::Long, NN), "i32", {}},
        {column(ColumnType::LongLong, 0), "i64", {}},
        {column(ColumnType::Tiny, UN), "u8", {}},
        {column(ColumnType::Short, UN), "u16", {}},
        {column(ColumnType::Long, UN | NN), "u32", {}},
        {column(ColumnType::LongLong, UN), "u64", {}},
        {column(ColumnType::Tiny, NN, 1), "i8", {}},  // BOOLEAN
        // The narrowest integer that holds every value of the column.
        {column(ColumnType::Int24, 0), "i32", {}},
        {column(ColumnType::Int24, UN), "u32", {}},
        {column(ColumnType::Year, UN, 4), "u16", {}},
        {column(ColumnType::Bit, UN, 1), "u8", {}},
        {column(ColumnType::Bit, UN, 8), "u8", {}},
        {column(ColumnType::Bit, UN, 9), "u16", {}},
        {column(ColumnType::Bit, UN, 16), "u16", {}},
        {column(ColumnType::Bit, UN, 17), "u32", {}},
        {column(ColumnType::Bit, UN, 32), "u32", {}},
        {column(ColumnType::Bit, UN, 33), "u64", {}},
        {column(ColumnType::Bit, UN, 64), "u64", {}},
        {MySqlTypeInfo{ColumnType::Bit, ColumnFlags{UN}, std::nullopt}, "u64", {}},  // width unknown
        {column(ColumnType::Year, 0), {}, {}},
        {column(ColumnType::Bit, 0), {}, {}},
        {column(ColumnType::Float, 0), "f32", {}},
        {column(ColumnType::Double, NN), "f64", {}},
        {column(ColumnType::VarString, 0), "String", {}},
        {column(ColumnType::VarString, NN), "String", {}},
        {column(ColumnType::String, 0), "String", {}},
        {column(ColumnType::Blob, 0), "String", {}},
        {column(ColumnType::String, ColumnFlags::ENUM), "String", {}},
        {column(ColumnType::VarString, BIN | NN), "Vec<u8>", {}},
        {column(ColumnType::Blob, BIN | ColumnFlags::BLOB), "Vec<u8>", {}},
        {column(ColumnType::Blob, BIN), "Vec<u8>", {}},  // equals the bytes type info exactly
        // A nullable BINARY(n) column: bytes, although its type info equals
        // the JSON value's own.
        {column(ColumnType::String, BIN), "Vec<u8>", {}},
        // Text with a binary collation is text; only the binary character set
        // (63) makes bytes.
        {text_column(ColumnType::VarString, BIN | NN, 46), "String", {}},
        {text_column(ColumnType::VarChar, BIN, 46), "String", {}},
        {text_column(ColumnType::String, BIN | NN, 46), "String", {}},
        {text_column(ColumnType::String, BIN, 46), "String", {}},
        {text_column(ColumnType::Blob, BIN | ColumnFlags::BLOB, 46), "String", {}},
        {text_column(ColumnType::Blob, BIN, 83), "String", {}},                          // utf8mb3_bin
        {text_column(ColumnType::LongBlob, BIN | ColumnFlags::BLOB, 46), "String", {}},  // MariaDB's JSON
        {text_column(ColumnType::VarString, BIN | NN, 63), "Vec<u8>", {}},
        {text_column(ColumnType::Blob, BIN | ColumnFlags::BLOB, 63), "Vec<u8>", {}},
        {text_column(ColumnType::String, BIN, 63), "Vec<u8>", {}},
        {column(ColumnType::Json, BIN), "vorn::types::JsonValue", "json"},
        {column(ColumnType::Json, 0), "vorn::types::JsonValue", "json"},
        {column(ColumnType::NewDecimal, 0), {}, "bigdecimal"},
        {column(ColumnType::Decimal, 0), {}, {}},
        {column(ColumnType::Date, 0), {}, "time"},
        {column(ColumnType::Time, 0), {}, "time"},
        {column(ColumnType::Datetime, 0), {}, "time"},
        {column(ColumnType::Timestamp, NN), {}, "time"},
        {column(ColumnType::Null, 0), {}, {}},
        {column(ColumnType::Geometry, BIN), {}, {}},
        {column(ColumnType::Set, 0), {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.info.debug());
        // Parameters and results are looked up by separate functions but must agree, so one
        // expected value serves both.
        EXPECT_EQ(param_type_for_id(row.info), row.host);
        EXPECT_EQ(return_type_for_id(row.info), row.host);
        EXPECT_EQ(get_feature_gate(row.info), row.gate);
    }
}

// Feeds each registered type info back into the lookup. An entry that an earlier or looser match
// hides would come back with another entry's path.
TEST(TypeCheckingTest, EachHostTypeOfTheBuiltInsAndItsOwnFeatureResolvesToItself) {
    for (const HostType& host : host_types()) {
        // A feature of 0 marks a built-in type, which has to resolve under the default features as
        // well.
        if (host.feature == 0) EXPECT_EQ(param_type_for_id(host.type_info), host.path);
        // With its feature alone, it shadows no other feature's type.
        EXPECT_EQ(param_type_for_id(host.type_info, TypeFeatures{host.feature}), host.path);
        // A registered entry stands for a type and not for one particular column, so it must not
        // carry a width.
        EXPECT_FALSE(host.type_info.max_size.has_value());
    }
}

// Each feature adds its types; where two features give a column a type, the
// first in the order time, chrono, bigdecimal, rust_decimal wins, and without
// them the column keeps its feature gate.
TEST(TypeCheckingTest, OptionalFeaturesMapDateTimeAndDecimalColumns) {
    constexpr std::uint32_t T = TypeFeatures::TIME, C = TypeFeatures::CHRONO, B = TypeFeatures::BIGDECIMAL,
                            R = TypeFeatures::RUST_DECIMAL;
    struct Row {
        ColumnType type;
        // Raw bits, so that a row can combine features; they are wrapped in `TypeFeatures` at the
        // call.
        std::uint32_t features;
        std::optional<std::string_view> host;
    };
    // Features only help the columns they cover: NewDecimal finds nothing with the two date
    // features, and Datetime finds nothing with the decimal ones. Decimal and Geometry stay
    // without a host type even with ALL, while Long remains "i32".
    const Row rows[] = {
        {ColumnType::Date, T, "vorn::types::time::Date"},
        {ColumnType::Time, T, "vorn::types::time::Time"},
        {ColumnType::Datetime, T, "vorn::types::time::PrimitiveDateTime"},
        {ColumnType::Timestamp, T, "vorn::types::time::OffsetDateTime"},
        {ColumnType::Date, C, "vorn::types::chrono::NaiveDate"},
        {ColumnType::Time, C, "vorn::types::chrono::NaiveTime"},
        {ColumnType::Datetime, C, "vorn::types::chrono::NaiveDateTime"},
        {ColumnType::Timestamp, C, "vorn::types::chrono::DateTime<vorn::types::chrono::Utc>"},
        {ColumnType::Datetime, T | C, "vorn::types::time::PrimitiveDateTime"},
        {ColumnType::Timestamp, C | T | B | R, "vorn::types::time::OffsetDateTime"},
        {ColumnType::NewDecimal, B, "vorn::types::bigdecimal::BigDecimal"},
        {ColumnType::NewDecimal, R, "vorn::types::rust_decimal::Decimal"},
        {ColumnType::NewDecimal, B | R, "vorn::types::bigdecimal::BigDecimal"},
        {ColumnType::NewDecimal, T | C, {}},
        {ColumnType::Datetime, B | R | TypeFeatures::UUID | TypeFeatures::JSON, {}},
        {ColumnType::Decimal, TypeFeatures::ALL, {}},
        {ColumnType::Geometry, TypeFeatures::ALL, {}},
        {ColumnType::Long, TypeFeatures::ALL, "i32"},
    };
    for (const Row& row : rows) {
        // Every row gets the BINARY flag, which must not get in the way of the match or turn a
        // date or number column into bytes.
        const MySqlTypeInfo info = column(row.type, BIN);
        SCOPED_TRACE(info.debug() + fmt::format(" with features {:#x}", row.features));
        EXPECT_EQ(return_type_for_id(info, TypeFeatures{row.features}), row.host);
        EXPECT_EQ(param_type_for_id(info, TypeFeatures{row.features}), row.host);
    }
}

// The list has one entry for two columns. Index 0 gives its value, while 1, a real column without
// an entry, and 7, which is no column at all, both give an empty optional instead of reading past
// the end.
TEST(DescribeTest, NullabilityBeyondTheListIsUnknown) {
    MySqlColumn id{0, core::ext::UStr::make("id"), column(ColumnType::Long, NN), ColumnFlags{NN}};
    MySqlColumn name{1, core::ext::UStr::from_static("name"), column(ColumnType::VarString, 0), std::nullopt};
    MySqlDescribe d({id, name}, std::size_t{2}, {false});
    // Compares an optional with false, so an empty one fails here: "not nullable" and "unknown"
    // are different answers.
    EXPECT_EQ(d.nullable(0), false);
    EXPECT_EQ(d.nullable(1), std::nullopt);
    EXPECT_EQ(d.nullable(7), std::nullopt);
    EXPECT_EQ(d.parameter_count(), 2u);
    // A default description has no parameter count at all, which is not the same as a count of 0.
    EXPECT_EQ(MySqlDescribe().parameter_count(), std::nullopt);
    EXPECT_EQ(
        id.debug(),
        "MySqlColumn { ordinal: 0, name: id, type_info: MySqlTypeInfo { type: Long, flags: "
        "ColumnFlags(NOT_NULL), max_size: Some(11), charset: None }, flags: Some(ColumnFlags(NOT_NULL)) }");
    // The column was built without flags of its own, and they print as None even though its type
    // info carries a flag set.
    EXPECT_NE(name.debug().find("flags: None }"), std::string::npos);
}

TEST(UStrTest, StaticAndSharedTextCompareAndHashByCharacters) {
    using core::ext::UStr;
    UStr a = UStr::from_static("users");
    // Joined at run time so that the text lies in different memory from the literal. Equality with
    // `a` can then only come from comparing characters.
    UStr b = UStr::make(std::string("us") + "ers");
    UStr c = UStr::from_owned(std::string("users"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, c);
    EXPECT_FALSE(a.is_shared());
    EXPECT_TRUE(b.is_shared());
    // Equal values must hash alike whichever way they are stored, or a hash map filled with shared
    // names would miss a lookup by a static one.
    EXPECT_EQ(std::hash<UStr>{}(a), std::hash<UStr>{}(b));
    UStr copy = b;
    // Compares addresses, not characters, since equal text alone would not show that the copy
    // avoided duplicating it.
    EXPECT_EQ(copy.view().data(), b.view().data());  // a clone shares the text
    EXPECT_EQ(a.debug(), "users");
}

}  // namespace
}  // namespace vorn::mysql
