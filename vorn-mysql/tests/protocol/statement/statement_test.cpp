// Executing prepared statements: the COM_STMT_EXECUTE encoding, binary row
// framing (valid, truncated and malformed rows), and the statement cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn-mysql/src/connection/statement_cache.hpp"
#include "vorn-mysql/src/protocol/statement/execute.hpp"
#include "vorn-mysql/src/protocol/statement/row.hpp"

namespace vorn::mysql {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using protocol::ValueRange;
using protocol::text::ColumnType;

// Only the type is set and the rest stays at its defaults, so the expected binary framing rests on
// the type alone.
MySqlColumn column(ColumnType type) {
    MySqlColumn c;
    c.type_info.type = type;
    return c;
}

TEST(StatementExecute, EncodesIdFlagsIterationAndTheParameterBlock) {
    // The block is a NULL bitmap, the flag 1 for "types follow", the type pair 0x08, 0x00 and an
    // eight-byte value.
    ByteVec params{0x00, 0x01, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    ByteVec out;
    protocol::statement::Execute{0x01020304, params, 1}.encode(out);
    // After the command byte come the id, lowest byte first, one zero flags byte and the iteration
    // count 1 in four bytes. The parameter block follows unchanged.
    ByteVec expected{0x17, 0x04, 0x03, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), params.begin(), params.end());
    EXPECT_EQ(out, expected);
}

TEST(StatementExecute, TypesTheServerHasAreLeftOut) {
    // Nine parameters: a bitmap of two bytes, the flag, 18 bytes of types.
    ByteVec nine{0x00, 0x01, 0x01};
    for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {0x01, 0x80});
    // The bitmap 0x00, 0x01 marks the ninth parameter as NULL, so nine types are followed by only
    // eight value bytes.
    nine.insert(nine.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    struct Case {
        const char* name;
        ByteVec params;
        std::size_t count;
        ByteVec types;    // what parameter_types finds
        // Besides dropping the types, the flag byte turns from 1 to 0. Left at 1, it would make
        // the server read values as types.
        ByteVec without;  // the block with the types left out
    } cases[] = {
        {"one BIGINT",
         {0x00, 0x01, 0x08, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
         1,
         {0x08, 0x00},
         {0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"NULL and unsigned",
         {0x01, 0x01, 0x06, 0x00, 0x03, 0x80, 9},
         2,
         {0x06, 0x00, 0x03, 0x80},
         {0x01, 0x00, 9}},
        {"nine",
         nine,
         9,
         ByteVec(nine.begin() + 3, nine.begin() + 21),
         {0x00, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"no parameters", {}, 0, {}, {}},
        {"the flag 0", {0x00, 0x00, 0x08, 0x00}, 1, {}, {}},
        {"shorter than its types", {0x00, 0x01, 0x08}, 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The types start after the bitmap and the flag and take two bytes per parameter: for
        // nine, 2 + 1 = 3 up to 3 + 18 = 21. No parameters, a flag of 0 or a block too short all
        // give an empty result.
        auto types = protocol::statement::parameter_types(c.params, c.count);
        EXPECT_EQ(ByteVec(types.begin(), types.end()), c.types);
        // Without types there is nothing to leave out, so the encoding is checked only for the
        // first three cases.
        if (types.empty()) continue;
        ByteVec out;
        // The last field asks for the types to be left out.
        protocol::statement::Execute{7, c.params, c.count, true}.encode(out);
        ByteVec expected{0x17, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
        expected.insert(expected.end(), c.without.begin(), c.without.end());
        EXPECT_EQ(out, expected);
    }
}

TEST(BinaryRow, FramesEveryLayoutAndNull) {
    std::vector<MySqlColumn> columns{column(ColumnType::LongLong), column(ColumnType::VarString),
                                     column(ColumnType::Tiny),     column(ColumnType::Datetime),
                                     column(ColumnType::Double),   column(ColumnType::Blob)};
    // Header, bitmap (1 byte for 6 columns + 2 bits): column 2 (bit 4) is NULL.
    ByteVec row{0x00, 0x10};
    row.insert(row.end(), {1, 0, 0, 0, 0, 0, 0, 0});        // BIGINT 1 at 2
    // Offset 10 holds the length and the text starts at 11. The NULL column after it takes no
    // bytes, so the DATETIME length follows directly at 14.
    row.insert(row.end(), {3, 'a', 'b', 'c'});              // "abc" at 11
    // A DATETIME carries its own length, here 4 for a date without a time: 0xE8, 0x07 is 2024,
    // then month 12 and day 31.
    row.insert(row.end(), {4, 0xE8, 0x07, 12, 31});         // DATE part of a DATETIME at 15
    row.insert(row.end(), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});  // 1.0 at 19
    row.insert(row.end(), {0});                             // empty blob at 28
    auto values = protocol::statement::decode_binary_row_values(row, columns);
    ASSERT_TRUE(values) << values.error().display();
    std::vector<std::optional<ValueRange>> expected{ValueRange{2, 8},  ValueRange{11, 3}, std::nullopt,
                                                    ValueRange{15, 4}, ValueRange{19, 8}, ValueRange{28, 0}};
    // The empty blob starts at 28, which is also the row's size. A range of length 0 at the very
    // end is valid.
    EXPECT_EQ(*values, expected);
}

TEST(BinaryRow, MalformedRowsAreProtocolErrors) {
    // Two columns plus the two reserved bits fit one bitmap byte, so the INT is at offsets 2 to 5
    // and the string's length at 6.
    std::vector<MySqlColumn> two{column(ColumnType::Long), column(ColumnType::VarString)};
    struct Case {
        const char* what;
        ByteVec row;
        const char* message;
    };
    // A missing bitmap is reported as ending in column 0. 0xFF is no valid length prefix and
    // counts as a cut in column 1. Leftover bytes are an error here, whereas PrepareOk ignores
    // them.
    const Case cases[] = {
        {"empty", {}, "expected 1 bytes but only 0 remain"},
        {"wrong header", {0x01, 0x00, 1, 0, 0, 0, 0}, "binary row starts with 0x01"},
        {"no bitmap", {0x00}, "binary row ended inside column 0 of 2"},
        {"short INT", {0x00, 0x00, 1, 0}, "binary row ended inside column 0 of 2"},
        {"string past the end", {0x00, 0x00, 1, 0, 0, 0, 5, 'a'}, "binary row ended inside column 1 of 2"},
        {"bad length prefix", {0x00, 0x00, 1, 0, 0, 0, 0xFF}, "binary row ended inside column 1 of 2"},
        {"bytes after the last column", {0x00, 0x00, 1, 0, 0, 0, 0, 9}, "1 bytes after the last column"},
    };
    for (const auto& c : cases) {
        auto values = protocol::statement::decode_binary_row_values(c.row, two);
        ASSERT_FALSE(values) << c.what;
        EXPECT_NE(values.error().display().find(c.message), std::string::npos)
            << c.what << ": " << values.error().display();
    }
}

// insert returns the id of the statement that lost its place, or nothing if none did. The caller
// needs that id to close the statement on the server.
TEST(StatementCache, KeepsTheMostRecentlyUsedAndHandsBackWhatItPushesOut) {
    connection::StatementCache cache(2);
    auto statement = [](std::uint32_t id) { return connection::CachedStatement{id, {}}; };
    EXPECT_EQ(cache.insert("a", statement(1)), std::nullopt);
    EXPECT_EQ(cache.insert("b", statement(2)), std::nullopt);
    ASSERT_NE(cache.get("a"), nullptr);  // "a" is now the most recent
    // The cache is full with two entries. The lookup above made "b" the least recently used, so
    // "b" goes and its id 2 comes back.
    EXPECT_EQ(cache.insert("c", statement(3)), 2u);
    EXPECT_EQ(cache.get("b"), nullptr);
    EXPECT_EQ(cache.get("a")->id, 1u);
    EXPECT_EQ(cache.get("c")->id, 3u);
    // Prepared again under the same text: the older id goes.
    EXPECT_EQ(cache.insert("c", statement(4)), 3u);
    // Replacing an entry under its own key pushes nothing else out.
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.get("c")->id, 4u);

    connection::StatementCache none(0);
    // With capacity 0 the new statement is itself handed back at once and nothing is stored.
    EXPECT_EQ(none.insert("a", statement(7)), 7u);
    EXPECT_EQ(none.get("a"), nullptr);
}

}  // namespace
}  // namespace vorn::mysql
