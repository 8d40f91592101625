/*
 * Checks the binary format that carries token streams in both directions, by encoding small
 * hand-built streams, decoding them and comparing text dumps. The input side also covers fresh
 * span numbering, truncation, malformed bytes and the nesting limit. The output side walks the raw
 * buffer with its own reader, `item_layout`, to see which tokens travel as lexable text and which
 * as trees with spans, then decodes the buffer to show that the choice loses nothing. A last group
 * of cases builds each template twice, with and without text runs, and expects matching results.
 */
#include "vorn-macros-core/src/bridge/codec.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"
#include "vorn-macros-core/tests/bridge/token_text.hpp"

namespace vorn::macros::bridge {
namespace {

using syntax::Delimiter;
using syntax::Group;
using syntax::Ident;
using syntax::Literal;
using syntax::Punct;
using syntax::Spacing;
using syntax::Span;
using syntax::TokenStream;
using testing::dump;
using Bytes = std::vector<std::uint8_t>;

// Gives the whole group, its opening and its closing delimiter the same span, which is what lets
// an output round trip return it unchanged. The default span is the call site, so a group built
// without one can be part of a text run.
Group group(Delimiter d, TokenStream inner, Span span = {}) {
    Group g;
    g.delimiter = d;
    g.stream = std::move(inner);
    g.span = g.open = g.close = span;
    return g;
}

// Elements of an initializer list are const, so each tree is copied into the stream and cannot be
// moved.
TokenStream stream(std::initializer_list<syntax::TokenTree> trees) {
    TokenStream s;
    for (const auto& t : trees) s.push(t);
    return s;
}

// Two streams like those of an attribute macro: `foo(+ 1)` and
// `r#type {[x] <none>'a'</none>}`.
std::vector<TokenStream> sample_input() {
    // The default spans do not matter here: decoding input numbers the tokens afresh. Between them
    // the two streams hold a joint punct, a raw identifier, nested groups and a group without
    // delimiters.
    return {
        stream({Ident{"foo", false, {}}, group(Delimiter::Parenthesis, stream({Punct{'+', Spacing::Joint, {}},
                                                                               Literal::source("1", {})}))}),
        stream({Ident{"type", true, {}},
                group(Delimiter::Brace,
                      stream({group(Delimiter::Bracket, stream({Ident{"x", false, {}}})),
                              group(Delimiter::None, stream({Literal::source("'a'", {})}))}))}),
    };
}

// Numbering starts at 2. The first stream uses six ids: one each for `foo`, `+` and `1`, and three
// for the group, taken before its content, giving 2 to 7. The second has three groups and three
// plain tokens, so twelve ids, 8 to 19.
TEST(BridgeInput, RoundTripNumbersSpansDepthFirstWithThreeIdsPerGroup) {
    auto decoded = decode_input(encode_input(sample_input(), 0x25));
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->streams.size(), 2u);
    EXPECT_EQ(decoded->features, 0x25u);
    // Ids 0 and 1 are the call and mixed site; numbering continues across
    // streams.
    EXPECT_EQ(dump(decoded->streams[0]), "foo@2 (@3/4/5 +~@6 lit<1>@7 )");
    EXPECT_EQ(dump(decoded->streams[1]),
              "r#type@8 {@9/10/11 [@12/13/14 x@15 ] <none>@16/17/18 lit<'a'>@19 </none> }");
    // The count includes the two reserved ids: 2 + 6 + 12 = 20, one more than the highest id given
    // out.
    EXPECT_EQ(decoded->span_count, 20u);
}

TEST(BridgeInput, EmptyStreamsAndNoStreamsDecode) {
    auto none = decode_input(encode_input({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->streams.empty());
    // With no tokens at all, the call-site and mixed-site ids still count.
    EXPECT_EQ(none->span_count, 2u);

    // An empty stream must still be written as a stream of its own, or the decoder would return
    // fewer than two.
    auto two_empty = decode_input(encode_input({TokenStream{}, TokenStream{}}));
    ASSERT_TRUE(two_empty);
    ASSERT_EQ(two_empty->streams.size(), 2u);
    EXPECT_TRUE(two_empty->streams[0].empty());
    EXPECT_TRUE(two_empty->streams[1].empty());
}

TEST(BridgeInput, EveryTruncationIsAnErrorNotAnOverread) {
    const Bytes full = encode_input(sample_input());
    // The bound is strict because the full buffer is valid. No shorter prefix can be, since the
    // feature bits come after the last stream and are required.
    for (std::size_t len = 0; len < full.size(); ++len) {
        // A copy of exactly `len` bytes, so that a sanitizer sees any overread.
        Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
        EXPECT_FALSE(decode_input(prefix)) << "prefix of " << len << " bytes decoded";
    }
}

// `name` becomes part of the generated test name, so it must be unique in the suite and use only
// characters allowed in an identifier. `message` is a fragment searched for in the error text, not
// the whole of it.
struct MalformedCase {
    const char* name;
    Bytes bytes;
    const char* message;
};

class BridgeMalformedInput : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(BridgeMalformedInput, IsRejectedWithItsReason) {
    // Checking the reason as well as the failure shows that the intended check fired, not an
    // earlier one.
    auto decoded = decode_input(GetParam().bytes);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().message.find(GetParam().message), std::string::npos) << decoded.error().message;
}

// One stream holding `count` trees, then `rest`.
Bytes one_stream(std::uint8_t count, Bytes rest) {
    // The header is the version, one stream, and the tree count as four bytes, lowest first.
    // `count` is written as given and not checked against `rest`, which lets a case claim more
    // than it supplies.
    Bytes b{kFormatVersion, 1, count, 0, 0, 0};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// Each buffer is valid up to the byte under test. In `BadRawFlag`, tag 1 is an identifier and the
// following 2 is neither of the flag values 0 and 1; its length and text are fine. The two `0xff`
// cases claim 4294967295 bytes or trees with almost nothing behind them. `TrailingBytes` and
// `NoFeatureBits` differ only in how many zeros follow an empty stream: five overrun the feature
// bits, two fall short of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeMalformedInput,
    ::testing::Values(
        MalformedCase{"Empty", {}, "ends in the middle"},
        MalformedCase{"WrongVersion", {9, 0}, "unsupported buffer version"},
        MalformedCase{"UnknownTag", one_stream(1, {7}), "unknown token tag"},
        MalformedCase{"BadDelimiter", one_stream(1, {0, 4, 0, 0, 0, 0}), "invalid group delimiter"},
        MalformedCase{"BadSpacing", one_stream(1, {2, '+', 2}), "invalid punctuation spacing"},
        MalformedCase{"BadRawFlag", one_stream(1, {1, 2, 1, 0, 0, 0, 'a'}), "invalid flag"},
        MalformedCase{"StringPastEnd", one_stream(1, {3, 0xff, 0xff, 0xff, 0xff, '1'}), "ends in the middle"},
        MalformedCase{"CountPastEnd", Bytes{kFormatVersion, 1, 0xff, 0xff, 0xff, 0xff}, "ends in the middle"},
        MalformedCase{"TrailingBytes", one_stream(0, {0, 0, 0, 0, 0}), "trailing bytes"},
        MalformedCase{"NoFeatureBits", one_stream(0, {0, 0}), "ends in the middle"},
        MalformedCase{"MissingStream", Bytes{kFormatVersion, 2, 0, 0, 0, 0}, "ends in the middle"}),
    [](const auto& info) { return info.param.name; });

TEST(BridgeInput, NestingDeeperThanTheLimitIsRefused) {
    auto nested = [](std::size_t depth) {
        TokenStream s;
        // Wraps from the inside out, so `depth` is exactly the number of groups around an empty
        // stream, and a depth of 0 gives the empty stream itself.
        for (std::size_t i = 0; i < depth; ++i) s = stream({group(Delimiter::Parenthesis, std::move(s))});
        return s;
    };
    EXPECT_TRUE(decode_input(encode_input({nested(kMaxDepth)})));
    auto too_deep = decode_input(encode_input({nested(kMaxDepth + 2)}));
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().message.find("nested too deeply"), std::string::npos);
}

// Covers a raw identifier, both literal kinds and a group without delimiters. The string holds
// quotes and a newline, which must come back as content, not as escapes.
TEST(BridgeOutput, TreesRoundTripWithSpansAndLiteralKinds) {
    // Nothing here is at the call site, so everything travels as a tree.
    TokenStream tokens = stream({
        Punct{':', Spacing::Joint, Span{2}},
        Ident{"match", true, Span{5}},
        group(Delimiter::Brace,
              stream({Literal::string("say \"hi\"\n", Span{7}), Literal::source("1u8", Span{8}),
                      group(Delimiter::None, stream({Ident{"x", false, Span{1}}}), Span{3})}),
              Span{4}),
    });
    auto decoded = decode_output(encode_output(tokens));
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_TRUE(std::holds_alternative<TokenStream>(*decoded));
    // Groups come back with one span, the one the Rust side sets on them.
    EXPECT_EQ(dump(std::get<TokenStream>(*decoded)),
              ":~@2 r#match@5 {@4/4/4 str<say \"hi\"\n>@7 lit<1u8>@8 <none>@3/3/3 x@1 </none> }");
}

// The items of an output buffer's top-level stream, as `text<...>`, `tree`
// or `group{...}` with the items inside: what travels as text and what as
// trees.
std::string item_layout(std::span<const std::uint8_t> bytes, std::size_t& pos, std::uint32_t count) {
    // Reads items from `pos` and leaves it just past the last one. There are no bounds checks, so
    // the buffer must be a complete one from `encode_output`.
    std::string out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t tag = bytes[pos];
        // Each item has a 12-byte header: the tag is at offset 0 and this number, lowest byte
        // first, at offset 8. It counts nested items for a group and payload bytes for other tags.
        // The text `"b" ` with its trailing space, for example, has 4.
        const std::uint32_t n =
            bytes[pos + 8] | bytes[pos + 9] << 8 | bytes[pos + 10] << 16 | bytes[pos + 11] << 24;
        pos += 12;
        if (!out.empty()) out += ' ';
        if (tag == 0) {
            // `pos` is shared by reference, so the recursive call also moves this level past the
            // group's content.
            out += "group{" + item_layout(bytes, pos, n) + "}";
        } else if (tag == 4) {
            out += "text<" + std::string(reinterpret_cast<const char*>(bytes.data() + pos), n) + ">";
            pos += n;
        } else {
            out += "tree";
            pos += n;
        }
    }
    return out;
}

