#include "vorn-macros-core/src/bridge/codec.hpp"

#include <gtest/gtest.h>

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

Group group(Delimiter d, TokenStream inner, Span span = {}) {
    Group g;
    g.delimiter = d;
    g.stream = std::move(inner);
    g.span = g.open = g.close = span;
    return g;
}

TokenStream stream(std::initializer_list<syntax::TokenTree> trees) {
    TokenStream s;
    for (const auto& t : trees) s.push(t);
    return s;
}

// Two streams like those of an attribute macro: `foo(+ 1)` and
// `r#type {[x] <none>'a'</none>}`.
std::vector<TokenStream> sample_input() {
    return {
        stream({Ident{"foo", false, {}}, group(Delimiter::Parenthesis, stream({Punct{'+', Spacing::Joint, {}},
                                                                               Literal::source("1", {})}))}),
        stream({Ident{"type", true, {}},
                group(Delimiter::Brace,
                      stream({group(Delimiter::Bracket, stream({Ident{"x", false, {}}})),
                              group(Delimiter::None, stream({Literal::source("'a'", {})}))}))}),
    };
}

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
    EXPECT_EQ(decoded->span_count, 20u);
}

TEST(BridgeInput, EmptyStreamsAndNoStreamsDecode) {
    auto none = decode_input(encode_input({}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->streams.empty());
    EXPECT_EQ(none->span_count, 2u);

    auto two_empty = decode_input(encode_input({TokenStream{}, TokenStream{}}));
    ASSERT_TRUE(two_empty);
    ASSERT_EQ(two_empty->streams.size(), 2u);
    EXPECT_TRUE(two_empty->streams[0].empty());
    EXPECT_TRUE(two_empty->streams[1].empty());
}

TEST(BridgeInput, EveryTruncationIsAnErrorNotAnOverread) {
    const Bytes full = encode_input(sample_input());
    for (std::size_t len = 0; len < full.size(); ++len) {
        // A copy of exactly `len` bytes, so that a sanitizer sees any overread.
        Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
        EXPECT_FALSE(decode_input(prefix)) << "prefix of " << len << " bytes decoded";
    }
}

struct MalformedCase {
    const char* name;
    Bytes bytes;
    const char* message;
};

class BridgeMalformedInput : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(BridgeMalformedInput, IsRejectedWithItsReason) {
    auto decoded = decode_input(GetParam().bytes);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().message.find(GetParam().message), std::string::npos) << decoded.error().message;
}

// One stream holding `count` trees, then `rest`.
Bytes one_stream(std::uint8_t count, Bytes rest) {
    Bytes b{kFormatVersion, 1, count, 0, 0, 0};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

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
        for (std::size_t i = 0; i < depth; ++i) s = stream({group(Delimiter::Parenthesis, std::move(s))});
        return s;
    };
    EXPECT_TRUE(decode_input(encode_input({nested(kMaxDepth)})));
    auto too_deep = decode_input(encode_input({nested(kMaxDepth + 2)}));
    ASSERT_FALSE(too_deep);
    EXPECT_NE(too_deep.error().message.find("nested too deeply"), std::string::npos);
}

TEST(BridgeOutput, TokensRoundTripWithSpansAndLiteralKinds) {
    TokenStream tokens = stream({
        Punct{':', Spacing::Joint, Span{0}},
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
              ":~@0 r#match@5 {@4/4/4 str<say \"hi\"\n>@7 lit<1u8>@8 <none>@3/3/3 x@1 </none> }");
}

TEST(BridgeOutput, StopCarriesItsMessage) {
    auto decoded = decode_output(encode_output(Stop{"CARGO_MANIFEST_DIR is not set"}));
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(std::holds_alternative<Stop>(*decoded));
    EXPECT_EQ(std::get<Stop>(*decoded).message, "CARGO_MANIFEST_DIR is not set");
}

TEST(BridgeOutput, MalformedOutputIsRejected) {
    const Bytes full = encode_output(stream({Ident{"a", false, Span{2}}, Literal::string("b", Span{0})}));
    for (std::size_t len = 0; len < full.size(); ++len) {
        Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
        EXPECT_FALSE(decode_output(prefix)) << "prefix of " << len << " bytes decoded";
    }
    EXPECT_FALSE(decode_output(Bytes{kFormatVersion, 2}));  // unknown outcome
    EXPECT_FALSE(
        decode_output(Bytes{kFormatVersion, 0, 1, 0, 0, 0, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0}));  // literal kind 2
}

}  // namespace
}  // namespace vorn::macros::bridge
