/*
 * Checks that two ways of reading query data agree. Documents made by to_json_text go through
 * read_written_layout directly, and both those and hand-written ones also go through
 * DynQueryData::from_any_json_text, which serves as the reference. Each result is reduced by
 * outcome to one string, so that data and error messages are compared in the same way. The second
 * test enters through from_json_text, the call that has to give the same answer whatever the
 * layout.
 */
#include "vorn-macros-core/src/query/data_reader.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/tests/query/support.hpp"

namespace vorn::macros::query {
namespace {

using namespace test_support;

// What reading a document gives, as text: the error, or the typed data
// written back (or the typing error).
std::string outcome(const Result<DynQueryData, std::string>& read) {
    // The prefix records the stage that failed, so two readers that refuse a document at different
    // stages do not compare equal even if the message is the same.
    if (!read) return "read error: " + read.error();
    auto typed = QueryData::from_dyn_data(*read);
    if (!typed) return "typing error: " + typed.error();
    // Writing the typed data back drops the spacing, escapes and unknown members of the input, so
    // differently spelled documents with the same data give the same text.
    return *typed->to_json_text();
}

// A document as written, with `describe` replaced.
std::string with_describe(std::string_view describe) {
    // The hash belongs to the query "q" used below. The describe argument is pasted in unescaped
    // and unchecked, which lets the rows pass malformed JSON through here.
    const std::string hash = hash_string("q");
    return R"({"db_name": "MySQL", "query": "q", "hash": ")" + hash + R"(", "describe": )" +
           std::string(describe) + "}";
}

TEST(DirectQueryDataReaderTest, TakesWrittenDocumentsAndReadsThemAsTheGeneralReaderDoes) {
    // The name holds a non-ASCII letter, quotes and a backslash, so its written form needs escapes
    // that the direct reader must undo. As a string type it also carries a character set, 46.
    MySqlColumn text{
        0, core::ext::UStr::make("naïve \"name\"\\"),
        MySqlTypeInfo::from_column(ColumnType::VarString, ColumnFlags{ColumnFlags::BINARY}, 40, 46),
        std::nullopt};
    // Bit 0x4000 has no flag name, and this column has no character set, so the two columns differ
    // in which type_info members are written.
    MySqlColumn number{7, core::ext::UStr::make("n"),
                       MySqlTypeInfo::from_column(ColumnType::LongLong, ColumnFlags{0x4000}, 20),
                       std::nullopt};
    MySqlTypeInfo parameter = MySqlTypeInfo::unsigned_int(ColumnType::Long);
    // Between them the documents cover control characters and quotes in the SQL, a null next to a
    // false in the nullable list, a list of two parameters, unknown parameters and empty lists.
    const QueryData written[] = {
        QueryData::from_describe(std::string(kUsersSql), users_describe()),
        QueryData::from_describe("SELECT\n\t'a/b' -- \"x\"\r\n",
                                 MySqlDescribe({text, number}, std::nullopt, {std::nullopt, false})),
        QueryData::from_describe("INSERT INTO t VALUES (?)",
                                 MySqlDescribe({}, std::vector<MySqlTypeInfo>{parameter, parameter}, {})),
        QueryData::from_describe("DELETE FROM t", MySqlDescribe({}, std::nullopt, {})),
    };
    for (const QueryData& data : written) {
        const std::string document = *data.to_json_text();
        auto direct = read_written_layout(document);
        // Asserted on its own because the text comparison through the general reader would still
        // pass if the direct reader declined the document.
        ASSERT_TRUE(direct.has_value()) << document;
        // The direct reader fills in the typed description at once instead of leaving JSON to be
        // typed later.
        EXPECT_TRUE(std::holds_alternative<MySqlDescribe>(direct->describe));
        EXPECT_EQ(outcome(*direct), document);
        EXPECT_EQ(outcome(DynQueryData::from_any_json_text(document)), document);
    }
}

// Documents off the written layout go to the general reader: the same data,
// or the same message, whichever way it is read.
TEST(DirectQueryDataReaderTest, LeavesEverythingElseToTheGeneralReader) {
    const std::string hash = hash_string("q");
    const std::string column = R"({"ordinal": 0, "name": "a", "type_info": {"type": "Long", "flags": ""}})";
    const std::string documents[] = {
        // Read the same by both.
        with_describe(R"({"columns": [], "nullable": [], "extra": 1})"),
        with_describe(R"({"columns": [], "nullable": [true], "nullable": [false, false]})"),
        with_describe(R"({"columns": [)" + column + R"(], "nullable": [null], "parameters": null})"),
        R"({"db_name": "MySQL", "query": "\u0071", "hash": ")" + hash +
            R"(", "describe": {"columns": [], "nullable": []}})",
        R"({"db_name": "MySQL", "query": "q", "hash": "h", "describe": {"columns": [], "nullable": []}, "x": 0})",
        "\xEF\xBB\xBF" + with_describe(R"({"columns": [], "nullable": []})"),
        with_describe(R"({"columns": [{"ordinal": 18446744073709551615, "name": "a",
            "type_info": {"type": "Long", "flags": ""}}], "nullable": []})"),
        with_describe(R"({"columns": [{"ordinal": 0, "name": "a",
            "type_info": {"type": "Blob", "flags": "BINARY", "max_size": null, "charset": 63, "charset": 8}}],
            "nullable": []})"),
        R"({"db_name": "Other", "query": "q", "hash": "h", "describe": {"columns": [], "nullable": []}})",
        // Refused by both, with the same message.
        with_describe(R"({"columns": [{"ordinal": -0, "name": "a",
            "type_info": {"type": "Long", "flags": ""}}], "nullable": []})"),
        with_describe(R"({"columns": [{"ordinal": 01, "name": "a",
            "type_info": {"type": "Long", "flags": ""}}], "nullable": []})"),
        with_describe(R"({"columns": [{"ordinal": 1e2, "name": "a",
            "type_info": {"type": "Long", "flags": ""}}], "nullable": []})"),
        with_describe(R"({"columns": [{"ordinal": 0, "name": "a",
            "type_info": {"type": "Long", "flags": "", "max_size": 4294967296}}], "nullable": []})"),
        with_describe(R"({"columns": [{"ordinal": 0, "name": "a",
            "type_info": {"type": "Long", "flags": "", "charset": 65536}}], "nullable": []})"),
        with_describe(R"({"columns": [], "nullable": [], "parameters": {"Left": [], "Right": 1}})"),
        with_describe(R"({"columns": [], "nullable": [], "parameters": {"Right": 1, "Right": 2}})"),
        with_describe(R"({"columns": [], "nullable": [], "parameters": {}})"),
        with_describe(R"({"columns": [], "nullable": [tru]})"),
        with_describe(R"({"columns": [], "nullable": [],})"),
        with_describe(R"({"columns": [], "nullable": []} )") + " x",
        R"({"db_name": "MySQL", "query": "q", "query": "q", "hash": "h", "describe": {}})",
        R"({"db_name": "MySQL", "query": "a)"
        "\x01"
        R"(", "hash": "h", "describe": {}})",
        R"({"db_name": "MySQL", "query": "\x", "hash": "h", "describe": {}})",
        R"({"db_name": "MySQL", "query": ")"
        "\xC3\x28"
        R"(", "hash": "h", "describe": {}})",
        R"({"db_name": "", "query": "q", "hash": "h", "describe": {"columns": [], "nullable": []}})",
        R"({"db_name": "MySQL", "query": "q", "hash": "", "describe": {"columns": [], "nullable": []}})",
        R"({"db_name": "MySQL", "query": "q", "hash": "h", "describe": {"columns": [], "nullable": []})",
    };
    for (const std::string& document : documents) {
        // Only agreement is asserted, not which group a row belongs to; data_test.cpp fixes the
        // wording of several of these messages.
        EXPECT_EQ(outcome(DynQueryData::from_json_text(document)),
                  outcome(DynQueryData::from_any_json_text(document)))
            << document;
    }
}

}  // namespace
}  // namespace vorn::macros::query