std::string item_layout(const Bytes& bytes) {
    // Skips the version, the outcome byte and the four-byte item count read below. This fits only
    // the plain token outcome, not a stop or watched tokens.
    std::size_t pos = 6;
    const std::uint32_t count = bytes[2] | bytes[3] << 8 | bytes[4] << 16 | bytes[5] << 24;
    return item_layout(bytes, pos, count);
}

// Every span of a stream in order, a group's whole span first.
void collect_spans(const TokenStream& s, std::vector<std::uint32_t>& out) {
    // Delimiter spans are left out. The order is depth first, so lists from two streams with the
    // same shape can be compared position by position.
    for (const auto& tree : s.trees) {
        out.push_back(tree.span().id);
        if (auto* g = tree.group()) collect_spans(g->stream, out);
    }
}

// `layout` is the exact string `item_layout` should give, including the space the encoder puts
// after a token in text.
struct TextCase {
    const char* name;
    TokenStream tokens;
    const char* layout;
};

class BridgeOutputText : public ::testing::TestWithParam<TextCase> {};

// Call-site runs travel as text that lexes back into the same tokens; the
// rest keeps its spans as trees.
TEST_P(BridgeOutputText, CallSiteRunsTravelAsTextAndComeBackTheSame) {
    const TextCase& c = GetParam();
    const Bytes bytes = encode_output(c.tokens);
    EXPECT_EQ(item_layout(bytes), c.layout);
    auto decoded = decode_output(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message;
    const auto& back = std::get<TokenStream>(*decoded);
    EXPECT_TRUE(syntax::same_tokens(back, c.tokens)) << dump(back) << "\n" << dump(c.tokens);
    // Text carries no spans, so these lists match only if the decoder puts lexed tokens back at
    // the call site and trees keep their own ids.
    std::vector<std::uint32_t> want, got;
    collect_spans(c.tokens, want);
    collect_spans(back, got);
    EXPECT_EQ(got, want);
}

// Only tokens at this span may become text. A mixed-site token stays a tree, as one of the cases
// below shows.
const Span kCall = Span::call_site();

// A joint punct is text only if its neighbour follows in the same run: before a tree, or at the
// end, its spacing would be lost. Two slashes would lex as a comment, so the first becomes a tree
// and the second stays text. `-1i8` as one literal would come back as two tokens, and `r#self` is
// not a valid raw name. A group without delimiters has nothing to write in text, so it is a group
// item even when its content is text. One user token inside a group forces the groups around it to
// be items too.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeOutputText,
    ::testing::Values(
        TextCase{"AllAtTheCallSite",
                 stream({Punct{':', Spacing::Joint, kCall}, Punct{':', Spacing::Alone, kCall},
                         Ident{"std", false, kCall}, Punct{'!', Spacing::Alone, kCall},
                         group(Delimiter::Parenthesis, stream({Literal::string("a \"b\"\\\n\t\x01", kCall),
                                                               Literal::source("1u8", kCall)})),
                         Ident{"type", true, kCall}, Punct{';', Spacing::Alone, kCall}}),
                 R"(text<:: std ! ("a \"b\"\\\n\t\u{1}" 1u8 )r#type ; >)"},
        TextCase{
            "UserTokensSplitTheRuns",
            stream({Ident{"let", false, kCall}, Ident{"x", false, Span{5}}, Punct{'=', Spacing::Alone, kCall},
                    group(Delimiter::Brace,
                          stream({Ident{"a", false, kCall}, Literal::source("2", Span{6})})),
                    Punct{';', Spacing::Alone, kCall}}),
            "text<let > tree text<= > group{text<a > tree} text<; >"},
        TextCase{"AJointPunctBeforeATreeIsATree",
                 stream({Punct{':', Spacing::Joint, kCall}, Punct{':', Spacing::Alone, Span{4}},
                         Punct{'=', Spacing::Joint, kCall}}),
                 "tree tree tree"},
        TextCase{"LifetimesAndJointOperators",
                 stream({Punct{'&', Spacing::Alone, kCall}, Punct{'\'', Spacing::Joint, kCall},
                         Ident{"a", false, kCall}, Punct{'=', Spacing::Joint, kCall},
                         Punct{'>', Spacing::Alone, kCall}}),
                 "text<& 'a => >"},
        TextCase{"ALoneQuoteOrACommentStartIsATree",
                 stream({Punct{'\'', Spacing::Alone, kCall}, Punct{'/', Spacing::Joint, kCall},
                         Punct{'/', Spacing::Alone, kCall}, Punct{'\'', Spacing::Joint, kCall},
                         Ident{"r", true, kCall}}),
                 "tree tree text</ > tree text<r#r >"},
        TextCase{"NoFaithfulTextMeansATree",
                 stream({Literal::source("-1i8", kCall), Literal::string("caf\xc3\xa9", kCall),
                         Ident{"self", true, kCall}, Ident{"x", false, Span::mixed_site()},
                         group(Delimiter::None, stream({Ident{"b", false, kCall}}))}),
                 "tree tree tree tree group{text<b >}"},
        TextCase{"AGroupWithATreeInsideIsATreeGroup",
                 stream({group(Delimiter::Bracket,
                               stream({group(Delimiter::Parenthesis, stream({Ident{"u", false, Span{3}}})),
                                       Ident{"v", false, kCall}}))}),
                 "group{group{tree} text<v >}"},
        TextCase{"AGroupAtAUserSpan",
                 stream({group(Delimiter::Brace, stream({Ident{"w", false, kCall}}), Span{9})}),
                 "group{text<w >}"}),
    [](const auto& info) { return info.param.name; });

