/*
 * Runs text through lex and compares the result with a flat description, with printed source or
 * with an exact error message. The describe helper turns a token tree into one line, going down
 * into groups, so a whole stream is checked with one string comparison; the doc comment cases use
 * to_string instead. In the case tables, each loop stops its test at the first input whose success
 * or failure is not the expected one, before the result is read. All lex calls pass the same span,
 * which tokens and errors are then expected to carry.
 */
#include "vorn-macros-core/src/syntax/lexer.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/src/syntax/print.hpp"

namespace vorn::macros::syntax {
namespace {

constexpr Span kSpan{7};

// Each token of a flat stream, kind and text ("ident:r#x", "punct:+J", "lit:1u8", "group(...)").
std::string describe(const TokenStream& tokens) {
    std::string out;
    for (const TokenTree& tree : tokens.trees) {
        // The recursive call for a group starts with its own empty text, so there is no space
        // after an opening delimiter.
        if (!out.empty()) out += ' ';
        if (const Ident* i = tree.ident())
            out += (i->raw ? "ident:r#" : "ident:") + i->name;
        else if (const Punct* p = tree.punct())
            out += std::string("punct:") + p->ch + (p->spacing == Spacing::Joint ? "J" : "");
        else if (const Literal* l = tree.literal())
            out += "lit:" + l->text;
        else if (const Group* g = tree.group()) {
            // Just the opening delimiter tells groups apart: the closing mark is `)` for all of
            // them, so `[b]` is described as `group[ident:b)`. A delimiter that is neither
            // parenthesis nor bracket prints as `{`.
            const char* open = g->delimiter == Delimiter::Parenthesis ? "("
                               : g->delimiter == Delimiter::Bracket   ? "["
                                                                      : "{";
            out += std::string("group") + open + describe(g->stream) + ")";
        }
    }
    return out;
}

TEST(Lexer, TokenizesEveryTokenKindLikeTheCompiler) {
    struct Case {
        const char* text;
        const char* tokens;
    } cases[] = {
        {"a _b ξ café _", "ident:a ident:_b ident:ξ ident:café ident:_"},
        {"cafe\u0301", "ident:caf\u00e9"},  // normalized to NFC
        {"r#type r#match", "ident:r#type ident:r#match"},
        {"a::b", "ident:a punct::J punct:: ident:b"},
        {"x += 1", "ident:x punct:+J punct:= lit:1"},
        {"a->b =>c ..= ...",
         "ident:a punct:-J punct:> ident:b punct:=J punct:> ident:c punct:.J punct:.J punct:= "
         "punct:.J punct:.J punct:."},
        {"&'a T", "punct:& punct:'J ident:a ident:T"},
        {"'static '_ 'r#fn", "punct:'J ident:static punct:'J ident:_ punct:'J ident:r#fn"},
        {"'a' '\\n' b'x' '\\u{1F600}'", "lit:'a' lit:'\\n' lit:b'x' lit:'\\u{1F600}'"},
        {"1 1u8 0xFFu64 0o17 0b1010_1010 1_000i32",
         "lit:1 lit:1u8 lit:0xFFu64 lit:0o17 lit:0b1010_1010 lit:1_000i32"},
        {"1.5 1e10 2.5E-3f32 1f64 3.", "lit:1.5 lit:1e10 lit:2.5E-3f32 lit:1f64 lit:3."},
        {"x.0.1", "ident:x punct:. lit:0.1"},
        {"1..2 1.max(2) 1._a",
         "lit:1 punct:.J punct:. lit:2 lit:1 punct:. ident:max group(lit:2) lit:1 punct:. ident:_a"},
        {"0x1f32", "lit:0x1f32"},
        {"\"a\\\"b\" \"x\"suffix", "lit:\"a\\\"b\" lit:\"x\"suffix"},
        {"r\"raw\" r#\"a \"quoted\" b\"# r##\"x\"#y\"##",
         "lit:r\"raw\" lit:r#\"a \"quoted\" b\"# lit:r##\"x\"#y\"##"},
        {"b\"bytes\" br#\"raw\"# c\"cstr\" cr\"raw c\"",
         "lit:b\"bytes\" lit:br#\"raw\"# lit:c\"cstr\" lit:cr\"raw c\""},
        {"f(a, [b; 2], {c})",
         "ident:f group(ident:a punct:, group[ident:b punct:; lit:2) punct:, group{ident:c))"},
        {"a // comment\n b /* block /* nested */ still */ c", "ident:a ident:b ident:c"},
        {"/**/ /***/ //// not doc\n x", "ident:x"},
        {"$x #[a] #![b]", "punct:$ ident:x punct:# group[ident:a) punct:#J punct:! group[ident:b)"},
        {"a+/*c*/=b", "ident:a punct:+ punct:= ident:b"},
        {"x? ~y @z", "ident:x punct:? punct:~ ident:y punct:@ ident:z"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto tokens = lex(c.text, kSpan);
        // The streamed message is evaluated just on failure, so error() is not called on a
        // successful result.
        ASSERT_TRUE(tokens.has_value()) << c.text << ": " << tokens.error().message();
        EXPECT_EQ(describe(*tokens), c.tokens) << c.text;
    }
}

TEST(Lexer, TurnsDocCommentsIntoDocAttributes) {
    // The text after the comment marker is kept exactly, leading space included. It becomes a raw
    // string with enough hashes not to end early: ` say "#hi"` contains `"#`, which would close a
    // one-hash string, so two are used, while plain text gets none.
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"/// Hello\nstruct S;", "#[doc = r\" Hello\"] struct S;"},
        {"//! Inner\n", "#! [doc = r\" Inner\"]"},
        {"/** Block */ x", "#[doc = r\" Block \"] x"},
        {"/*! Inner block */", "#! [doc = r\" Inner block \"]"},
        {"/// say \"#hi\"\n", "#[doc = r##\" say \"#hi\"\"##]"},
    };
    for (const auto& c : cases) {
        auto tokens = lex(c.text, kSpan);
        ASSERT_TRUE(tokens.has_value()) << c.text << ": " << tokens.error().message();
        EXPECT_EQ(to_string(*tokens), c.printed) << c.text;
    }
}

TEST(Lexer, GivesEveryTokenTheSpan) {
    auto tokens = lex("a (b [c]) 'd 1", kSpan);
    ASSERT_TRUE(tokens.has_value());
    // Held in a named std::function so that the lambda can call itself for nested groups. The
    // input nests two groups deep, and `'d` adds a quote and a name that must both carry the span.
    std::function<void(const TokenStream&)> check = [&](const TokenStream& ts) {
        for (const TokenTree& t : ts.trees) {
            EXPECT_EQ(t.span(), kSpan);
            if (const Group* g = t.group()) {
                EXPECT_EQ(g->open, kSpan);
                EXPECT_EQ(g->close, kSpan);
                check(g->stream);
            }
        }
    };
    check(*tokens);
}

TEST(Lexer, RejectsMalformedTextWithAClearError) {
    // Messages are compared in full, so a change of wording fails here. Close neighbours are kept
    // apart: `a)` closes something never opened, while `(a]` closes with the wrong delimiter.
    // `r#"abc"` is unterminated because its end needs `"#`.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"(a", "this file contains an unclosed delimiter"},
        {"a)", "unexpected closing delimiter: `)`"},
        {"(a]", "mismatched closing delimiter: `]`"},
        {"\"abc", "unterminated double quote string"},
        {"'\\n", "unterminated character literal"},
        {"r#\"abc\"", "unterminated raw string"},
        {"/* open", "unterminated block comment"},
        {"a \\ b", "unknown start of token: \\"},
        {"€", "unknown start of token: €"},
        {"r#crate", "`crate` cannot be a raw identifier"},
        {"r#_", "`_` cannot be a raw identifier"},
        {"foo\"x\"", "prefix `foo` is unknown"},
        {"'ab'", "character literal may only contain one codepoint"},
        {"'1a", "lifetimes cannot start with a number"},
        {"\"\\q\"", "unknown character escape: `q`"},
        {"\"\\x80\"", "out of range hex escape"},
        {"\"\\u{D800}\"", "invalid unicode character escape"},
        {"b\"é\"", "non-ASCII character in byte string literal"},
        {"1e", "expected at least one digit in exponent"},
        {"0x", "no valid digits found for number"},
        {"0b102", "invalid digit for a base 2 literal"},
        {"\xff", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto tokens = lex(c.text, kSpan);
        ASSERT_FALSE(tokens.has_value()) << c.text;
        EXPECT_EQ(tokens.error().message(), c.message) << c.text;
        // The error carries the span given to lex, not a position inside the text.
        EXPECT_EQ(tokens.error().messages[0].start, kSpan);
    }
}

TEST(Lexer, RefusesNestingDeeperThanTheLimitInsteadOfOverflowing) {
    // These parentheses are also never closed, so the depth error has to be raised on the way
    // down, before the end of the text could produce the unclosed delimiter error.
    const std::string deep(100000, '(');
    auto tokens = lex(deep, kSpan);
    ASSERT_FALSE(tokens.has_value());
    EXPECT_EQ(tokens.error().message(), "delimiters nested too deeply");
    // A hundred balanced levels must still lex, which sets a lower bound for the limit.
    const std::string ok = std::string(100, '[') + std::string(100, ']');
    EXPECT_TRUE(lex(ok, kSpan).has_value());
}

}  // namespace
}  // namespace vorn::macros::syntax
