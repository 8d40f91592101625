#include "vorn-macros-core/src/bridge/abi.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/src/bridge/codec.hpp"
#include "vorn-macros-core/src/bridge/stack.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/tests/bridge/token_text.hpp"

namespace vorn::macros::bridge {
namespace {

// The C interface always hands back a decodable buffer, even for an input it
// cannot read, and releases it on free.
TEST(CInterface, AnyInputYieldsADecodableBufferThatFreeReleases) {
    const std::vector<std::uint8_t> truncated{kFormatVersion, 1, 5};
    struct Case {
        const std::uint8_t* data;
        std::size_t len;
    };
    for (const Case c : {Case{nullptr, 0}, Case{truncated.data(), truncated.size()}}) {
        VornBuffer out{};
        vorn_macros_expand(5, c.data, c.len, &out);
        ASSERT_NE(out.data, nullptr);
        auto decoded = decode_output(std::span<const std::uint8_t>(out.data, out.len));
        ASSERT_TRUE(decoded) << decoded.error().message;
        auto text = testing::dump(std::get<syntax::TokenStream>(*decoded));
        EXPECT_NE(text.find("internal error in vorn-macros: malformed input buffer"), std::string::npos)
            << text;
        vorn_macros_free(&out);
        EXPECT_EQ(out.data, nullptr);
        EXPECT_EQ(out.owner, nullptr);
    }
}

std::string repeat(std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

// The deepest inputs the parsers accept, and one level past: every one comes
// back as tokens (an expansion or an error), never a stack overflow, whatever
// stack the calling thread has. Under AddressSanitizer frames are several
// times larger, which is what the expansion's own stack is sized for.
TEST(CInterface, DeepestInputsWithinAndPastTheLimitsComeBackAsTokens) {
    struct Case {
        std::string_view name;
        std::string expr;
    };
    std::vector<Case> cases;
    for (int depth : {254, 300}) {
        cases.push_back({"closures", repeat("|| ", depth) + "0"});
        cases.push_back({"typed closures", repeat("|x: u8| -> u8 ", depth) + "0"});
        cases.push_back({"unary operators", repeat("- ! * & ", depth / 4) + "x"});
        cases.push_back({"parentheses", repeat("(", depth) + "x" + repeat(")", depth)});
        cases.push_back({"blocks", repeat("{", depth) + "x" + repeat("}", depth)});
        cases.push_back({"ranges", repeat("..", depth) + "x"});
        cases.push_back({"generic types", "x as " + repeat("Vec<", depth) + "u8" + repeat(">", depth)});
        cases.push_back({"reference types", "x as " + repeat("&", depth) + "u8"});
        cases.push_back({"casts", "x" + repeat(" as u8", depth)});
        cases.push_back({"assignments", repeat("x = ", depth) + "0"});
    }
    // Chains are built in loops but nest in the tree: the longest accepted
    // and one past the limit.
    cases.push_back({"method chain", "x" + repeat(".m()", 99999)});
    cases.push_back({"method chain past the limit", "x" + repeat(".m()", 100001)});
    cases.push_back({"operator chain", "x" + repeat(" + x", 100001)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tokens = syntax::lex("source = \"SELECT 1\", args = [" + c.expr + "]", syntax::Span{2});
        if (!tokens) continue;  // past the lexer's own nesting limit
        auto input = encode_input({*tokens});
        VornBuffer out{};
        // Called from a thread with a small stack, as some hosts have.
        ASSERT_TRUE(on_own_stack(
            [&] {
                vorn_macros_expand(0, input.data(), input.size(), &out);
                return true;
            },
            std::size_t{256} << 10));
        ASSERT_NE(out.data, nullptr);
        EXPECT_TRUE(decode_output(std::span<const std::uint8_t>(out.data, out.len)));
        vorn_macros_free(&out);
    }
}

TEST(OwnStack, RunsTheWorkAndReportsAThreadThatCannotStart) {
    auto value = on_own_stack([] { return 42; });
    EXPECT_EQ(value, 42);
    auto refused = on_own_stack([] { return 1; }, ~std::size_t{0} / 2);
    EXPECT_EQ(refused, std::nullopt);
}

}  // namespace
}  // namespace vorn::macros::bridge
