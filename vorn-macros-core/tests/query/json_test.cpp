#include "vorn-macros-core/src/query/json.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/src/query/data.hpp"
#include "vorn-macros-core/tests/query/json_reference.hpp"
#include "vorn-macros-core/tests/query/support.hpp"

namespace vorn::macros::query {
namespace {

using namespace test_support;
using namespace json_reference;

// Texts that stop the reader at every kind of place, and a few it reads:
// whatever it says, the reader query data had before says the same.
TEST(JsonReadTest, VerdictsAndMessagesAreTheOnesQueryDataHasAlwaysHad) {
    using namespace std::string_view_literals;
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const std::string too_deep = std::string(129, '[') + std::string(129, ']');
    const std::string too_deep_inside = "{\"a\":" + too_deep + "}";
    const std::string_view texts[] = {
        ""sv,
        " \n\t\r"sv,
        "{"sv,
        "{\"a\""sv,
        "{\"a\":"sv,
        "{\"a\":1"sv,
        "{\"a\":1,"sv,
        "{\"a\" 1}"sv,
        "{1:2}"sv,
        "{\"a\":1}}"sv,
        "[1,]"sv,
        "[1 2]"sv,
        "[]]"sv,
        "[\n1,\n2\n"sv,
        " \t\r\n [ ] \r\n"sv,
        "tru"sv,
        "nul"sv,
        "nulll"sv,
        "falsy"sv,
        "{\"a\":tru}"sv,
        "{\"a\": [1, 2, 3, x]}"sv,
        "/* c */ {}"sv,
        "{} x"sv,
        "{}\0trailing"sv,
        "-"sv,
        "-a"sv,
        "1."sv,
        "1.e5"sv,
        "1e"sv,
        "1e+"sv,
        "1E-x"sv,
        "01"sv,
        "-01"sv,
        "1e999"sv,
        "[-1e999]"sv,
        "1e-400"sv,
        "0.5"sv,
        "-0"sv,
        "-0.0"sv,
        "2.5E+3"sv,
        "18446744073709551615"sv,
        "18446744073709551616"sv,
        "-9223372036854775808"sv,
        "-9223372036854775809"sv,
        "\"unterminated"sv,
        "\"\\x\""sv,
        "\"\\u12\""sv,
        "\"\\u12g4\""sv,
        "\"\\uD800\""sv,
        "\"\\uD800\\u0041\""sv,
        "\"\\uD800x\""sv,
        "\"\\uDC00\""sv,
        "\"\\uD83D\\uDE00\""sv,
        "\"\\u00e9\\u0000\\/\\b\\f\\n\\r\\t\""sv,
        "\"a\nb\""sv,
        "\"\x01\""sv,
        "\"\x1f\""sv,
        "[\"\x7f\"]"sv,
        "\"\xff\""sv,
        "\"\xc3\""sv,
        "\"\xc3\x28\""sv,
        "\"\xe0\x80\x80\""sv,
        "\"\xed\xa0\x80\""sv,
        "\"\xf4\x90\x80\x80\""sv,
        "\"\xf0\x9f\x98\x80\""sv,
        "\"\xf0\x9f\x98\""sv,
        "\xef\xbb\xbf{}"sv,
        "\xef\xbb{}"sv,
        "\xef{}"sv,
        "\x01"sv,
        "{\"a\":1,\"a\":2}"sv,
        "{\"b\":{\"a\":1,\"a\":2}}"sv,
        "[{\"a\":1,\"a\":2}]"sv,
        "{\"a\":1,\n \"a\" :[x]}"sv,
        "{\"k\":\"v\", \"n\":[null,true,false,{}]}"sv,
        deep,
        too_deep,
        too_deep_inside,
    };
    for (std::string_view text : texts) {
        for (bool unique : {true, false}) {
            EXPECT_EQ(ours_read(text, 128, unique), reference_read(text, 128, unique))
                << "text: " << text << ", unique keys: " << unique;
        }
    }
    EXPECT_EQ(
        ours_read("{\"a\": [1, 2, 3, x]}", 128, true),
        "error: parse error at line 1, column 17: syntax error while parsing value - invalid literal; last "
        "read: '3, x'");
    EXPECT_EQ(ours_read("{\"a\":1,\n \"a\" :[x]}", 128, true), "error: duplicate field `a`");
    EXPECT_EQ(
        ours_read("\"\x01\"", 128, true),
        "error: parse error at line 1, column 2: syntax error while parsing value - invalid string: control "
        "character U+0001 (SOH) must be escaped to \\u0001; last read: '\"<U+0001>'");
    EXPECT_EQ(ours_read(too_deep, 128, true), "error: recursion limit exceeded");
    EXPECT_EQ(ours_read("1e999", 128, true), "error: number overflow parsing '1e999'");
}

// Strings in every form the writer meets: only `"`, `\` and control
// characters are escaped, everything else (DEL, non-ASCII, 4-byte UTF-8) is
// written as it is; text that is not UTF-8 is refused the way it was.
TEST(JsonWriteTest, EscapesAndRefusesAsBefore) {
    const std::string strings[] = {
        "",
        "plain",
        "q\"b\\s/",
        std::string("\0\x01\x1f\b\t\n\f\r\x7f", 9),
        "é ü ß",
        "\xf0\x9f\x98\x80",
        "\xff",
        "a\xc3",
        "\xc3\x28",
        "\xe0\x80\x80",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "ab\xf0\x9f\x98",
        "\x80x",
    };
    for (const std::string& s : strings) {
        json::Value doc = json::Value::object();
        doc.add("k", json::Value::of(s));
        for (int indent : {-1, 2}) EXPECT_EQ(ours_write(doc, indent), reference_write(doc, indent)) << s;
    }
    EXPECT_EQ(ours_write(json::Value::of(std::string("ab\xf0\x9f\x98")), 2),
              "error: [json.exception.type_error.316] incomplete UTF-8 string; last byte: 0x98");
    EXPECT_EQ(ours_write(json::Value::of(std::string("a\xe0\x80\x80")), 2),
              "error: [json.exception.type_error.316] invalid UTF-8 byte at index 2: 0x80");

    json::Value nested = json::Value::object();
    nested.add("empty list", json::Value::array());
    nested.add("empty map", json::Value::object());
    json::Value list = json::Value::array();
    list.elements.push_back(json::Value::of(std::uint64_t{18446744073709551615u}));
    list.elements.push_back(json::Value::null());
    list.elements.push_back(json::Value::of(true));
    list.elements.push_back(nested);
    nested.add("list", list);
    for (int indent : {-1, 2, 4}) EXPECT_EQ(ours_write(nested, indent), reference_write(nested, indent));
}

// A stored file's bytes for a description with awkward names: what `cargo
// vorn` and older versions wrote and compare against.
TEST(JsonWriteTest, QueryDataFileBytesAreUnchanged) {
    MySqlColumn awkward{0, core::ext::UStr::make("a \"b\" \\c\x01\x1f\b\t\n\f\r\x7f/ é 😀"),
                        MySqlTypeInfo::from_column(ColumnType::VarString, ColumnFlags{0x4000}, 400, 45),
                        std::nullopt};
    MySqlColumn number{
        1, core::ext::UStr::make("n"),
        MySqlTypeInfo::from_column(ColumnType::LongLong, ColumnFlags{ColumnFlags::UNSIGNED}, 20),
        std::nullopt};
    const std::string sql = "SELECT '😀\t\\' AS \"x\"";
    QueryData data = QueryData::from_describe(
        sql, MySqlDescribe({awkward, number},
                           std::vector<MySqlTypeInfo>{MySqlTypeInfo::unsigned_int(ColumnType::Long)},
                           {std::nullopt, false}));
    const std::string expected = R"({
  "db_name": "MySQL",
  "query": "SELECT '😀\t\\' AS \"x\"",
  "describe": {
    "columns": [
      {
        "ordinal": 0,
        "name": "a \"b\" \\c\u0001\u001f\b\t\n\f\r)"
                                 "\x7f"
                                 R"(/ é 😀",
        "type_info": {
          "type": "VarString",
          "flags": "0x4000",
          "max_size": 400,
          "charset": 45
        }
      },
      {
        "ordinal": 1,
        "name": "n",
        "type_info": {
          "type": "LongLong",
          "flags": "UNSIGNED",
          "max_size": 20
        }
      }
    ],
    "parameters": {
      "Left": [
        {
          "type": "Long",
          "flags": "UNSIGNED | BINARY",
          "max_size": null
        }
      ]
    },
    "nullable": [
      null,
      false
    ]
  },
  "hash": ")" + hash_string(sql) +
                                 R"("
})";
    auto text = data.to_json_text();
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, expected);

    json::Value doc = json::Value::object();
    doc.add("db_name", json::Value::of(std::string("MySQL")));
    doc.add("query", json::Value::of(sql));
    doc.add("describe", describe_to_json(data.describe));
    doc.add("hash", json::Value::of(data.hash));
    EXPECT_EQ("text: " + *text, reference_write(doc, 2));

    // Read back, by either reader, to the same file.
    auto back = DynQueryData::from_json_text(*text);
    ASSERT_TRUE(back.has_value()) << back.error();
    auto typed = QueryData::from_dyn_data(*back);
    ASSERT_TRUE(typed.has_value()) << typed.error();
    EXPECT_EQ(*typed->to_json_text(), expected);
    auto general = QueryData::from_dyn_data(*DynQueryData::from_any_json_text(*text));
    ASSERT_TRUE(general.has_value()) << general.error();
    EXPECT_EQ(*general->to_json_text(), expected);
}

}  // namespace
}  // namespace vorn::macros::query
