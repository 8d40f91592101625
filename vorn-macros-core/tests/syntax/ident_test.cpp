/*
 * Checks the rules for identifiers in layers: which spellings have a valid shape, which words are
 * keywords, how a name is turned into an identifier that prints as legal Rust, and what the parser
 * accepts from lexed input. The later layers rest on the earlier ones, since a keyword must be
 * written raw to serve as a name and a few words cannot be raw at all.
 */
#include "vorn-macros-core/src/syntax/ident.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"

namespace vorn::macros::syntax {
namespace {

TEST(Ident, AcceptsUnicodeIdentifiersByXidRules) {
    for (const char* name : {"a", "_a", "a1", "ξεν", "café", "日本", "_0", "ǅ"})
        EXPECT_TRUE(is_ident_shape(name)) << name;
    // A lone underscore is refused although `_a` and `_0` pass, and the byte 0xff can never occur
    // in valid UTF-8.
    for (const char* name : {"", "_", "1a", "a-b", "a b", "€", "a\xff", "\xcc\x81x"})
        EXPECT_FALSE(is_ident_shape(name)) << name;
}

TEST(Ident, KnowsKeywordsAndRawIdentifierLimits) {
    for (const char* kw : {"fn", "as", "self", "Self", "async", "await", "dyn", "try", "_", "true", "yield"})
        EXPECT_TRUE(is_keyword(kw)) << kw;
    // The test is case-sensitive and takes the text as spelled, so `Fn` and the prefixed `r#type`
    // are not keywords.
    for (const char* name : {"union", "macro_rules", "r#type", "static_", "Fn"})
        EXPECT_FALSE(is_keyword(name)) << name;
    EXPECT_TRUE(can_be_raw("type"));
    for (const char* name : {"crate", "self", "super", "Self", "_"}) EXPECT_FALSE(can_be_raw(name)) << name;
}

TEST(Ident, MakesIdentifiersThatPrintUsably) {
    struct Case {
        const char* name;
        const char* printed;
    } cases[] = {
        {"user_id", "user_id"}, {"type", "r#type"}, {"r#match", "r#match"},
        {"self", "self"},       {"Self", "Self"},   {"crate", "crate"},
    };
    // A keyword gains the raw prefix, an existing prefix is not doubled, and words that cannot be
    // raw stay bare: `type` prints as `r#type`, `self` as `self`.
    for (const auto& c : cases) EXPECT_EQ(to_string(make_ident(c.name, Span{3})), c.printed) << c.name;
    // The plain variant adds no prefix, even for a keyword.
    EXPECT_EQ(to_string(make_plain_ident("type", Span{3})), "type");
}

TEST(Ident, ParsesIdentifiersButNotKeywordsUnlessRaw) {
    struct Case {
        const char* text;
        const char* error;  // null when it parses
    } cases[] = {
        {"name", nullptr},
        {"r#type", nullptr},
        {"union", nullptr},
        {"fn", "expected identifier, found keyword `fn`"},
        {"_", "expected identifier, found keyword `_`"},
        {"1", "expected identifier"},
        {"", "unexpected end of input, expected identifier"},
    };
    for (const auto& c : cases) {
        auto tokens = lex(c.text, Span{4});
        // Even the failing cases must lex, the empty text included, so the error under test comes
        // from the parser.
        ASSERT_TRUE(tokens.has_value());
        ParseStream input(*tokens);
        auto ident = input.parse_ident();
        if (c.error) {
            ASSERT_FALSE(ident.has_value()) << c.text;
            EXPECT_EQ(ident.error().message(), c.error) << c.text;
        } else {
            ASSERT_TRUE(ident.has_value()) << c.text << ": " << ident.error().message();
            EXPECT_EQ(to_string(*ident), c.text);
        }
    }
}

}  // namespace
}  // namespace vorn::macros::syntax
