/*
 * Checks the lookups between MySQL character set names, collation names and collation numbers. A
 * name goes through charset_from_str or collation_from_str, which give either a value or a
 * configuration error, and a value is turned back through as_str and number. The name tests sample
 * a few entries, while the last test walks the whole one-byte number range, so a change to the set
 * of collations shows up there even when the samples still pass.
 */
#include "vorn-mysql/src/collation.hpp"

#include <gtest/gtest.h>

namespace vorn::mysql {
namespace {

// Gives a text for other error kinds too, so a wrong kind fails the caller's comparison with a
// readable message instead of a null dereference.
std::string config_message(const core::Error& error) {
    const auto* config = error.get<core::Error::Configuration>();
    return config != nullptr ? config->error.display() : "not a configuration error: " + error.display();
}

TEST(CharSet, ParsesExactNamesToTheirDefaultCollations) {
    struct Case {
        std::string_view name;
        std::string_view collation;
        std::uint8_t number;
    };
    const Case cases[] = {
        {"utf8mb4", "utf8mb4_unicode_ci", 224},  {"utf8", "utf8_unicode_ci", 192},
        {"latin1", "latin1_swedish_ci", 8},      {"binary", "binary", 63},
        {"big5", "big5_chinese_ci", 1},          {"gb18030", "gb18030_chinese_ci", 248},
        {"armscii8", "armscii8_general_ci", 32}, {"utf32", "utf32_general_ci", 60},
    };
    for (const auto& c : cases) {
        auto charset = charset_from_str(c.name);
        ASSERT_TRUE(charset.has_value()) << c.name;
        EXPECT_EQ(as_str(*charset), c.name);
        EXPECT_EQ(as_str(default_collation(*charset)), c.collation);
        EXPECT_EQ(number(default_collation(*charset)), c.number);
    }
}

TEST(CharSet, UnknownOrMiscasedNamesAreConfigurationErrors) {
    for (std::string_view name : {"UTF8MB4", "Latin1", "utf-8", "", "utf8mb3"}) {
        auto charset = charset_from_str(name);
        ASSERT_FALSE(charset.has_value()) << name;
        EXPECT_EQ(config_message(charset.error()), "unsupported MySQL charset: " + std::string(name));
    }
}

TEST(Collation, ParsesNamesToTheirNumbers) {
    const std::pair<std::string_view, std::uint8_t> cases[] = {
        {"utf8mb4_0900_ai_ci", 255},
        {"binary", 63},
        {"big5_chinese_ci", 1},
        {"utf8mb4_general_ci", 45},
        {"ucs2_general_mysql500_ci", 159},
        {"gb18030_unicode_520_ci", 250},
        {"latin1_bin", 47},
    };
    for (auto [name, num] : cases) {
        auto collation = collation_from_str(name);
        ASSERT_TRUE(collation.has_value()) << name;
        EXPECT_EQ(number(*collation), num);
    }
    // A name can be valid for one lookup only: latin1 is a charset but no collation, while binary
    // is both. BINARY fails on its case alone.
    for (std::string_view name : {"utf8mb4_0900_as_cs", "utf8mb4_ja_0900_as_cs", "BINARY", "latin1"}) {
        auto collation = collation_from_str(name);
        ASSERT_FALSE(collation.has_value()) << name;
        EXPECT_EQ(config_message(collation.error()), "unsupported MySQL collation: " + std::string(name));
    }
}

TEST(Collation, NamesAndNumbersAreInverseForEveryMember) {
    int members = 0;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int n = 0; n < 256; ++n) {
        auto collation = collation_from_number(static_cast<std::uint8_t>(n));
        if (!collation) continue;
        ++members;
        auto parsed = collation_from_str(as_str(*collation));
        ASSERT_TRUE(parsed.has_value()) << n;
        EXPECT_EQ(*parsed, *collation);
    }
    // The loop skips numbers without a collation, so only this count notices a member that was
    // added or dropped.
    EXPECT_EQ(members, 224) << "the set of MySQL collation numbers";
    for (int missing : {0, 17, 100, 125, 127, 152, 158, 184, 191, 216, 222, 251, 254}) {
        EXPECT_FALSE(collation_from_number(static_cast<std::uint8_t>(missing)).has_value()) << missing;
    }
}

}  // namespace
}  // namespace vorn::mysql
