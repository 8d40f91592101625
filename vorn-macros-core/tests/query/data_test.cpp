/*
 * Fixes the stored form of query data: the hash and file name derived from the SQL text, the JSON
 * layout, and the messages for documents that cannot be used. Reading has two stages, and the
 * tests keep them apart: DynQueryData::from_json_text reports problems with the JSON and the
 * top-level members, and QueryData::from_dyn_data reports those inside `describe` and checks the
 * names. Some tests call describe_from_json and describe_to_json directly to work on the
 * description alone. Expected texts are mostly compared whole, so a change of member order,
 * spacing or wording fails here.
 */
#include "vorn-macros-core/src/query/data.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/tests/query/support.hpp"

namespace vorn::macros::query {
namespace {

using namespace test_support;

TEST(HashStringTest, IsLowercaseSha256HexOfTheExactText) {
    EXPECT_EQ(hash_string(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_string("SELECT 1"), "e004ebd5b5532a4b85984a62f8ad48a81aa3460c1ca07701f386135d72cdecf5");
    // Two spaces instead of one give another hash: the SQL is hashed as it stands, with no
    // whitespace folding.
    EXPECT_EQ(hash_string("SELECT  1"), "a3cf8c9ac0301433082c6dca3df72df4005dcd9d64c17b87d63cc5163a7f5226");
    // The published test messages: the padding in one block, in a second
    // block of its own (56 bytes), and after many blocks.
    EXPECT_EQ(hash_string("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A 64-byte block must also hold one marker byte and the 8-byte length: 56 + 1 + 8 = 65, one
    // too many, so the length moves to the second block.
    EXPECT_EQ(hash_string("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000000 bytes are exactly 15625 blocks of 64, so no message bytes are left over and the
    // final block is padding alone.
    EXPECT_EQ(hash_string(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // The name is built from the same hash as above, so it depends on the SQL text alone, and
    // changing the hash or the affixes would give existing queries new file names.
    EXPECT_EQ(data_file_name("SELECT 1"),
              "query-e004ebd5b5532a4b85984a62f8ad48a81aa3460c1ca07701f386135d72cdecf5.json");
}

TEST(QueryDataTest, WritesThePrettyLayoutMemberByMember) {
    QueryData data = QueryData::from_describe(std::string(kUsersSql), users_describe());
    auto text = data.to_json_text();
    ASSERT_TRUE(text.has_value());
    // Compared as a whole string, so indentation and member order count as part of the format.
    EXPECT_EQ(*text, kUsersDocument);
}

TEST(QueryDataTest, EmptyListsAndUnknownParametersUseCompactForms) {
    // std::nullopt stands for parameters that are not known and is written as null, which keeps it
    // apart from a known count of zero.
    QueryData data = QueryData::from_describe("DELETE FROM t", MySqlDescribe({}, std::nullopt, {}));
    // Empty lists stay on one line as `[]` even in the indented layout, and `hash` comes after
    // `describe`. The expected text is split around the hash so that it is computed from the same
    // SQL.
    EXPECT_EQ(*data.to_json_text(), R"({
  "db_name": "MySQL",
  "query": "DELETE FROM t",
  "describe": {
    "columns": [],
    "parameters": null,
    "nullable": []
  },
  "hash": ")" + hash_string("DELETE FROM t") +
                                        R"("
})");
}

TEST(QueryDataTest, ReadingBackGivesTheSameDescriptionWithoutColumnFlags) {
    auto dyn = DynQueryData::from_json_text(kUsersDocument);
    ASSERT_TRUE(dyn.has_value()) << dyn.error();
    EXPECT_EQ(dyn->db_name, "MySQL");
    EXPECT_EQ(dyn->query, kUsersSql);
    auto data = QueryData::from_dyn_data(*dyn);
    ASSERT_TRUE(data.has_value()) << data.error();
    const auto& columns = data->describe.columns();
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].name, "id");
    // The value 0x1003 has three bits set, and all of them must come back from the flag names in
    // the text.
    EXPECT_EQ(columns[0].type_info.flags.bits, 0x1003);
    EXPECT_EQ(columns[0].type_info.max_size, 11u);
    // These are the column's own flags, separate from type_info.flags. They are not part of the
    // document, so after reading they are absent rather than zero.
    EXPECT_FALSE(columns[0].flags.has_value());
    EXPECT_EQ(columns[1].type_info.flags.bits, 0x4000);  // the unnamed bit survives
    EXPECT_EQ(data->describe.parameter_count(), 1u);
    // nullable() gives an optional, so comparing with false also proves that the value is known:
    // an empty optional would not equal false.
    EXPECT_EQ(data->describe.nullable(0), false);
    EXPECT_EQ(data->describe.nullable(1), true);
    // Writing the data again gives the same bytes, so nothing that the document stores is lost by
    // reading and typing it.
    EXPECT_EQ(*data->to_json_text(), kUsersDocument);
}

TEST(QueryDataTest, ReadsParameterFormsAndLenientMembers) {
    // The result of json::read is dereferenced at once, so texts given to this helper must be
    // well-formed JSON; only the typing of the description is under test.
    auto describe = [](std::string_view text) { return describe_from_json(*json::read(text)); };

    // `Left` carries the parameter types one by one. The members `extra` and `unknown` show that
    // unknown names are skipped both in the description and in a type.
    auto listed = describe(R"({"columns": [], "nullable": [], "extra": 1,
        "parameters": {"Left": [{"type": "LongLong", "flags": "UNSIGNED", "unknown": true}]}})");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    const auto& list = std::get<std::vector<MySqlTypeInfo>>(*listed->parameters());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, ColumnType::LongLong);
    EXPECT_EQ(list[0].flags.bits, ColumnFlags::UNSIGNED);
    EXPECT_FALSE(list[0].max_size.has_value());

    // `Right` carries only the number of parameters, held as a std::size_t in the same variant as
    // the list.
    auto counted = describe(R"({"columns": [], "nullable": [], "parameters": {"Right": 2}})");
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(std::get<std::size_t>(*counted->parameters()), 2u);

    // A missing `parameters` reads as unknown instead of being an error, and a null entry in
    // `nullable` becomes an empty optional. The list has one entry for zero columns, so reading
    // does not require the lengths to match.
    auto missing = describe(R"({"columns": [], "nullable": [null]})");
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->parameters().has_value());
    EXPECT_EQ(missing->nullable(0), std::nullopt);

    // Inside `describe` a repeated member keeps its last value.
    auto repeated = describe(R"({"columns": [], "nullable": [true], "nullable": [false, false]})");
    // The size tells which list won: the first has one entry, the last has two. At the top level a
    // repeated member is refused instead, as ReadErrorsNameTheProblem shows.
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(repeated->nullable_list().size(), 2u);
}

// A string column's character set is written after its maximum size and read
// back; data without it (older files, other types) reads as before.
TEST(QueryDataTest, CharsetIsAnOptionalMemberOfStringColumns) {
    MySqlColumn text{
        0, core::ext::UStr::make("t"),
        MySqlTypeInfo::from_column(ColumnType::VarString, ColumnFlags{ColumnFlags::BINARY}, 40, 46),
        ColumnFlags{ColumnFlags::BINARY}};
    // A character set of 63 is passed in, but from_column does not keep it for Long, which is why
    // the next check finds none and no `charset` is written.
    MySqlColumn number{1, core::ext::UStr::make("n"),
                       MySqlTypeInfo::from_column(ColumnType::Long, ColumnFlags{}, 11, 63), ColumnFlags{}};
    EXPECT_FALSE(number.type_info.charset.has_value());
    const auto written = describe_to_json(MySqlDescribe({text, number}, std::size_t{0}, {true, true}));
    const auto& columns = written.find("columns")->elements;
    EXPECT_EQ(*json::write(*columns[0].find("type_info")),
              R"({"type":"VarString","flags":"BINARY","max_size":40,"charset":46})");
    EXPECT_EQ(*json::write(*columns[1].find("type_info")), R"({"type":"Long","flags":"","max_size":11})");

    // Goes through text and not just the JSON value, so the number must survive both the writer
    // and the parser.
    auto read = describe_from_json(*json::read(*json::write(written)));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->columns()[0].type_info.charset, 46);
    EXPECT_EQ(read->columns()[0].type_info.name(), "VARCHAR");
    EXPECT_FALSE(read->columns()[1].type_info.charset.has_value());

    // Wraps a type_info in the smallest description that can be read, so that the rows below
    // differ in the type alone.
    auto column = [](std::string_view type_info) {
        return describe_from_json(*json::read(R"({"columns": [{"ordinal": 0, "name": "a", "type_info": )" +
                                              std::string(type_info) + R"(}], "nullable": []})"));
    };
    auto older = column(R"({"type": "VarString", "flags": "BINARY", "max_size": 40})");
    ASSERT_TRUE(older.has_value());
    EXPECT_FALSE(older->columns()[0].type_info.charset.has_value());
    // The type and the BINARY flag are those of the column above that was named VARCHAR; only the
    // character set is missing, so the name depends on it.
    EXPECT_EQ(older->columns()[0].type_info.name(), "VARBINARY");
    // An explicit null counts the same as leaving the member out.
    auto null = column(R"({"type": "Blob", "flags": "BINARY", "charset": null})");
    ASSERT_TRUE(null.has_value());
    EXPECT_FALSE(null->columns()[0].type_info.charset.has_value());
    // 65536 is one more than a u16 holds. It must be refused, because narrowing it to 16 bits
    // would silently give 0.
    auto too_big = column(R"({"type": "Blob", "flags": "BINARY", "charset": 65536})");
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error(), "invalid value: integer `65536`, expected u16");
}

TEST(QueryDataTest, ReadErrorsNameTheProblem) {
    const std::string hash = hash_string("q");
    // Supplies valid top-level members around the given description, so a failure in the second
    // table can come only from `describe`.
    auto doc = [&](std::string_view describe) {
        return R"({"db_name": "MySQL", "query": "q", "hash": ")" + hash + R"(", "describe": )" +
               std::string(describe) + "}";
    };
    struct Row {
        std::string text;
        std::string error;
    };
    // Most rows have an empty `describe`, which would itself be refused when typed. The messages
    // still name the top-level problem, because that stage does not look for the members a
    // description needs.
    const Row top_level[] = {
        {R"({"db_name": "MySQL", "query": "q", "describe": {}})", "missing field `hash`"},
        {R"({"db_name": "MySQL", "hash": "h", "describe": {}})", "missing field `query`"},
        {R"({"db_name": "MySQL", "query": "q", "hash": "h"})", "missing field `describe`"},
        {R"({"query": "q", "hash": "h", "describe": {}})", "missing field `db_name`"},
        {R"({"db_name": "MySQL", "query": "q", "query": "q", "hash": "h", "describe": {}})",
         "duplicate field `query`"},
        {R"({"db_name": 5, "query": "q", "hash": "h", "describe": {}})",
         "invalid type: integer `5`, expected a string"},
        {R"([1, 2])", "invalid type: sequence, expected struct DynQueryData"},
    };
    for (const Row& row : top_level) {
        auto r = DynQueryData::from_json_text(row.text);
        ASSERT_FALSE(r.has_value()) << row.text;
        EXPECT_EQ(r.error(), row.error);
    }
    // The JSON reader's own text for malformed JSON.
    auto broken = DynQueryData::from_json_text(R"({"db_name": "MySQL",)");
    // The text ends after the comma, so the parser fails. Its message must keep the position but
    // not the bracketed exception identifier that nlohmann/json puts in front.
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find("parse error at line 1"), std::string::npos) << broken.error();
    EXPECT_EQ(broken.error().find("[json.exception"), std::string::npos) << broken.error();

