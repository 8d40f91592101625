/*
 * Reads the `#[vorn(...)]` and `#[repr(...)]` attributes of a derive input into plain structs and
 * rejects those that do not fit the shape of the type. One parser handles containers and one
 * handles fields and variants; each folds a whole attribute list into a single result, so a
 * conflict between two separate attributes is still seen. The `check_*` functions run the
 * container parser first, then apply the rules of their shape and return the container result.
 * Field and variant attributes are parsed there only to be checked and are then dropped, so a
 * caller that needs their values has to parse them itself.
 */
#include "vorn-macros-core/src/derives/attributes.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "vorn-macros-core/src/syntax/meta.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"

namespace vorn::macros::derives {

using syntax::Attribute;
using syntax::NestedMeta;
using syntax::ParseResult;
using syntax::ParseStream;
using syntax::SyntaxError;

namespace {

// The order here is also the order in which the error message lists the accepted values.
constexpr std::array<std::pair<std::string_view, RenameStyle>, 7> rename_styles{{
    {"lowercase", RenameStyle::Lower},
    {"snake_case", RenameStyle::Snake},
    {"UPPERCASE", RenameStyle::Upper},
    {"SCREAMING_SNAKE_CASE", RenameStyle::ScreamingSnake},
    {"kebab-case", RenameStyle::Kebab},
    {"camelCase", RenameStyle::Camel},
    {"PascalCase", RenameStyle::Pascal},
}};

// The match is exact, including case: `lowercase` is found, `Lowercase` is not.
std::optional<RenameStyle> rename_style(std::string_view literal) {
    for (const auto& [text, style] : rename_styles)
        if (text == literal) return style;
    return std::nullopt;
}

// The accepted values, quoted and comma-separated, for the error message.
std::string rename_style_list() {
    std::string out;
    for (const auto& [text, style] : rename_styles) {
        if (!out.empty()) out += ", ";
        out += fmt::format("\"{}\"", text);
    }
    return out;
}

// Points at the whole attribute, for flag keys that have no literal to point at.
SyntaxError duplicate_at_attribute(const Attribute& attr) {
    return syntax::error_spanned(attr.tokens(), "duplicate attribute");
}

// `key = "literal"`.
ParseResult<syntax::LitStr> string_value(NestedMeta& meta) {
    VORN_TRY(ParseStream * value, meta.value());
    return value->parse_lit_str();
}

// Handles one entry of one attribute. `out` is shared by all attributes of the item, so
// `#[vorn(transparent)] #[vorn(transparent)]` is refused just like a repeat inside one list.
ParseResult<void> parse_vorn_container_entry(const Attribute& attr, NestedMeta& meta,
                                             VornContainerAttributes& out) {
    // The three flags differ only in key and target, so pointers into `out` let one loop serve
    // them all.
    for (auto [key, flag] :
         {std::pair{"transparent", &out.transparent}, std::pair{"no_pg_array", &out.no_pg_array},
          std::pair{"default", &out.default_}}) {
        if (!meta.path.is_ident(key)) continue;
        if (*flag) return fail(duplicate_at_attribute(attr));
        *flag = true;
        return {};
    }
    if (meta.path.is_ident("rename_all")) {
        VORN_TRY(syntax::LitStr lit, string_value(meta));
        auto style = rename_style(lit.value);
        // The value is judged before the duplicate test, so a second `rename_all` with an unknown
        // style is reported for its value, not as a duplicate.
        if (!style)
            return fail(SyntaxError("unexpected value for rename_all; expected one of " + rename_style_list(),
                                    lit.span));
        if (out.rename_all) return fail(SyntaxError("duplicate attribute", lit.span));
        out.rename_all = style;
        return {};
    }
    if (meta.path.is_ident("type_name")) {
        VORN_TRY(syntax::LitStr lit, string_value(meta));
        if (out.type_name) return fail(SyntaxError("duplicate attribute", lit.span));
        // The span is kept with the text so that later errors about the name can point at the
        // literal.
        out.type_name = TypeName{std::move(lit.value), lit.span};
        return {};
    }
    // Unknown keys are errors on a container, whereas the field and variant parser lets them pass.
    return fail(syntax::error_spanned(meta.path.tokens, "unexpected attribute"));
}

// `#[repr(...)]`: the first entry that is a bare path names the integer type.
ParseResult<void> parse_repr(const syntax::MetaList& list, VornContainerAttributes& out) {
    ParseStream input(list.group.stream, list.group.close);
    VORN_TRY(auto entries, syntax::parse_terminated<syntax::Meta>(input));
    for (const syntax::Meta& entry : entries) {
        const syntax::Path* path = entry.bare_path();
        // Entries with arguments are passed over: `#[repr(align(4), u8)]` yields `u8`. The
        // duplicate test sits behind this line, so a further `#[repr(align(4))]` beside
        // `#[repr(u8)]` is accepted.
        if (!path) continue;
        if (out.repr) return fail(syntax::error_spanned(list.group.stream, "duplicate attribute"));
        const syntax::Ident* ident = path->get_ident();
        if (!ident) {
            return fail(syntax::error_spanned(path->tokens,
                                              "expected a single identifier such as `u8` in #[repr(..)]"));
        }
        // Only the form is checked, a single identifier; whether it names an integer type is not
        // decided here.
        out.repr = *ident;
        return {};
    }
    return {};
}

}  // namespace

// Attributes other than `vorn` and `repr` belong to someone else and are skipped. An item without
// either gives the default-constructed result.
DeriveResult<VornContainerAttributes> parse_container_attributes(const std::vector<Attribute>& attrs) {
    VornContainerAttributes out;
    for (const Attribute& attr : attrs) {
        if (attr.path().is_ident("vorn")) {
            VORN_CHECK(syntax::parse_nested_meta(
                attr, [&](NestedMeta& meta) { return parse_vorn_container_entry(attr, meta, out); }));
        } else if (attr.path().is_ident("repr")) {
            // A `repr` without a parenthesised list is ignored here.
            if (const syntax::MetaList* list = attr.meta.list()) VORN_CHECK(parse_repr(*list, out));
        }
    }
    return out;
}

namespace {

// Accepts `json` alone or `json(nullable)`. Peeking first matters: the bare form must leave the
// input untouched for the entry that follows.
ParseResult<void> parse_json_mode(NestedMeta& meta, VornChildAttributes& out) {
    if (!meta.input.peek_group(syntax::Delimiter::Parenthesis)) {
        out.json = JsonMode::Plain;
        return {};
    }
    VORN_TRY(auto group, meta.input.parse_group(syntax::Delimiter::Parenthesis));
    VORN_TRY(syntax::Ident mode, group.content.parse_ident());
    // Checked before the word itself, so `json(other, x)` is reported for the extra tokens rather
    // than for `other`.
    VORN_CHECK(group.content.expect_end());
    // The raw spelling `r#nullable` carries the same name, so it has to be ruled out separately.
    if (mode.name != "nullable" || mode.raw) {
        return fail(SyntaxError("Unrecognized `json` attribute. Valid values are `json` or `json(nullable)`",
                                mode.span));
    }
    out.json = JsonMode::Nullable;
    return {};
}

// Handles one entry of a field's or variant's attribute. Keys with a string value may be given
// once across all attributes; the plain flags may be repeated, since setting them again changes
// nothing.
ParseResult<void> parse_vorn_child_entry(NestedMeta& meta, VornChildAttributes& out) {
    if (meta.path.is_ident("rename")) {
        VORN_TRY(syntax::LitStr lit, string_value(meta));
        if (out.rename) return fail(SyntaxError("duplicate attribute", lit.span));
        out.rename = std::move(lit.value);
    } else if (meta.path.is_ident("try_from")) {
        VORN_TRY(syntax::LitStr lit, string_value(meta));
        if (out.try_from) return fail(SyntaxError("duplicate attribute", lit.span));
        // The string holds Rust source for a type, as in `try_from = "i64"`; text that does not
        // parse as a type fails here and not in the generated code.
        VORN_TRY(syntax::Type ty, lit.parse<syntax::Type>());
        out.try_from = std::move(ty);
    } else if (meta.path.is_ident("default")) {
        out.default_ = true;
    } else if (meta.path.is_ident("flatten")) {
        out.flatten = true;
    } else if (meta.path.is_ident("skip")) {
        out.skip = true;
    } else if (meta.path.is_ident("json")) {
        return parse_json_mode(meta, out);
    }
    // Any other key is not ours to judge; a value after it is left for the
    // entry parser, which then reports the unexpected token.
    return {};
}

}  // namespace

DeriveResult<VornChildAttributes> parse_child_attributes(const std::vector<Attribute>& attrs) {
    VornChildAttributes out;
    for (const Attribute& attr : attrs) {
        if (!attr.path().is_ident("vorn")) continue;
        VORN_CHECK(syntax::parse_nested_meta(
            attr, [&](NestedMeta& meta) { return parse_vorn_child_entry(meta, out); }));
        // Tested after each attribute against everything gathered so far. With `#[vorn(json)]
        // #[vorn(flatten)]` the error lands on the second attribute, the one that completes the
        // conflict, and the order of the two keys does not matter.
        if (out.json && out.flatten) {
            return fail(syntax::error_spanned(attr.tokens(),
                                              "Cannot use `json` and `flatten` together on the same field"));
        }
    }
    return out;
}

namespace {

SyntaxError at_item(const syntax::DeriveInput& item, std::string message) {
    return syntax::error_spanned(item.tokens, std::move(message));
}

constexpr const char* unexpected_rename_all = "unexpected #[vorn(rename_all = ..)]";
constexpr const char* unexpected_rename = "unexpected #[vorn(rename = ..)]";
constexpr const char* unexpected_transparent = "unexpected #[vorn(transparent)]";
constexpr const char* unexpected_repr = "unexpected #[repr(..)]";

}  // namespace

// `field` is the wrapped field, and both refusals point at it even though `rename_all` is written
// on the container. Neither `transparent` nor `repr` is tested; the caller gets them as parsed.
DeriveResult<VornContainerAttributes> check_transparent_attributes(const syntax::DeriveInput& item,
                                                                   const syntax::Field& field) {
    VORN_TRY(VornContainerAttributes attributes, parse_container_attributes(item.attrs));
    if (attributes.rename_all) return fail(syntax::error_spanned(field.tokens, unexpected_rename_all));
    VORN_TRY(VornChildAttributes child, parse_child_attributes(field.attrs));
    if (child.rename) return fail(syntax::error_spanned(field.tokens, unexpected_rename));
    return attributes;
}

// The rules common to both kinds of enum. The weak and strong checks call this first, so its
// errors come before theirs.
DeriveResult<VornContainerAttributes> check_enum_attributes(
    const syntax::DeriveInput& item, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_TRY(VornContainerAttributes attributes, parse_container_attributes(item.attrs));
    if (attributes.transparent) return fail(at_item(item, unexpected_transparent));
    for (const syntax::Variant& variant : variants)
        if (variant.fields.kind != syntax::Fields::Kind::Unit)
            return fail(syntax::error_spanned(
                variant.tokens,
                "variants with fields are not supported: only unit variants (text or integer enums) can be a SQL type"));
    return attributes;
}

// For enums represented by an integer. `repr` is required here and refused by the strong check, so
// no enum passes both. Renaming is refused on the enum and on each variant.
DeriveResult<VornContainerAttributes> check_weak_enum_attributes(
    const syntax::DeriveInput& item, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_TRY(VornContainerAttributes attributes, check_enum_attributes(item, variants));
    if (!attributes.repr) return fail(at_item(item, "expected #[repr(..)]"));
    if (attributes.rename_all) return fail(at_item(item, unexpected_rename_all));
    for (const syntax::Variant& variant : variants) {
        VORN_TRY(VornChildAttributes child, parse_child_attributes(variant.attrs));
        if (child.rename) return fail(syntax::error_spanned(variant.tokens, unexpected_rename));
    }
    return attributes;
}

// `rename_all` is allowed and returned. Variant attributes are not parsed here, so a malformed one
// goes unnoticed by this check.
DeriveResult<VornContainerAttributes> check_strong_enum_attributes(
    const syntax::DeriveInput& item, const syntax::Punctuated<syntax::Variant>& variants) {
    VORN_TRY(VornContainerAttributes attributes, check_enum_attributes(item, variants));
    if (attributes.repr) return fail(at_item(item, unexpected_repr));
    return attributes;
}

// Container refusals come before the field loop, so a struct with both `rename_all` and a renamed
// field is reported for `rename_all`. `type_name`, `default` and `no_pg_array` pass through to the
// caller.
DeriveResult<VornContainerAttributes> check_struct_attributes(
    const syntax::DeriveInput& item, const syntax::Punctuated<syntax::Field>& fields) {
    VORN_TRY(VornContainerAttributes attributes, parse_container_attributes(item.attrs));
    if (attributes.transparent) return fail(at_item(item, unexpected_transparent));
    if (attributes.rename_all) return fail(at_item(item, unexpected_rename_all));
    if (attributes.repr) return fail(at_item(item, unexpected_repr));
    for (const syntax::Field& field : fields) {
        VORN_TRY(VornChildAttributes child, parse_child_attributes(field.attrs));
        if (child.rename) return fail(syntax::error_spanned(field.tokens, unexpected_rename));
    }
    return attributes;
}

}  // namespace vorn::macros::derives