// `build` is a function and not a ready stream because the test needs the same template quoted
// twice, under different settings.
struct TemplateCase {
    const char* name;
    std::function<TokenStream()> build;  // quotes at the call site
    bool same_items = true;              // false: the same tokens, in other items
};

class BridgeOutputTemplateText : public ::testing::TestWithParam<TemplateCase> {};

// Template text taken as text runs encodes as the trees it stands for: the
// same bytes, or, where a run lies too deep to be text, other items that
// decode to the same tokens.
TEST_P(BridgeOutputTemplateText, EncodesAsTheTreesItStandsFor) {
    const TemplateCase& c = GetParam();
    const TokenStream trees = c.build();
    TokenStream runs;
    {
        // Text runs are produced while this object lives, so only the second build gets them.
        // `runs` is declared outside the block to outlast it.
        syntax::TextRunScope scope;
        runs = c.build();
    }
    // Without these two checks the test could compare two identical streams and prove nothing.
    ASSERT_TRUE(syntax::has_text_runs(runs));
    ASSERT_FALSE(syntax::has_text_runs(trees));
    EXPECT_EQ(syntax::to_string(runs), syntax::to_string(trees));
    const Bytes want = encode_output(trees);
    const Bytes got = encode_output(runs);
    // Compared before the bytes because a layout difference is far easier to read in a failure.
    if (c.same_items) EXPECT_EQ(item_layout(got), item_layout(want));
    if (c.same_items) EXPECT_EQ(got, want);
    // What the compiler is handed: the same tokens, spacing and spans.
    auto from_runs = decode_output(got);
    auto from_trees = decode_output(want);
    ASSERT_TRUE(from_runs) << from_runs.error().message;
    ASSERT_TRUE(from_trees) << from_trees.error().message;
    // The dump includes spans and spacing, so this holds the cases with `same_items` false to the
    // same tokens even though their bytes may differ.
    EXPECT_EQ(dump(std::get<TokenStream>(*from_runs)), dump(std::get<TokenStream>(*from_trees)));
}