    // Type names are case-sensitive, so `long` is unknown although `Long` exists. In "NOT_NULL ||"
    // nothing stands between the separators, which is reported as an empty flag and not as an
    // unknown one. A `parameters` object with a wrong name and one with two members have separate
    // messages, and 4294967296 is 2^32, one more than a u32 holds.
    const Row describes[] = {
        {R"({"nullable": []})", "missing field `columns`"},
        {R"({"columns": []})", "missing field `nullable`"},
        {R"({"columns": {}, "nullable": []})", "invalid type: map, expected a sequence"},
        {R"({"columns": [{"name": "a", "type_info": {"type": "Long", "flags": ""}}], "nullable": []})",
         "missing field `ordinal`"},
        {R"({"columns": [{"ordinal": -1, "name": "a", "type_info": {"type": "Long", "flags": ""}}], "nullable": []})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"columns": [{"ordinal": 0, "name": "a", "type_info": {"type": "long", "flags": ""}}], "nullable": []})",
         "unknown variant `long`, expected one of `Decimal`, `Tiny`, `Short`, `Long`, `Float`, `Double`, `Null`, `Timestamp`, `LongLong`, `Int24`, `Date`, `Time`, `Datetime`, `Year`, `VarChar`, `Bit`, `Json`, `NewDecimal`, `Enum`, `Set`, `TinyBlob`, `MediumBlob`, `LongBlob`, `Blob`, `VarString`, `String`, `Geometry`"},
        {R"({"columns": [{"ordinal": 0, "name": "a", "type_info": {"type": "Long"}}], "nullable": []})",
         "missing field `flags`"},
        {R"({"columns": [{"ordinal": 0, "name": "a", "type_info": {"type": "Long", "flags": "NOT_NULL ||"}}],
             "nullable": []})",
         "encountered empty flag"},
        {R"({"columns": [{"ordinal": 0, "name": "a", "type_info": {"type": "Long", "flags": "SIGNED"}}],
             "nullable": []})",
         "unrecognized named flag `SIGNED`"},
        {R"({"columns": [{"ordinal": 0, "name": "a",
             "type_info": {"type": "Long", "flags": "", "max_size": 4294967296}}], "nullable": []})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"columns": [], "nullable": ["yes"]})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"columns": [], "nullable": [], "parameters": {"Middle": 1}})",
         "unknown variant `Middle`, expected `Left` or `Right`"},
        {R"({"columns": [], "nullable": [], "parameters": {"Left": [], "Right": 1}})",
         "expected an object with exactly one member `Left` or `Right`"},
        {R"({"columns": [], "nullable": [], "parameters": {"Right": 1.5}})",
         "invalid type: floating point `1.5`, expected usize"},
    };
    for (const Row& row : describes) {
        auto dyn = DynQueryData::from_json_text(doc(row.text));
        ASSERT_TRUE(dyn.has_value()) << row.text << ": " << dyn.error();  // describe is raw JSON until typed
        // The same document that was just read without complaint must fail here, which fixes the
        // stage that reports each error as well as its wording.
        auto typed = QueryData::from_dyn_data(*dyn);
        ASSERT_FALSE(typed.has_value()) << row.text;
        EXPECT_EQ(typed.error(), row.error);
    }
}

TEST(QueryDataTest, TypingChecksTheDatabaseNameAndRefusesEmptyNames) {
    struct Row {
        std::string db_name;
        std::string hash;
        std::string error;
    };
    // An empty name also differs from "MySQL", so the emptiness check has to come before the
    // comparison for the second row to get its own message.
    const Row rows[] = {
        {"PostgreSQL", "h", "expected query data for MySQL, got data for PostgreSQL"},
        {"", "h", "query data has an empty `db_name`; delete the file and prepare the query again"},
        {"MySQL", "", "query data has an empty `hash`; delete the file and prepare the query again"},
    };
    for (const Row& row : rows) {
        // The value is built directly instead of being read from text, so the checks in
        // from_dyn_data are exercised on their own. The description is valid, which leaves the two
        // names as the only cause of failure.
        DynQueryData dyn{row.db_name, "q", *json::read(R"({"columns": [], "nullable": []})"), row.hash};
        auto typed = QueryData::from_dyn_data(dyn);
        ASSERT_FALSE(typed.has_value());
        EXPECT_EQ(typed.error(), row.error);
    }
}

}  // namespace
}  // namespace vorn::macros::query
