/*
 * Holds what the derive expanders share: choosing an expander by the item's shape, preparing
 * generics for the impl, finding unused names, and working out the text of a variant. An expansion
 * enters through dispatch_by_shape, which calls back into the expander, and that in turn uses the
 * helpers here to build its template values. Renaming splits a name into words at separators and
 * case changes, recases each word and joins them again. The helpers keep no state between calls;
 * those that extend generics work on the caller's copy, which impl_generics_of has to create
 * first.
 */
#include "vorn-macros-core/src/derives/mod.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <set>
#include <variant>
#include <vector>

#include "vorn-macros-core/src/derives/decode.hpp"
#include "vorn-macros-core/src/derives/encode.hpp"
#include "vorn-macros-core/src/derives/type.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"

namespace vorn::macros::derives {

namespace {

::icu::UnicodeString to_unicode(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character.
    return ::icu::UnicodeString::fromUTF8(::icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const ::icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

::icu::UnicodeString lower(::icu::UnicodeString text) {
    // The root locale keeps the result independent of the build machine: under Turkish rules `ID`
    // would become `ıd`.
    return text.toLower(::icu::Locale::getRoot());
}
::icu::UnicodeString upper(::icu::UnicodeString text) {
    return text.toUpper(::icu::Locale::getRoot());
}

// First character title-cased (full mapping, so `ß` becomes `Ss`), the rest
// lower-cased.
::icu::UnicodeString capitalise(const ::icu::UnicodeString& word) {
    if (word.isEmpty()) return word;
    // Steps by code point, so a character stored as a surrogate pair is not cut in half.
    int32_t first_end = word.moveIndex32(0, 1);
    ::icu::UnicodeString head(word, 0, first_end);
    // The flags make ICU title-case the character where it stands, without moving on to a later
    // letter, and leave lower-casing to the tail.
    head.toTitle(nullptr, ::icu::Locale::getRoot(), U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE);
    ::icu::UnicodeString tail(word, first_end);
    return head + lower(tail);
}

bool is_separator(UChar32 c) {
    return c == '_' || c == '-' || u_isUWhiteSpace(c);
}

// The case of the latest cased letter in the current word. `Boundary` holds at the start of a word
// and right after a split.
enum class CaseState { Boundary, Lower, Upper };

// Runs of separators are dropped and never give empty words, so `a__b` yields `a`, `b`, and `__`
// yields no words at all. Inside a run without separators there are two more cuts: between a lower
// and an upper letter, and before the last capital of a capital run that a lower letter follows.
// `XMLHttpRequest` thus gives `XML`, `Http`, `Request`.
std::vector<::icu::UnicodeString> split_words(const ::icu::UnicodeString& name) {
    std::vector<::icu::UnicodeString> words;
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
            // The last character has no successor to compare; the rest of the word is added after
            // the loop.
            if (i + 1 == end) break;
            UChar32 next = chars[i + 1].second;
            // A character without case, such as a digit, keeps the previous state: in `Utf8Mb4`
            // the `8` still counts as lower, so the cut falls before `M`.
            CaseState next_state = u_isULowercase(c)   ? CaseState::Lower
                                   : u_isUUppercase(c) ? CaseState::Upper
                                                       : state;
            if (next_state == CaseState::Lower && u_isUUppercase(next)) {
                // The cut falls after the current character: `In` ends where `P` of `InProgress`
                // begins.
                int32_t split = chars[i + 1].first;
                words.emplace_back(name, start, split - start);
                start = split;
                state = CaseState::Boundary;
            } else if (state == CaseState::Upper && u_isUUppercase(c) && u_isULowercase(next)) {
                // The cut falls before the current character: at `H` in `XMLHttp` the next letter
                // is lower, so `H` opens the new word.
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

::icu::UnicodeString join(const std::vector<::icu::UnicodeString>& words, std::string_view separator) {
    ::icu::UnicodeString out;
    ::icu::UnicodeString sep = to_unicode(separator);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += sep;
        out += words[i];
    }
    return out;
}

// The identifiers and the lifetime names that occur anywhere in `tokens`.
void collect_names(const syntax::TokenStream& tokens, std::set<std::string>& idents,
                   std::set<std::string>& lifetimes) {
    const syntax::Punct* previous = nullptr;
    for (const syntax::TokenTree& tree : tokens.trees) {
        if (const syntax::Group* group = tree.group()) {
            collect_names(group->stream, idents, lifetimes);
        } else if (const syntax::Ident* ident = tree.ident()) {
            // A lifetime arrives as two tokens, a joint `'` and an identifier. The names are kept
            // apart because `'r` and a type `r` do not clash.
            const bool lifetime =
                previous && previous->ch == '\'' && previous->spacing == syntax::Spacing::Joint;
            (lifetime ? lifetimes : idents).insert(ident->name);
        }
        // Null unless this token is punctuation, so a quote counts only for the token directly
        // after it.
        previous = tree.punct();
    }
}

// Tries the base first, then appends numbers: with `DB` and `DB1` taken the result is `DB2`.
std::string fresh_name(const std::set<std::string>& taken, std::string_view base) {
    std::string name(base);
    for (int suffix = 1; taken.count(name) != 0; ++suffix) name = fmt::format("{}{}", base, suffix);
    return name;
}

}  // namespace

// Searches all the item's tokens, not just its parameters, so a type merely mentioned in a field
// is avoided too.
syntax::Ident fresh_ident(const syntax::DeriveInput& input, std::string_view base) {
    std::set<std::string> idents, lifetimes;
    collect_names(input.tokens, idents, lifetimes);
    return syntax::Ident{fresh_name(idents, base), false, syntax::Span::call_site()};
}

syntax::Lifetime fresh_lifetime(const syntax::DeriveInput& input, std::string_view base) {
    std::set<std::string> idents, lifetimes;
    collect_names(input.tokens, idents, lifetimes);
    const syntax::Span span = syntax::Span::call_site();
    return syntax::Lifetime{span, syntax::Ident{fresh_name(lifetimes, base), false, span}};
}

std::string rename_all(std::string_view name, RenameStyle style) {
    ::icu::UnicodeString text = to_unicode(name);
    switch (style) {
        case RenameStyle::Lower:
            // These two styles recase the whole name and keep its separators: `In_Progress`
            // becomes `in_progress`, but `InProgress` becomes `inprogress`.
            return to_utf8(lower(text));
        case RenameStyle::Upper:
            return to_utf8(upper(text));
        default:
            break;
    }
    std::vector<::icu::UnicodeString> words = split_words(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        ::icu::UnicodeString& word = words[i];
        switch (style) {
            case RenameStyle::Snake:
            case RenameStyle::Kebab:
                word = lower(word);
                break;
            case RenameStyle::ScreamingSnake:
                word = upper(word);
                break;
            case RenameStyle::Camel:
                // Only the first word stays lower: `in_progress` gives `inProgress`.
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
            // Reached by the camel and Pascal styles alone, as the lower and upper ones have
            // already returned.
            return to_utf8(join(words, ""));
    }
}

// The first failing derive ends the expansion, so one mistake in a shared attribute is reported
// once and not three times.
DeriveResult<syntax::TokenStream> expand_derive_type_encode_decode(const syntax::DeriveInput& input) {
    VORN_TRY(syntax::TokenStream encode, expand_derive_encode(input));
    VORN_TRY(syntax::TokenStream decode, expand_derive_decode(input));
    VORN_TRY(syntax::TokenStream type, expand_derive_type(input));
    syntax::TokenStream out = std::move(encode);
    out.extend(std::move(decode));
    out.extend(std::move(type));
    return out;
}

syntax::SyntaxError error_at_item(const syntax::DeriveInput& input, std::string message) {
    return syntax::error_spanned(input.tokens, std::move(message));
}

DeriveResult<syntax::TokenStream> dispatch_by_shape(const syntax::DeriveInput& input,
                                                    const ShapeExpanders& expanders) {
    // Parsed before the shape is looked at, so a malformed attribute is reported ahead of an
    // unsupported shape.
    VORN_TRY(VornContainerAttributes attributes, parse_container_attributes(input.attrs));
    if (const syntax::DataStruct* data = input.data.as_struct()) {
        const syntax::Fields& fields = data->fields;
        switch (fields.kind) {
            case syntax::Fields::Kind::Named:
                return expanders.record(input, fields.fields);
            case syntax::Fields::Kind::Unnamed:
                // A lone unnamed field is enough; `transparent` need not be written for this path.
                if (fields.fields.size() == 1)
                    return expanders.transparent(input, fields.fields.values.front());
                return fail(error_at_item(
                    input, "structs with zero or more than one unnamed field are not supported"));
            case syntax::Fields::Kind::Unit:
                return fail(error_at_item(input, "unit structs are not supported"));
        }
    }
    if (const syntax::DataEnum* data = input.data.as_enum()) {
        // The presence of `repr` alone decides between integer and text storage.
        if (attributes.repr) return expanders.weak_enum(input, data->variants);
        return expanders.strong_enum(input, data->variants);
    }
    return fail(error_at_item(input, "unions are not supported"));
}

// Returns a copy, leaving the input's generics for the type's arguments. The `vorn` attributes on
// parameters are removed because Rust accepts helper attributes only on the item being derived,
// not on a generated impl.
syntax::Generics impl_generics_of(const syntax::DeriveInput& input) {
    syntax::Generics generics = input.generics;
    auto drop_vorn = [](std::vector<syntax::Attribute>& attrs) {
        std::erase_if(attrs, [](const syntax::Attribute& attr) { return attr.path().is_ident("vorn"); });
    };
    for (syntax::GenericParam& param : generics.params) {
        std::visit([&](auto& p) { drop_vorn(p.attrs); }, param.value);
    }
    return generics;
}

DeriveResult<void> insert_param(syntax::Generics& generics, const syntax::TokenStream& param) {
    VORN_TRY(syntax::GenericParam parsed, syntax::parse_all<syntax::GenericParam>(param));
    generics.params.insert(generics.params.begin(), std::move(parsed));
    // A type without generics has no angle brackets yet, and the new parameter needs them;
    // existing ones are kept.
    if (!generics.lt) generics.lt = syntax::Span::call_site();
    if (!generics.gt) generics.gt = syntax::Span::call_site();
    return {};
}

// The predicate is parsed before the generics are touched, so a failure leaves them as they were.
DeriveResult<void> add_predicate(syntax::Generics& generics, const syntax::TokenStream& predicate) {
    VORN_TRY(syntax::WherePredicate parsed, syntax::parse_all<syntax::WherePredicate>(predicate));
    generics.make_where_clause().predicates.push_back(std::move(parsed));
    return {};
}

// An explicit `rename` wins and is taken as written, without the container's style; without
// either, the variant's own name is used.
std::string variant_text(const syntax::Ident& variant, const VornChildAttributes& child,
                         const VornContainerAttributes& container) {
    if (child.rename) return *child.rename;
    if (container.rename_all) return rename_all(variant.name, *container.rename_all);
    return syntax::to_string(variant);
}

syntax::Literal name_literal(const syntax::Ident& name) {
    return syntax::make_string_literal(syntax::to_string(name), syntax::Span::call_site());
}

}  // namespace vorn::macros::derives
