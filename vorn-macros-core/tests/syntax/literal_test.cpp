/*
 * Checks literals in both directions. Source text wrapped by Literal::source goes through
 * parse_lit, and get with a concrete type then gives access to the decoded value, digits, suffix
 * or span; invalid text must yield an exact message instead. The last tests start from values: the
 * make functions build literals that are compared as printed text or parsed again to recover the
 * same value. Tables hold the cases, and a fatal assertion guards each parse in the loops before
 * its result is used.
 */
#include "vorn-macros-core/src/syntax/literal.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/src/syntax/print.hpp"

namespace vorn::macros::syntax {
namespace {

constexpr Span kSpan{9};

TEST(Literal, DecodesEveryStringEscape) {
    struct Case {
        const char* source;
        std::string value;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("a\nb\rc\td")", "a\nb\rc\td"},
        {R"("\\ \0 \' \"")", std::string("\\ \0 ' \"", 7)},
        {R"("\x41\x7F")", "A\x7F"},
        {R"("\u{48}\u{e9}\u{10FFFF}\u{1_F600}")", "H\xC3\xA9\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80"},
        {"\"line \\\n    continued\"", "line continued"},
        {"\"two \\\n\n   lines\"", "two lines"},
        {"\"real\nnewline\"", "real\nnewline"},
        {"\"é\"", "é"},
        {R"(r"C:\path\n")", R"(C:\path\n)"},
        {R"(r#"say "hi""#)", R"(say "hi")"},
        {R"(r##"a "# b"##)", R"(a "# b)"},
    };
    for (const auto& c : cases) {
        auto lit = parse_lit(Literal::source(c.source, kSpan));
        ASSERT_TRUE(lit.has_value()) << c.source << ": " << lit.error().message();
        const LitStr* s = lit->get<LitStr>();
        // get yields null when the literal is of another kind, so this must stop the test before
        // the fields are read.
        ASSERT_NE(s, nullptr) << c.source;
        EXPECT_EQ(s->value, c.value) << c.source;
        EXPECT_EQ(s->suffix, "");
        EXPECT_EQ(s->span, kSpan);
    }
}

TEST(Literal, DecodesByteCharAndCStringForms) {
    // Reads the value of either byte-based kind. The argument must be a byte string or a C string,
    // because the second lookup is dereferenced without a check.
    auto bytes = [](const Lit& lit) {
        if (auto* b = lit.get<LitByteStr>()) return b->value;
        return lit.get<LitCStr>()->value;
    };
    struct Case {
        const char* source;
        std::vector<std::uint8_t> value;
    } byte_cases[] = {
        {R"(b"ab\x80\xff\n")", {'a', 'b', 0x80, 0xFF, '\n'}},
        {R"(br#"\x"#)", {'\\', 'x'}},
        {R"(c"hi\u{e9}\xff")", {'h', 'i', 0xC3, 0xA9, 0xFF}},
        {R"(cr"raw\")", {'r', 'a', 'w', '\\'}},
    };
    for (const auto& c : byte_cases) {
        auto lit = parse_lit(Literal::source(c.source, kSpan));
        ASSERT_TRUE(lit.has_value()) << c.source << ": " << lit.error().message();
        EXPECT_EQ(bytes(*lit), c.value) << c.source;
    }
    struct CharCase {
        const char* source;
        char32_t value;
        // Selects the type to read back: LitByte when true, LitChar when false.
        bool byte;
    } char_cases[] = {
        {"'a'", U'a', false},      {R"('\'')", U'\'', false},
        {"'\"'", U'"', false},     {R"('\u{1F600}')", 0x1F600, false},
        {"'é'", 0xE9, false},      {R"(b'\xff')", 0xFF, true},
        {R"(b'\\')", U'\\', true},
    };
    for (const auto& c : char_cases) {
        auto lit = parse_lit(Literal::source(c.source, kSpan));
        ASSERT_TRUE(lit.has_value()) << c.source << ": " << lit.error().message();
        if (c.byte)
            EXPECT_EQ(lit->get<LitByte>()->value, c.value) << c.source;
        else
            EXPECT_EQ(lit->get<LitChar>()->value, c.value) << c.source;
    }
}

TEST(Literal, ReadsNumbersWithTheirSuffixes) {
    // Integer digits are normalized to decimal text without underscores: 0o777 is 7*64 + 7*8 + 7 =
    // 511, and 0x1f32 is 4096 + 3840 + 48 + 2 = 7986 with no suffix. Text is used because values
    // reach the top of u128. Float digits keep their written form apart from underscores and a
    // lowercased exponent mark, so `2.5E-3f32` gives `2.5e-3`. A float suffix alone makes `3f64` a
    // float, and a leading minus stays in the digits.
    struct Case {
        const char* source;
        bool is_float;
        const char* digits;
        const char* suffix;
    } cases[] = {
        {"0", false, "0", ""},
        {"1_000u64", false, "1000", "u64"},
        {"0xFFu8", false, "255", "u8"},
        {"0o777", false, "511", ""},
        {"0b1010_1010i16", false, "170", "i16"},
        {"0x1f32", false, "7986", ""},
        {"340282366920938463463374607431768211455u128", false, "340282366920938463463374607431768211455",
         "u128"},
        {"1.5", true, "1.5", ""},
        {"1e10", true, "1e10", ""},
        {"2.5E-3f32", true, "2.5e-3", "f32"},
        {"1_0.0_1f64", true, "10.01", "f64"},
        {"3f64", true, "3", "f64"},
        {"3.", true, "3.", ""},
        {"-7i32", false, "-7", "i32"},
    };
    for (const auto& c : cases) {
        auto lit = parse_lit(Literal::source(c.source, kSpan));
        ASSERT_TRUE(lit.has_value()) << c.source << ": " << lit.error().message();
        if (c.is_float) {
            const LitFloat* f = lit->get<LitFloat>();
            ASSERT_NE(f, nullptr) << c.source;
            EXPECT_EQ(f->digits, c.digits) << c.source;
            EXPECT_EQ(f->suffix, c.suffix) << c.source;
        } else {
            const LitInt* i = lit->get<LitInt>();
            ASSERT_NE(i, nullptr) << c.source;
            EXPECT_EQ(i->digits, c.digits) << c.source;
            EXPECT_EQ(i->suffix, c.suffix) << c.source;
        }
    }
}

TEST(Literal, ChecksThatAnIntegerFitsItsTargetType) {
    // Returns a copy, since the parsed literal is a temporary that dies with this statement. The
    // text must be a valid integer literal, as neither step is checked.
    auto lit_int = [](const char* text) { return *parse_lit(Literal::source(text, kSpan))->get<LitInt>(); };
    // The pairs sit on each side of a bound: 255 and 256 for an unsigned byte, -128 and -129 for a
    // signed one.
    EXPECT_EQ(*lit_int("255").base10_parse<std::uint8_t>(), 255);
    EXPECT_EQ(lit_int("256").base10_parse<std::uint8_t>().error().message(),
              "number too large to fit in target type");
    EXPECT_EQ(*lit_int("-128").base10_parse<std::int8_t>(), -128);
    EXPECT_FALSE(lit_int("-129").base10_parse<std::int8_t>().has_value());
    EXPECT_FALSE(lit_int("-1").base10_parse<std::uint32_t>().has_value());
    // This is 2^128, one above the largest u128, so parse_lit refuses it before a target type is
    // named.
    EXPECT_EQ(parse_lit(Literal::source("340282366920938463463374607431768211456", kSpan)).error().message(),
              "integer literal is too large");
}

TEST(Literal, RejectsInvalidLiterals) {
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {R"("\x80")", "out of range hex escape"},
        {R"('\xff')", "out of range hex escape"},
        {R"("\u{D800}")", "invalid unicode character escape"},
        {R"("\u{DFFF}")", "invalid unicode character escape"},
        {R"("\u{110000}")", "invalid unicode character escape"},
        {R"("\u{1234567}")", "overlong unicode escape"},
        {R"("\u{}")", "empty unicode escape"},
        {R"("\u{_1}")", "invalid start of unicode escape: `_`"},
        {R"("\u{12")", "unterminated unicode escape"},
        {R"("\u12")", "incorrect unicode escape sequence"},
        {R"("\x4")", "numeric character escape is too short"},
        {R"("\xg0")", "invalid character in numeric character escape: `g`"},
        {R"("\a")", "unknown character escape: `a`"},
        {"\"a\rb\"", "bare CR not allowed in string, use \\r instead"},
        {R"(b"\u{41}")", "unicode escape in byte string"},
        {R"(c"a\0")", "null characters in C string literals are not supported"},
        {R"(c"a\x00")", "null characters in C string literals are not supported"},
        {"''", "empty character literal"},
        {"'ab'", "character literal may only contain one codepoint"},
        {"'''", "character constant must be escaped: `'`"},
        {"\"abc", "unterminated literal"},
        {"r#\"abc\"", "unterminated raw string"},
        {"1.5u8", "invalid suffix `u8` for float literal"},
        {"\"a\xff"
         "b\"",
         "invalid UTF-8 in literal"},
        {"\"\\n\xff\"", "invalid UTF-8 in literal"},
    };
    for (const auto& c : cases) {
        auto lit = parse_lit(Literal::source(c.source, kSpan));
        ASSERT_FALSE(lit.has_value()) << c.source;
        EXPECT_EQ(lit.error().message(), c.message) << c.source;
        EXPECT_EQ(lit.error().messages[0].start, kSpan);
    }
}

TEST(Literal, TakesAStringValueLiteralAsItsValue) {
    // Literal::string takes the value itself, not source text, so the quote and the backslash must
    // come back as they are, without escape processing.
    auto lit = parse_lit(Literal::string("a\"b\\", kSpan));
    ASSERT_TRUE(lit.has_value());
    EXPECT_EQ(lit->get<LitStr>()->value, "a\"b\\");
}

TEST(Literal, BuildsTokensThatReadBackAsTheSameValue) {
    EXPECT_EQ(to_string(make_int_literal(3, "usize", kSpan)), "3usize");
    EXPECT_EQ(to_string(make_int_literal(0, "", kSpan)), "0");
    // Shifting as unsigned and then converting gives -2^127, the smallest i128. Its magnitude does
    // not fit the signed type, so printing cannot simply negate it.
    EXPECT_EQ(to_string(make_signed_int_literal(
                  static_cast<__int128>(static_cast<unsigned __int128>(1) << 127), "i128", kSpan)),
              "-170141183460469231731687303715884105728i128");
    EXPECT_EQ(to_string(make_string_literal("say \"hi\"\n\t\\", kSpan)), R"("say \"hi\"\n\t\\")");
    EXPECT_EQ(escape_debug_string("it's\x01"), "\"it's\\u{1}\"");

    // Covers a NUL, a plain letter, the string's own delimiter and a byte that is not ASCII.
    const std::vector<std::uint8_t> bytes = {0, 'a', '"', 0xFF};
    auto byte_lit = parse_lit(make_byte_string_literal(bytes, kSpan));
    ASSERT_TRUE(byte_lit.has_value());
    EXPECT_EQ(byte_lit->get<LitByteStr>()->value, bytes);
    // The quote, backslash and newline need escapes, 0x1F600 takes four bytes in UTF-8, and zero
    // must not be taken for the end of the text.
    for (const char32_t c : {U'\'', U'\\', U'\n', U'x', char32_t{0x1F600}, char32_t{0}}) {
        auto char_lit = parse_lit(make_char_literal(c, kSpan));
        ASSERT_TRUE(char_lit.has_value()) << make_char_literal(c, kSpan).text;
        EXPECT_EQ(char_lit->get<LitChar>()->value, c);
    }
}

}  // namespace
}  // namespace vorn::macros::syntax