// Template text gets the call-site span, while interpolated values keep the spans they were built
// with.
TokenStream quoted(std::string_view tmpl, std::initializer_list<syntax::QuoteArg> args = {}) {
    return syntax::quote(kCall, tmpl, args);
}

// The wrappers sit at a user span, so they must be group items and never text themselves.
TokenStream nested(TokenStream inner, std::size_t depth) {
    for (std::size_t i = 0; i < depth; ++i) inner = stream({group(Delimiter::Parenthesis, inner, Span{7})});
    return inner;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeOutputTemplateText,
    ::testing::Values(
        TemplateCase{"NamesAndGroupsAroundAUserName",
                     [] {
                         // The user span splits the template: the text before and after the name
                         // forms separate runs.
                         const Ident name{"User", false, Span{5}};
                         return quoted("impl ::vorn::Type for #name { fn ty() -> u8 { [0; 2][1] } }",
                                       {{"name", name}});
                     }},
        TemplateCase{"AWholeTemplateWithoutInterpolations", [] { return quoted("{ a::b(c) }"); }},
        TemplateCase{"JointPunctBeforeAnInterpolation",
                     [] {
                         // The same kind of joint punct meets a call-site literal, which can
                         // continue the run, and a user-span one, which ends it.
                         const Literal here = Literal::source("1", kCall);
                         const Literal there = Literal::source("2", Span{6});
                         return quoted("a +#here; b -#there; c ::#here", {{"here", here}, {"there", there}});
                     }},
        TemplateCase{
            "LifetimesAndJointOperators",
            [] {
                const Ident x{"x", false, Span{5}};
                return quoted("fn f<'a>(#x: &'a str) -> &'static str { #x => #x >>= 1 }", {{"x", x}});
            }},
        TemplateCase{"AnInterpolationEndingInJointPunctBeforeText",
                     [] {
                         // Each value is a single joint punct that touches the template text after
                         // it. `#s/` and `#s*` would read as comment starts, and `#q a` as a
                         // lifetime, if the pieces were simply joined.
                         const TokenStream quote_mark = stream({Punct{'\'', Spacing::Joint, kCall}});
                         const TokenStream colon = stream({Punct{':', Spacing::Joint, kCall}});
                         const TokenStream slash = stream({Punct{'/', Spacing::Joint, kCall}});
                         return quoted("#q a b; #c: x; #s/ y; #s* z; (#c(w))",
                                       {{"q", quote_mark}, {"c", colon}, {"s", slash}});
                     }},
        TemplateCase{
            "NegativeLiteralsAndRawNames",
            [] {
                const Literal negative = Literal::source("-1", kCall);
                const Ident raw{"match", true, kCall};
                return quoted("let r#type = #n; let #raw = -1; r#fn", {{"n", negative}, {"raw", raw}});
            }},
        TemplateCase{"RepetitionsAndSeparators",
                     [] {
                         // The first name breaks the run and the second can join it. The template
                         // expands to `fn f(a: u8, b: u8) { let _ = a; let _ = b; }`.
                         const std::vector<Ident> xs = {{"a", false, Span{5}}, {"b", false, kCall}};
                         return quoted("fn f(#(#xs: u8),*) { #(let _ = #xs;)* }", {{"xs", xs}});
                     }},
        TemplateCase{"RunsInsideDeepUserGroups",
                     [] {
                         // 63 wrappers plus two levels of its own put `y` and `z` inside 65
                         // groups.
                         const Ident x{"x", false, Span{5}};
                         return nested(quoted("f((y)) #x [[z]]", {{"x", x}}), 63);
                     },
                     false}),
    [](const auto& info) { return info.param.name; });

