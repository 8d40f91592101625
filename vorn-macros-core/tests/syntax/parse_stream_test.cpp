/*
 * Exercises ParseStream as a cursor over tokens: reading, peeking, forking and reporting errors.
 * Error tests check both the wording and the span, which depend on whether a token remains and on
 * the enclosing group. Groups without a visible delimiter get special care, since token-level
 * reads pass through them while a token tree read, or the tokens collected between two positions,
 * can still return the group whole. The helpers build inputs from text or wrap tokens in such a
 * group, and the remaining tests cover joint operators and comma-separated lists.
 */
#include <gtest/gtest.h>

#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"

namespace vorn::macros::syntax {
namespace {

TokenStream lexed(std::string_view text, Span span = Span{5}) {
    auto tokens = lex(text, span);
    // A non-fatal check, as the function returns a value; after a failure the caller works on an
    // empty stream.
    EXPECT_TRUE(tokens.has_value()) << text << ": " << tokens.error().message();
    return tokens.has_value() ? *tokens : TokenStream{};
}

// Wraps tokens in an invisible group, as a declarative macro passes a fragment on.
TokenTree invisible(TokenStream stream, Span span = Span{20}) {
    // The same span serves for the whole group, its open and its close, as there is no real
    // delimiter to point at.
    return Group{Delimiter::None, std::move(stream), span, span, span};
}

TEST(ParseStream, ReportsErrorsInTheWordingUsersKnow) {
    // Each parse function reads any valid prefix and then hits the failing step. With a token
    // left, the message is the plain expectation; at the end of input it gains the prefix
    // `unexpected end of input, `. So `a b` followed by a comma check reports "expected `,`",
    // whereas `a` followed by an `=` check reports the longer form. The `- >` case fails because
    // the two characters are not adjacent.
    struct Case {
        const char* text;
        std::function<ParseResult<void>(ParseStream&)> parse;
        const char* message;
    } cases[] = {
        {"a b",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.parse_ident());
             VORN_CHECK(in.expect_punct(","));
             return {};
         },
         "expected `,`"},
        {"a",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.parse_ident());
             VORN_CHECK(in.expect_punct("="));
             return {};
         },
         "unexpected end of input, expected `=`"},
        {"1",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.parse_lit_str());
             return {};
         },
         "expected string literal"},
        {"b\"x\"",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.parse_lit_str());
             return {};
         },
         "expected string literal"},
        {"x",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.parse_lit_int());
             return {};
         },
         "expected integer literal"},
        {"",
         [](ParseStream& in) -> ParseResult<void> {
             return fail(in.error("expected `source` or `source_file` key"));
         },
         "unexpected end of input, expected `source` or `source_file` key"},
        {"a",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.expect_keyword("fn"));
             return {};
         },
         "expected `fn`"},
        {"a b",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.parse_ident());
             return in.expect_end();
         },
         "unexpected token"},
        {"[x]",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.parse_group(Delimiter::Parenthesis));
             return {};
         },
         "expected parentheses"},
        {"(x)",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.parse_group(Delimiter::Brace));
             return {};
         },
         "expected curly braces"},
        {"a",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.parse_lifetime());
             return {};
         },
         "expected lifetime"},
        {"- >",
         [](ParseStream& in) -> ParseResult<void> {
             VORN_CHECK(in.expect_punct("->"));
             return {};
         },
         "expected `->`"},
    };
    for (const auto& c : cases) {
        TokenStream tokens = lexed(c.text);
        ParseStream input(tokens);
        auto result = c.parse(input);
        // Stops the test if parsing succeeded, since there would be no error to read below.
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().message(), c.message) << c.text;
    }
}

TEST(ParseStream, PointsEndOfInputErrorsAtTheEnclosingCloseDelimiter) {
    TokenStream tokens;
    TokenStream inner = lexed("key", Span{30});
    // The three spans are the whole group, its open and its close. They differ from one another
    // and from the 30 inside, so the checks below show which one was used.
    tokens.push(Group{Delimiter::Parenthesis, inner, Span{40}, Span{41}, Span{42}});
    ParseStream top(tokens);  // the call site at the top level
    auto group = top.parse_group(Delimiter::Parenthesis);
    ASSERT_TRUE(group.has_value());
    ParseStream& content = group->content;
    ASSERT_TRUE(content.parse_ident().has_value());
    // After `key` the group's content is used up, so the error points at its close, 42.
    const SyntaxError inside = content.error("expected `=`");
    EXPECT_EQ(inside.message(), "unexpected end of input, expected `=`");
    EXPECT_EQ(inside.messages[0].start, Span{42});
    // The outer stream is at its end too once the group is taken, but no delimiter encloses it,
    // which leaves the call site.
    const SyntaxError outside = top.error("expected `,`");
    EXPECT_EQ(outside.messages[0].start, Span::call_site());
}

TEST(ParseStream, SpansAnErrorAtAGroupFromOpenToClose) {
    TokenStream tokens;
    // The whole-group span 40 differs from both ends, so the checks prove that the error is built
    // from open 41 and close 42. The group is empty, yet it still counts as a token to point at.
    tokens.push(Group{Delimiter::Bracket, {}, Span{40}, Span{41}, Span{42}});
    ParseStream input(tokens);
    const SyntaxError error = input.error("expected identifier");
    EXPECT_EQ(error.messages[0].start, Span{41});
    EXPECT_EQ(error.messages[0].end, Span{42});
}

