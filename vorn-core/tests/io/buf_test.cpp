/*
 * Exercises UTF-8 checking, the `Buf` reader and the functions that append to a byte vector. Reads
 * advance a shared position, so the checks within a `Buf` test depend on their order. After
 * several failed reads the tests look at the position or the remaining count, because a failure
 * must leave the buffer where it was.
 */
#include "vorn-core/src/io/buf.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "vorn-core/src/io/utf8.hpp"

namespace vorn::core::io {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Another kind of error yields a descriptive text instead of a null dereference, so a failed
// comparison shows what was actually returned.
std::string protocol_message(const Error& error) {
    const auto* protocol = error.get<Error::Protocol>();
    return protocol != nullptr ? protocol->message : "not a protocol error: " + error.display();
}

TEST(Utf8, ErrorsDescribeTheFirstInvalidSequenceAsRustDoes) {
    struct Case {
        ByteVec bytes;
        std::optional<std::string> message;
    };
    // The length counts the bytes that formed a valid start. In 0xE2 0x82 'x' two bytes fit before
    // 'x' breaks the sequence, so it is 2; after 0xED, 0xA0 is already out of range, so it is 1.
    // Input that ends mid-sequence is "incomplete" instead. In the last row 8 + 3 + 8 valid bytes
    // put the error at index 19.
    const Case cases[] = {
        {{'a', 'b'}, std::nullopt},
        {{0xE2, 0x82, 0xAC}, std::nullopt},
        {{0xF0, 0x9F, 0x98, 0x80}, std::nullopt},
        {{'a', 0xFF}, "invalid utf-8 sequence of 1 bytes from index 1"},
        {{0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
        {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {{0xE2, 0x82, 'x'}, "invalid utf-8 sequence of 2 bytes from index 0"},
        {{0xF0, 0x9F, 0x98, 'x'}, "invalid utf-8 sequence of 3 bytes from index 0"},
        {{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {{'a', 'b', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 2"},
        {{0xF0}, "incomplete utf-8 byte sequence from index 0"},
        // Past and between ASCII runs longer than a word.
        {{'0', '1', '2', '3', '4', '5', '6', '7', '8', 0xFF},
         "invalid utf-8 sequence of 1 bytes from index 9"},
        {{'0',  '1', '2', '3', '4', '5', '6', '7', 0xE2, 0x82,
          0xAC, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',  0xF0},
         "incomplete utf-8 byte sequence from index 19"},
    };
    for (const auto& c : cases) {
        auto checked = check_utf8(c.bytes);
        ASSERT_EQ(!checked, c.message.has_value());
        if (!checked) EXPECT_EQ(checked.error().display(), *c.message);
    }
    EXPECT_EQ(Utf8Error(2, 1).debug(), "Utf8Error { valid_up_to: 2, error_len: Some(1) }");
    // A missing length marks a sequence cut off by the end of the input.
    EXPECT_EQ(Utf8Error(2, std::nullopt).debug(), "Utf8Error { valid_up_to: 2, error_len: None }");
}

TEST(Utf8, LossyDecodingReplacesEachInvalidSequenceOnce) {
    // The literal is split before `b` and `c` because both are hex digits and would otherwise
    // extend the `\x` escape. The cut-off 0xE2 0x82 gives one replacement character, while 0xFF
    // and 0xFE give one each.
    EXPECT_EQ(utf8_lossy("a\xE2\x82"
                         "b\xFF\xFE"
                         "c\xF0\x9F"),
              "a\uFFFD"
              "b\uFFFD\uFFFD"
              "c\uFFFD");
    EXPECT_EQ(utf8_lossy("plain"), "plain");
}

TEST(Buf, FixedWidthReadsAreLittleEndianAndStopAtTheEnd) {
    ByteVec bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    Buf buf(bytes);
    EXPECT_EQ(*buf.get_u8(), 0x01);
    EXPECT_EQ(*buf.get_u16_le(), 0x0302);
    EXPECT_EQ(*buf.get_u24_le(), 0x060504u);
    EXPECT_EQ(buf.position(), 6u);
    // The reads above took 1 + 2 + 3 = 6 of the 10 bytes, so 4 remain. Only the start of the
    // message is compared.
    auto too_far = buf.get_u64_le();
    ASSERT_FALSE(too_far.has_value());
    EXPECT_EQ(protocol_message(too_far.error()).rfind("expected 8 bytes but only 4 remain in buffer", 0), 0u);
    EXPECT_EQ(buf.remaining(), 4u) << "a failed read consumes nothing";
    EXPECT_EQ(*buf.get_u32_le(), 0x0A090807u);
    EXPECT_TRUE(buf.empty());
    EXPECT_FALSE(buf.get_u8().has_value());
    EXPECT_FALSE(buf.get_bytes(1).has_value());
    // Reading zero bytes succeeds even at the end.
    EXPECT_TRUE(buf.get_bytes(0).has_value());
}

TEST(Buf, NulTerminatedReadsConsumeTheTerminator) {
    ByteVec bytes = {'a', 'b', 0, 'c', 0, 'd'};
    Buf buf(bytes);
    EXPECT_EQ(*buf.get_str_nul(), "ab");
    auto c = buf.get_bytes_nul();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(as_text(*c), "c");
    // The final 'd' has no NUL after it, so the read fails and the byte stays unread.
    auto missing = buf.get_bytes_nul();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(protocol_message(missing.error()), "expected NUL in byte sequence (vorn_core::io::buf:25)");
    EXPECT_EQ(buf.remaining(), 1u);
}

TEST(Buf, InvalidUtf8FailsWithTheDecodingErrorAndConsumesNothing) {
    ByteVec bytes = {'a', 0xFF, 0, 'x'};
    Buf buf(bytes);
    // The NUL at index 2 is found, but 0xFF makes the text before it invalid, so neither text nor
    // terminator is consumed.
    auto nul = buf.get_str_nul();
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(protocol_message(nul.error()),
              "invalid utf-8 sequence of 1 bytes from index 1 (vorn_core::io::buf:45)");
    EXPECT_EQ(buf.position(), 0u);
    auto fixed = buf.get_str(2);
    ASSERT_FALSE(fixed.has_value());
    EXPECT_EQ(protocol_message(fixed.error()),
              "invalid utf-8 sequence of 1 bytes from index 1 (vorn_core::io::buf:51)");
    EXPECT_EQ(buf.position(), 0u);
    // One byte stops short of 0xFF and is valid.
    EXPECT_EQ(*buf.get_str(1), "a");
    EXPECT_FALSE(buf.get_str(9).has_value());
}

TEST(Buf, WritersAppend) {
    ByteVec out;
    put_str_nul(out, "ab");
    put_u16_le(out, 0x0102);
    put_u32_le(out, 0x03040506);
    // The last argument is the width in bytes: the low five bytes are written, lowest first, as 0B
    // 0A 09 08 07.
    put_uint_le(out, 0x0708090A0B, 5);
    EXPECT_EQ(out, (ByteVec{'a', 'b', 0, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0B, 0x0A, 0x09, 0x08, 0x07}));
}

}  // namespace
}  // namespace vorn::core::io
