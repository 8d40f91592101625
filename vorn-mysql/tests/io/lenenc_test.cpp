/*
 * Checks MySQL's length-encoded integers and byte strings in both directions. The put functions
 * append to a byte vector and the get functions consume a Buf laid over such bytes, so an empty
 * Buf afterwards shows that nothing was left unread. Strings build on integers, with the length
 * written first and the payload after it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vorn-mysql/src/io/buf.hpp"
#include "vorn-mysql/src/io/buf_mut.hpp"

namespace vorn::mysql::io {
namespace {

using ByteVec = std::vector<std::uint8_t>;

TEST(Lenenc, IntegersUseTheShortestForm) {
    // The values sit on both sides of each width change: one byte up to 250, then 0xFC with two
    // bytes, 0xFD with three and 0xFE with eight. The low byte comes first, so 251 becomes FC FB
    // 00.
    const std::pair<std::uint64_t, ByteVec> cases[] = {
        {0, {0x00}},
        {250, {0xFA}},
        {251, {0xFC, 0xFB, 0x00}},
        {0xFFFF, {0xFC, 0xFF, 0xFF}},
        {0x10000, {0xFD, 0x00, 0x00, 0x01}},
        {0xFFFFFF, {0xFD, 0xFF, 0xFF, 0xFF}},
        {0x1000000, {0xFE, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {UINT64_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& [value, bytes] : cases) {
        ByteVec out;
        put_uint_lenenc(out, value);
        EXPECT_EQ(out, bytes) << value;
        Buf buf(bytes);
        auto read = get_uint_lenenc(buf);
        ASSERT_TRUE(read.has_value()) << value;
        EXPECT_EQ(*read, value);
        EXPECT_TRUE(buf.empty());
    }
}

// The reader returns a leading 0xFB or 0xFF as 251 or 255, though the writer encodes those values
// behind 0xFC. A caller that gives these bytes another meaning must look at them before calling.
TEST(Lenenc, MarkerBytesOtherThanLengthPrefixesAreValues) {
    for (std::uint8_t byte : {std::uint8_t{0xFB}, std::uint8_t{0xFF}}) {
        ByteVec bytes = {byte};
        Buf buf(bytes);
        EXPECT_EQ(*get_uint_lenenc(buf), byte);
    }
}

TEST(Lenenc, TruncatedInputIsAProtocolError) {
    // Empty input, then markers followed by fewer bytes than they announce: the last 0xFE needs
    // eight and gets seven.
    const ByteVec cases[] = {{}, {0xFC}, {0xFC, 0x01}, {0xFD, 0x01, 0x02}, {0xFE, 1, 2, 3, 4, 5, 6, 7}};
    for (const auto& bytes : cases) {
        Buf buf(bytes);
        auto read = get_uint_lenenc(buf);
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().is<core::Error::Protocol>()) << read.error().display();
    }
    ByteVec header_only = {0xFC, 0x01};
    Buf buf(header_only);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // the message may continue.
    EXPECT_EQ(get_uint_lenenc(buf).error().get<core::Error::Protocol>()->message.rfind(
                  "length-encoded integer 0xfc needs 2 more bytes but only 1 remain", 0),
              0u);
}

TEST(Lenenc, ByteStringsRoundTripAndRefuseToOverrun) {
    ByteVec out;
    ByteVec payload(300, 'x');
    put_bytes_lenenc(out, payload);
    put_bytes_lenenc(out, {});
    // 300 is above 250, so its length takes three bytes, FC 2C 01. The empty string is a single
    // zero length byte.
    ASSERT_EQ(out.size(), 3 + 300 + 1u);
    Buf buf(out);
    auto first = get_bytes_lenenc(buf);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 300u);
    EXPECT_TRUE(get_bytes_lenenc(buf)->empty());
    EXPECT_TRUE(buf.empty());

    ByteVec short_string = {0x05, 'a', 'b'};
    Buf short_buf(short_string);
    auto overrun = get_bytes_lenenc(short_buf);
    ASSERT_FALSE(overrun.has_value());
    EXPECT_EQ(overrun.error().get<core::Error::Protocol>()->message.rfind(
                  "length-encoded string of 5 bytes but only 2 remain", 0),
              0u);
    // Announces UINT64_MAX bytes with none following. A check that added this length to a position
    // could wrap around and pass.
    ByteVec huge = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Buf huge_buf(huge);
    EXPECT_FALSE(get_bytes_lenenc(huge_buf).has_value());
}

}  // namespace
}  // namespace vorn::mysql::io