TEST(BridgeOutput, StopCarriesItsMessage) {
    auto decoded = decode_output(encode_output(Stop{"CARGO_MANIFEST_DIR is not set"}));
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(std::holds_alternative<Stop>(*decoded));
    EXPECT_EQ(std::get<Stop>(*decoded).message, "CARGO_MANIFEST_DIR is not set");
}

TEST(BridgeOutput, MalformedOutputIsRejected) {
    // Span 2 makes the identifier a tree and span 0, the call site, makes the string text, so the
    // truncation loop cuts through both kinds of item. The layout check guards that mix.
    const Bytes full = encode_output(stream({Ident{"a", false, Span{2}}, Literal::string("b", Span{0})}));
    ASSERT_EQ(item_layout(full), "tree text<\"b\" >");
    for (std::size_t len = 0; len < full.size(); ++len) {
        Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
        EXPECT_FALSE(decode_output(prefix)) << "prefix of " << len << " bytes decoded";
    }
    EXPECT_FALSE(decode_output(Bytes{kFormatVersion, 3}));  // unknown outcome
    // Watched tokens whose one directory runs past the end.
    EXPECT_FALSE(decode_output(Bytes{kFormatVersion, 2, 1, 0, 0, 0, 9, 0, 0, 0, 'a', 0, 0, 0, 0}));
    // One item with this header and no payload.
    auto one_item = [](std::uint8_t tag, std::uint8_t a, std::uint8_t b, std::uint8_t n) {
        // After the six-byte outer header come the tag, two tag-specific bytes, five zeros and `n`
        // as the low byte of the item's length or count.
        return Bytes{kFormatVersion, 0, 1, 0, 0, 0, tag, a, b, 0, 0, 0, 0, 0, n, 0, 0, 0};
    };
    // The accepted baseline: it shows that the header itself is sound, so the rejections below
    // come from the byte each one changes.
    EXPECT_TRUE(decode_output(one_item(2, '+', 0, 0)));
    EXPECT_FALSE(decode_output(one_item(5, 0, 0, 0)));    // unknown tag
    EXPECT_FALSE(decode_output(one_item(0, 4, 0, 0)));    // delimiter 4
    EXPECT_FALSE(decode_output(one_item(1, 2, 0, 0)));    // raw flag 2
    EXPECT_FALSE(decode_output(one_item(2, '+', 2, 0)));  // spacing 2
    EXPECT_FALSE(decode_output(one_item(3, 2, 0, 0)));    // literal kind 2
    EXPECT_FALSE(decode_output(one_item(0, 0, 0, 1)));    // a group holding a missing item
    // The length of 1 matches the byte appended next, so the buffer is complete and only the
    // unclosed parenthesis can make it fail.
    Bytes unbalanced = one_item(4, 0, 0, 1);
    unbalanced.push_back('(');
    EXPECT_FALSE(decode_output(unbalanced));  // text that does not lex
}

}  // namespace
}  // namespace vorn::macros::bridge
