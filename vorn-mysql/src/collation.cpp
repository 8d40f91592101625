/*
 * Two constant tables translate MySQL character sets and collations between enum values, names and
 * numbers. Character sets are found by position, so the enum value is itself the table index,
 * while collations are found by scanning for a number or a name, because their numbers have gaps.
 * Text and numbers from outside are checked against the tables before they become enum values; the
 * way back to text trusts the character set but tolerates an unlisted collation. The tables are
 * constexpr and nothing here changes state, so calls may come in any order and from several
 * threads at once.
 */
#include "vorn-mysql/src/collation.hpp"

#include <array>

namespace vorn::mysql {
namespace {

// One row per character set, with no field that holds the enum value: the position stands for it.
// A row inserted, removed or moved without the same change to CharSet shifts the name and default
// of the rows after it, and it still compiles. The array size must also equal the number of rows,
// because a larger size would add rows with an empty name, which an empty input would then match.
struct CharSetInfo {
    // Views a string literal, so the text handed out by as_str stays valid for the whole run and
    // is not freed.
    std::string_view name;
    // The default is this table's choice and can differ from the server's: utf8 and utf8mb4 map to
    // their unicode_ci collations (192 and 224), not to general_ci (33 and 45).
    Collation default_collation;
};

// Indexed by CharSet, in declaration order.
constexpr std::array<CharSetInfo, 41> kCharSets = {{
    {"armscii8", Collation::armscii8_general_ci}, {"ascii", Collation::ascii_general_ci},
    {"big5", Collation::big5_chinese_ci},         {"binary", Collation::binary},
    {"cp1250", Collation::cp1250_general_ci},     {"cp1251", Collation::cp1251_general_ci},
    {"cp1256", Collation::cp1256_general_ci},     {"cp1257", Collation::cp1257_general_ci},
    {"cp850", Collation::cp850_general_ci},       {"cp852", Collation::cp852_general_ci},
    {"cp866", Collation::cp866_general_ci},       {"cp932", Collation::cp932_japanese_ci},
    {"dec8", Collation::dec8_swedish_ci},         {"eucjpms", Collation::eucjpms_japanese_ci},
    {"euckr", Collation::euckr_korean_ci},        {"gb18030", Collation::gb18030_chinese_ci},
    {"gb2312", Collation::gb2312_chinese_ci},     {"gbk", Collation::gbk_chinese_ci},
    {"geostd8", Collation::geostd8_general_ci},   {"greek", Collation::greek_general_ci},
    {"hebrew", Collation::hebrew_general_ci},     {"hp8", Collation::hp8_english_ci},
    {"keybcs2", Collation::keybcs2_general_ci},   {"koi8r", Collation::koi8r_general_ci},
    {"koi8u", Collation::koi8u_general_ci},       {"latin1", Collation::latin1_swedish_ci},
    {"latin2", Collation::latin2_general_ci},     {"latin5", Collation::latin5_turkish_ci},
    {"latin7", Collation::latin7_general_ci},     {"macce", Collation::macce_general_ci},
    {"macroman", Collation::macroman_general_ci}, {"sjis", Collation::sjis_japanese_ci},
    {"swe7", Collation::swe7_swedish_ci},         {"tis620", Collation::tis620_thai_ci},
    {"ucs2", Collation::ucs2_general_ci},         {"ujis", Collation::ujis_japanese_ci},
    {"utf16", Collation::utf16_general_ci},       {"utf16le", Collation::utf16le_general_ci},
    {"utf32", Collation::utf32_general_ci},       {"utf8", Collation::utf8_unicode_ci},
    {"utf8mb4", Collation::utf8mb4_unicode_ci},
}};

// One row per known collation. Unlike the character sets, each row carries its own number, since
// the sequence has holes (17, 100 and 125 to 127, for example) and a position would not give the
// number. A size larger than the number of rows would append entries with number 0 and an empty
// name, making 0 look like a known collation.
struct CollationInfo {
    // Eight bits wide, so a collation numbered above 255 cannot be listed. It must equal the value
    // of the matching Collation enumerator, because the lookups below cast between the two
    // directly.
    std::uint8_t number;
    std::string_view name;
};

// In ascending number order.
constexpr std::array<CollationInfo, 224> kCollations = {{
    {1, "big5_chinese_ci"},
    {2, "latin2_czech_cs"},
    {3, "dec8_swedish_ci"},
    {4, "cp850_general_ci"},
    {5, "latin1_german1_ci"},
    {6, "hp8_english_ci"},
    {7, "koi8r_general_ci"},
    {8, "latin1_swedish_ci"},
    {9, "latin2_general_ci"},
    {10, "swe7_swedish_ci"},
    {11, "ascii_general_ci"},
    {12, "ujis_japanese_ci"},
    {13, "sjis_japanese_ci"},
    {14, "cp1251_bulgarian_ci"},
    {15, "latin1_danish_ci"},
    {16, "hebrew_general_ci"},
    {18, "tis620_thai_ci"},
    {19, "euckr_korean_ci"},
    {20, "latin7_estonian_cs"},
    {21, "latin2_hungarian_ci"},
    {22, "koi8u_general_ci"},
    {23, "cp1251_ukrainian_ci"},
    {24, "gb2312_chinese_ci"},
    {25, "greek_general_ci"},
    {26, "cp1250_general_ci"},
    {27, "latin2_croatian_ci"},
    {28, "gbk_chinese_ci"},
    {29, "cp1257_lithuanian_ci"},
    {30, "latin5_turkish_ci"},
    {31, "latin1_german2_ci"},
    {32, "armscii8_general_ci"},
    {33, "utf8_general_ci"},
    {34, "cp1250_czech_cs"},
    {35, "ucs2_general_ci"},
    {36, "cp866_general_ci"},
    {37, "keybcs2_general_ci"},
    {38, "macce_general_ci"},
    {39, "macroman_general_ci"},
    {40, "cp852_general_ci"},
    {41, "latin7_general_ci"},
    {42, "latin7_general_cs"},
    {43, "macce_bin"},
    {44, "cp1250_croatian_ci"},
    {45, "utf8mb4_general_ci"},
    {46, "utf8mb4_bin"},
    {47, "latin1_bin"},
    {48, "latin1_general_ci"},
    {49, "latin1_general_cs"},
    {50, "cp1251_bin"},
    {51, "cp1251_general_ci"},
    {52, "cp1251_general_cs"},
    {53, "macroman_bin"},
    {54, "utf16_general_ci"},
    {55, "utf16_bin"},
    {56, "utf16le_general_ci"},
    {57, "cp1256_general_ci"},
    {58, "cp1257_bin"},
    {59, "cp1257_general_ci"},
    {60, "utf32_general_ci"},
    {61, "utf32_bin"},
    {62, "utf16le_bin"},
    {63, "binary"},
    {64, "armscii8_bin"},
    {65, "ascii_bin"},
    {66, "cp1250_bin"},
    {67, "cp1256_bin"},
    {68, "cp866_bin"},
    {69, "dec8_bin"},
    {70, "greek_bin"},
    {71, "hebrew_bin"},
    {72, "hp8_bin"},
    {73, "keybcs2_bin"},
    {74, "koi8r_bin"},
    {75, "koi8u_bin"},
    {76, "utf8_tolower_ci"},
    {77, "latin2_bin"},
    {78, "latin5_bin"},
    {79, "latin7_bin"},
    {80, "cp850_bin"},
    {81, "cp852_bin"},
    {82, "swe7_bin"},
    {83, "utf8_bin"},
    {84, "big5_bin"},
    {85, "euckr_bin"},
    {86, "gb2312_bin"},
    {87, "gbk_bin"},
    {88, "sjis_bin"},
    {89, "tis620_bin"},
    {90, "ucs2_bin"},
    {91, "ujis_bin"},
    {92, "geostd8_general_ci"},
    {93, "geostd8_bin"},
    {94, "latin1_spanish_ci"},
    {95, "cp932_japanese_ci"},
    {96, "cp932_bin"},
    {97, "eucjpms_japanese_ci"},
    {98, "eucjpms_bin"},
    {99, "cp1250_polish_ci"},
    {101, "utf16_unicode_ci"},
    {102, "utf16_icelandic_ci"},
    {103, "utf16_latvian_ci"},
    {104, "utf16_romanian_ci"},
    {105, "utf16_slovenian_ci"},
    {106, "utf16_polish_ci"},
    {107, "utf16_estonian_ci"},
    {108, "utf16_spanish_ci"},
    {109, "utf16_swedish_ci"},
    {110, "utf16_turkish_ci"},
    {111, "utf16_czech_ci"},
    {112, "utf16_danish_ci"},
    {113, "utf16_lithuanian_ci"},
    {114, "utf16_slovak_ci"},
    {115, "utf16_spanish2_ci"},
    {116, "utf16_roman_ci"},
    {117, "utf16_persian_ci"},
    {118, "utf16_esperanto_ci"},
    {119, "utf16_hungarian_ci"},
    {120, "utf16_sinhala_ci"},
    {121, "utf16_german2_ci"},
    {122, "utf16_croatian_ci"},
    {123, "utf16_unicode_520_ci"},
    {124, "utf16_vietnamese_ci"},
    {128, "ucs2_unicode_ci"},
    {129, "ucs2_icelandic_ci"},
    {130, "ucs2_latvian_ci"},
    {131, "ucs2_romanian_ci"},
    {132, "ucs2_slovenian_ci"},
    {133, "ucs2_polish_ci"},
    {134, "ucs2_estonian_ci"},
    {135, "ucs2_spanish_ci"},
    {136, "ucs2_swedish_ci"},
    {137, "ucs2_turkish_ci"},
    {138, "ucs2_czech_ci"},
    {139, "ucs2_danish_ci"},
    {140, "ucs2_lithuanian_ci"},
    {141, "ucs2_slovak_ci"},
    {142, "ucs2_spanish2_ci"},
    {143, "ucs2_roman_ci"},
    {144, "ucs2_persian_ci"},
    {145, "ucs2_esperanto_ci"},
    {146, "ucs2_hungarian_ci"},
    {147, "ucs2_sinhala_ci"},
    {148, "ucs2_german2_ci"},
    {149, "ucs2_croatian_ci"},
    {150, "ucs2_unicode_520_ci"},
    {151, "ucs2_vietnamese_ci"},
    {159, "ucs2_general_mysql500_ci"},
    {160, "utf32_unicode_ci"},
    {161, "utf32_icelandic_ci"},
    {162, "utf32_latvian_ci"},
    {163, "utf32_romanian_ci"},
    {164, "utf32_slovenian_ci"},
    {165, "utf32_polish_ci"},
    {166, "utf32_estonian_ci"},
    {167, "utf32_spanish_ci"},
    {168, "utf32_swedish_ci"},
    {169, "utf32_turkish_ci"},
    {170, "utf32_czech_ci"},
    {171, "utf32_danish_ci"},
    {172, "utf32_lithuanian_ci"},
    {173, "utf32_slovak_ci"},
    {174, "utf32_spanish2_ci"},
    {175, "utf32_roman_ci"},
    {176, "utf32_persian_ci"},
    {177, "utf32_esperanto_ci"},
    {178, "utf32_hungarian_ci"},
    {179, "utf32_sinhala_ci"},
    {180, "utf32_german2_ci"},
    {181, "utf32_croatian_ci"},
    {182, "utf32_unicode_520_ci"},
    {183, "utf32_vietnamese_ci"},
    {192, "utf8_unicode_ci"},
    {193, "utf8_icelandic_ci"},
    {194, "utf8_latvian_ci"},
    {195, "utf8_romanian_ci"},
    {196, "utf8_slovenian_ci"},
    {197, "utf8_polish_ci"},
    {198, "utf8_estonian_ci"},
    {199, "utf8_spanish_ci"},
    {200, "utf8_swedish_ci"},
    {201, "utf8_turkish_ci"},
    {202, "utf8_czech_ci"},
    {203, "utf8_danish_ci"},
    {204, "utf8_lithuanian_ci"},
    {205, "utf8_slovak_ci"},
    {206, "utf8_spanish2_ci"},
    {207, "utf8_roman_ci"},
    {208, "utf8_persian_ci"},
    {209, "utf8_esperanto_ci"},
    {210, "utf8_hungarian_ci"},
    {211, "utf8_sinhala_ci"},
    {212, "utf8_german2_ci"},
    {213, "utf8_croatian_ci"},
    {214, "utf8_unicode_520_ci"},
    {215, "utf8_vietnamese_ci"},
    {223, "utf8_general_mysql500_ci"},
    {224, "utf8mb4_unicode_ci"},
    {225, "utf8mb4_icelandic_ci"},
    {226, "utf8mb4_latvian_ci"},
    {227, "utf8mb4_romanian_ci"},
    {228, "utf8mb4_slovenian_ci"},
    {229, "utf8mb4_polish_ci"},
    {230, "utf8mb4_estonian_ci"},
    {231, "utf8mb4_spanish_ci"},
    {232, "utf8mb4_swedish_ci"},
    {233, "utf8mb4_turkish_ci"},
    {234, "utf8mb4_czech_ci"},
    {235, "utf8mb4_danish_ci"},
    {236, "utf8mb4_lithuanian_ci"},
    {237, "utf8mb4_slovak_ci"},
    {238, "utf8mb4_spanish2_ci"},
    {239, "utf8mb4_roman_ci"},
    {240, "utf8mb4_persian_ci"},
    {241, "utf8mb4_esperanto_ci"},
    {242, "utf8mb4_hungarian_ci"},
    {243, "utf8mb4_sinhala_ci"},
    {244, "utf8mb4_german2_ci"},
    {245, "utf8mb4_croatian_ci"},
    {246, "utf8mb4_unicode_520_ci"},
    {247, "utf8mb4_vietnamese_ci"},
    {248, "gb18030_chinese_ci"},
    {249, "gb18030_bin"},
    {250, "gb18030_unicode_520_ci"},
    {255, "utf8mb4_0900_ai_ci"},
}};

// The scan goes front to back and does not rely on the ascending order. The pointer returned
// refers into the constant table, so it stays valid and the caller does not own it.
const CollationInfo* find_collation(std::uint8_t number) {
    for (const auto& info : kCollations) {
        if (info.number == number) return &info;
    }
    // Reached for the numbers in the gaps and for 0; callers have to test for null before reading
    // the name.
    return nullptr;
}

}  // namespace

// The index is not range checked, so the argument must be a declared CharSet value (0 to 40). A
// number cast to CharSet from elsewhere has to be checked first.
std::string_view as_str(CharSet charset) {
    return kCharSets[static_cast<std::size_t>(charset)].name;
}

// Has the same precondition as as_str(CharSet), as it reads the same row. For latin1, row 25, it
// gives latin1_swedish_ci.
Collation default_collation(CharSet charset) {
    return kCharSets[static_cast<std::size_t>(charset)].default_collation;
}

// The match is exact: case counts and nothing is trimmed, so "UTF8MB4" is refused while "utf8mb4"
// is found.
Result<CharSet, core::Error> charset_from_str(std::string_view text) {
    for (std::size_t i = 0; i < kCharSets.size(); ++i) {
        // The position found is the enum value: "latin1" matches at i = 25, and as_str of that
        // result reads row 25 again, so the round trip gives the same name.
        if (kCharSets[i].name == text) return static_cast<CharSet>(i);
    }
    // The rejected text is copied into the message, so the error does not depend on the caller's
    // buffer. The explicit std::string is needed because a string literal and a string_view cannot
    // simply be added.
    return fail(core::Error::config("unsupported MySQL charset: " + std::string(text)));
}

std::string_view as_str(Collation collation) {
    const CollationInfo* info = find_collation(number(collation));
    // A Collation can hold a number without a row, so an empty view marks an unlisted one instead
    // of dereferencing null.
    return info != nullptr ? info->name : std::string_view();
}

// Also an exact, case-sensitive match, against collation names only: "utf8mb4" fails here although
// it is a character set. "binary" is in both tables, as character set row 3 and as collation 63.
Result<Collation, core::Error> collation_from_str(std::string_view text) {
    for (const auto& info : kCollations) {
        // The result comes from the row's number, not its position: "tis620_thai_ci" is the 17th
        // row but yields 18.
        if (info.name == text) return static_cast<Collation>(info.number);
    }
    return fail(core::Error::config("unsupported MySQL collation: " + std::string(text)));
}

// Numbers without a row give nullopt, so 17 is refused and 63 becomes binary. A wider number must
// be range checked before the call: 301 narrowed to eight bits is 45 and would pass as
// utf8mb4_general_ci.
std::optional<Collation> collation_from_number(std::uint8_t number) {
    if (find_collation(number) == nullptr) return std::nullopt;
    // The cast comes after the lookup, so as_str has a name for each value returned here.
    return static_cast<Collation>(number);
}

}  // namespace vorn::mysql
