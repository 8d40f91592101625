#include "derives/mod.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace vorn::macros::derives {

namespace {

icu::UnicodeString to_unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString lower(icu::UnicodeString text) {
    return text.toLower(icu::Locale::getRoot());
}
icu::UnicodeString upper(icu::UnicodeString text) {
    return text.toUpper(icu::Locale::getRoot());
}

// First character title-cased (full mapping, so `ß` becomes `Ss`), the rest
// lower-cased.
icu::UnicodeString capitalise(const icu::UnicodeString& word) {
    if (word.isEmpty()) return word;
    int32_t first_end = word.moveIndex32(0, 1);
    icu::UnicodeString head(word, 0, first_end);
    head.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE);
    icu::UnicodeString tail(word, first_end);
    return head + lower(tail);
}

bool is_separator(UChar32 c) {
    return c == '_' || c == '-' || u_isUWhiteSpace(c);
}

enum class CaseState { Boundary, Lower, Upper };

std::vector<icu::UnicodeString> split_words(const icu::UnicodeString& name) {
    std::vector<icu::UnicodeString> words;
    // Code points with their offsets, so look-ahead is simple.
    std::vector<std::pair<int32_t, UChar32>> chars;
    for (int32_t i = 0; i < name.length();) {
        UChar32 c = name.char32At(i);
        chars.emplace_back(i, c);
        i = name.moveIndex32(i, 1);
    }
    std::size_t index = 0;
    while (index < chars.size()) {
        while (index < chars.size() && is_separator(chars[index].second)) ++index;
        std::size_t end = index;
        while (end < chars.size() && !is_separator(chars[end].second)) ++end;
        if (index == end) break;

        int32_t word_end = end < chars.size() ? chars[end].first : name.length();
        int32_t start = chars[index].first;
        CaseState state = CaseState::Boundary;
        for (std::size_t i = index; i < end; ++i) {
            UChar32 c = chars[i].second;
            if (i + 1 == end) break;
            UChar32 next = chars[i + 1].second;
            CaseState next_state = u_isULowercase(c)   ? CaseState::Lower
                                   : u_isUUppercase(c) ? CaseState::Upper
                                                       : state;
            if (next_state == CaseState::Lower && u_isUUppercase(next)) {
                int32_t split = chars[i + 1].first;
                words.emplace_back(name, start, split - start);
                start = split;
                state = CaseState::Boundary;
            } else if (state == CaseState::Upper && u_isUUppercase(c) && u_isULowercase(next)) {
                int32_t split = chars[i].first;
                words.emplace_back(name, start, split - start);
                start = split;
                state = CaseState::Boundary;
            } else {
                state = next_state;
            }
        }
        words.emplace_back(name, start, word_end - start);
        index = end;
    }
    return words;
}

icu::UnicodeString join(const std::vector<icu::UnicodeString>& words, std::string_view separator) {
    icu::UnicodeString out;
    icu::UnicodeString sep = to_unicode(separator);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += sep;
        out += words[i];
    }
    return out;
}

}  // namespace

std::string rename_all(std::string_view name, RenameStyle style) {
    icu::UnicodeString text = to_unicode(name);
    switch (style) {
        case RenameStyle::Lower:
            return to_utf8(lower(text));
        case RenameStyle::Upper:
            return to_utf8(upper(text));
        default:
            break;
    }
    std::vector<icu::UnicodeString> words = split_words(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        icu::UnicodeString& word = words[i];
        switch (style) {
            case RenameStyle::Snake:
            case RenameStyle::Kebab:
                word = lower(word);
                break;
            case RenameStyle::ScreamingSnake:
                word = upper(word);
                break;
            case RenameStyle::Camel:
                word = i == 0 ? lower(word) : capitalise(word);
                break;
            case RenameStyle::Pascal:
                word = capitalise(word);
                break;
            case RenameStyle::Lower:
            case RenameStyle::Upper:
                break;
        }
    }
    switch (style) {
        case RenameStyle::Snake:
        case RenameStyle::ScreamingSnake:
            return to_utf8(join(words, "_"));
        case RenameStyle::Kebab:
            return to_utf8(join(words, "-"));
        default:
            return to_utf8(join(words, ""));
    }
}

}  // namespace vorn::macros::derives
