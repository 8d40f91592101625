// The case conversion that `rename_all` applies to variant and field names.

#include <gtest/gtest.h>

#include <string>

#include "vorn-macros-core/src/derives/mod.hpp"

namespace vorn::macros::derives {
namespace {

struct Case {
    const char* name;
    const char* lower;
    const char* snake;
    const char* upper;
    const char* screaming;
    const char* kebab;
    const char* camel;
    const char* pascal;
};

// One row per name, one column per style. The rows document the word rules:
// separators, lower-to-upper changes, runs of capitals, digits, leading and
// doubled separators, and non-ASCII letters with full case mappings.
const Case cases[] = {
    // name            lowercase       snake_case          UPPERCASE       SCREAMING_SNAKE     kebab-case
    // camelCase        PascalCase
    {"InProgress", "inprogress", "in_progress", "INPROGRESS", "IN_PROGRESS", "in-progress", "inProgress",
     "InProgress"},
    {"user_id", "user_id", "user_id", "USER_ID", "USER_ID", "user-id", "userId", "UserId"},
    {"userId", "userid", "user_id", "USERID", "USER_ID", "user-id", "userId", "UserId"},
    {"USER_ID", "user_id", "user_id", "USER_ID", "USER_ID", "user-id", "userId", "UserId"},
    {"type", "type", "type", "TYPE", "TYPE", "type", "type", "Type"},
    {"A", "a", "a", "A", "A", "a", "a", "A"},
    // A run of capitals keeps together; its last capital starts the next word.
    {"HTTPServer", "httpserver", "http_server", "HTTPSERVER", "HTTP_SERVER", "http-server", "httpServer",
     "HttpServer"},
    {"ABc", "abc", "a_bc", "ABC", "A_BC", "a-bc", "aBc", "ABc"},
    {"XMLHttpRequest", "xmlhttprequest", "xml_http_request", "XMLHTTPREQUEST", "XML_HTTP_REQUEST",
     "xml-http-request", "xmlHttpRequest", "XmlHttpRequest"},
    // Digits join the word they stand in and keep the case state.
    {"Foo2Bar", "foo2bar", "foo2_bar", "FOO2BAR", "FOO2_BAR", "foo2-bar", "foo2Bar", "Foo2Bar"},
    {"HTTP2Server", "http2server", "http2_server", "HTTP2SERVER", "HTTP2_SERVER", "http2-server",
     "http2Server", "Http2Server"},
    {"item_1", "item_1", "item_1", "ITEM_1", "ITEM_1", "item-1", "item1", "Item1"},
    {"V2", "v2", "v2", "V2", "V2", "v2", "v2", "V2"},
    // Leading, trailing and doubled separators leave no empty words.
    {"_private", "_private", "private", "_PRIVATE", "PRIVATE", "private", "private", "Private"},
    {"a__b_", "a__b_", "a_b", "A__B_", "A_B", "a-b", "aB", "AB"},
    {"some-name here", "some-name here", "some_name_here", "SOME-NAME HERE", "SOME_NAME_HERE",
     "some-name-here", "someNameHere", "SomeNameHere"},
    // Full Unicode mappings: ß upper-cases to SS and title-cases to Ss; Σ and
    // É are ordinary cased letters.
    {"straße", "straße", "straße", "STRASSE", "STRASSE", "straße", "straße", "Straße"},
    {"ßeta", "ßeta", "ßeta", "SSETA", "SSETA", "ßeta", "ßeta", "Sseta"},
    {"ÉtatCivil", "étatcivil", "état_civil", "ÉTATCIVIL", "ÉTAT_CIVIL", "état-civil", "étatCivil",
     "ÉtatCivil"},
    {"ΣίσυφοςΜύθος", "σίσυφοςμύθος", "σίσυφος_μύθος", "ΣΊΣΥΦΟΣΜΎΘΟΣ", "ΣΊΣΥΦΟΣ_ΜΎΘΟΣ", "σίσυφος-μύθος",
     "σίσυφοςΜύθος", "ΣίσυφοςΜύθος"},
    // Uncased scripts pass through as one word.
    {"数据", "数据", "数据", "数据", "数据", "数据", "数据", "数据"},
    {"", "", "", "", "", "", "", ""},
};

TEST(RenameAll, ConvertsEveryStyleByTheWordRules) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rename_all(c.name, RenameStyle::Lower), c.lower);
        EXPECT_EQ(rename_all(c.name, RenameStyle::Snake), c.snake);
        EXPECT_EQ(rename_all(c.name, RenameStyle::Upper), c.upper);
        EXPECT_EQ(rename_all(c.name, RenameStyle::ScreamingSnake), c.screaming);
        EXPECT_EQ(rename_all(c.name, RenameStyle::Kebab), c.kebab);
        EXPECT_EQ(rename_all(c.name, RenameStyle::Camel), c.camel);
        EXPECT_EQ(rename_all(c.name, RenameStyle::Pascal), c.pascal);
    }
}

}  // namespace
}  // namespace vorn::macros::derives