TEST(ParseStream, SeesThroughInvisibleGroupsAtTheTokenLevel) {
    // `a` then an invisible group holding `:: b`, then `= 1`.
    TokenStream tokens = lexed("a");
    // The `::` and `b` are one level down, but the reads below treat the stream as if it were `a
    // :: b = 1`. No call enters or leaves the group explicitly.
    tokens.push(invisible(lexed(":: b")));
    tokens.extend(lexed("= 1"));
    ParseStream input(tokens);
    ASSERT_TRUE(input.parse_ident().has_value());
    EXPECT_TRUE(input.peek_punct("::"));
    ASSERT_TRUE(input.expect_punct("::").has_value());
    auto b = input.parse_ident();
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->name, "b");
    // The group is used up after `b`, so this read has to step out of it without help.
    ASSERT_TRUE(input.expect_punct("=").has_value());
    ASSERT_TRUE(input.parse_lit_int().has_value());
    EXPECT_TRUE(input.is_empty());

    // A token tree parse takes the invisible group whole.
    ParseStream again(tokens);
    // Takes `a`, so that the next read starts exactly at the group. There the group comes back as
    // one tree instead of its first token `::`.
    ASSERT_TRUE(again.parse_token_tree().has_value());
    auto group = again.parse_token_tree();
    ASSERT_TRUE(group.has_value());
    ASSERT_NE(group->group(), nullptr);
    EXPECT_EQ(group->group()->delimiter, Delimiter::None);
}

TEST(ParseStream, KeepsAnInvisibleGroupWhoseContentWasReadThrough) {
    // A path passed as one fragment and read token by token keeps its group.
    TokenStream tokens;
    tokens.push(invisible(lexed("a::b")));
    tokens.extend(lexed("c"));
    ParseStream input(tokens);
    // Marks the position before reading; tokens_until later returns what lies between this fork
    // and the moved stream.
    const ParseStream start = input.fork();
    ASSERT_TRUE(input.parse_ident().has_value());
    ASSERT_TRUE(input.expect_punct("::").has_value());
    ASSERT_TRUE(input.parse_ident().has_value());
    const TokenStream taken = start.tokens_until(input);
    // Everything in the group was read, so the range gives back one tree, the group, and not its
    // separate tokens. The `c` behind it is still unread and stays out.
    ASSERT_EQ(taken.size(), 1u);
    ASSERT_NE(taken.trees[0].group(), nullptr);
    EXPECT_EQ(taken.trees[0].group()->delimiter, Delimiter::None);

    // Read only partly, the group's tokens so far are taken.
    ParseStream partial(tokens);
    const ParseStream partial_start = partial.fork();
    ASSERT_TRUE(partial.parse_ident().has_value());
    // With just `a` read out of `a::b`, returning the group would also hand over `::b`, so the
    // bare token is returned.
    EXPECT_EQ(to_string(partial_start.tokens_until(partial)), "a");

    // An empty invisible group is no input at all.
    TokenStream empty;
    empty.push(invisible({}));
    // A stream holding nothing but an empty invisible group must count as finished, otherwise an
    // end check would fail on a token that no read could deliver.
    EXPECT_TRUE(ParseStream(empty).is_empty());
}

TEST(ParseStream, MatchesMultiCharacterOperatorsOnlyWhenJoint) {
    // The space is the sole difference between the inputs: it makes the `-` non-joint, so `->` no
    // longer matches, though a single `-` still does.
    TokenStream joint = lexed("->");
    TokenStream apart = lexed("- >");
    EXPECT_TRUE(ParseStream(joint).peek_punct("->"));
    EXPECT_FALSE(ParseStream(apart).peek_punct("->"));
    EXPECT_TRUE(ParseStream(apart).peek_punct("-"));
}

TEST(ParseStream, ForksAndCollectsTheTokensBetween) {
    TokenStream tokens = lexed("a (b) c d");
    ParseStream input(tokens);
    ParseStream fork = input.fork();
    ASSERT_TRUE(fork.parse_ident().has_value());
    ASSERT_TRUE(fork.parse_group(Delimiter::Parenthesis).has_value());
    ASSERT_TRUE(fork.parse_ident().has_value());
    // Reading from the fork leaves the original at the start, so the range covers `a`, the group
    // and `c`. The text shows the printer's spacing, not that of the input.
    EXPECT_EQ(to_string(input.tokens_until(fork)), "a(b) c");
    // Commits what the fork has read; the original then continues at `d`.
    input.advance_to(fork);
    EXPECT_EQ(to_string(input.parse_rest()), "d");
    EXPECT_TRUE(input.is_empty());
}

TEST(ParseStream, ParsesCommaSeparatedListsWithTrailingComma) {
    // When an error is given, count and trailing are not checked and their values are
    // placeholders. A comma at the end is accepted and reported by trailing_punct, so `a, b,`
    // still has two items, while in `a,,` an identifier is expected where the second comma stands.
    struct Case {
        const char* text;
        std::size_t count;
        bool trailing;
        const char* error;
    } cases[] = {
        {"", 0, false, nullptr},           {"a", 1, false, nullptr},
        {"a, b", 2, false, nullptr},       {"a, b,", 2, true, nullptr},
        {"a b", 0, false, "expected `,`"}, {"a,,", 0, false, "expected identifier"},
    };
    for (const auto& c : cases) {
        TokenStream tokens = lexed(c.text);
        ParseStream input(tokens);
        auto list = parse_terminated<Ident>(input);
        if (c.error) {
            ASSERT_FALSE(list.has_value()) << c.text;
            EXPECT_EQ(list.error().message(), c.error);
        } else {
            ASSERT_TRUE(list.has_value()) << c.text;
            EXPECT_EQ(list->size(), c.count);
            EXPECT_EQ(list->trailing_punct(), c.trailing);
        }
    }
}

}  // namespace
}  // namespace vorn::macros::syntax
