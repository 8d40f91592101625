#include "vorn-macros-core/src/bridge/abi.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/src/bridge/codec.hpp"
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

}  // namespace
}  // namespace vorn::macros::bridge
