#pragma once
// The `vorn(...)` helper attributes of the derives and the item's `repr`,
// parsed into plain records, plus the per-shape checks that the expanders run
// before generating code. Every failure is a syntax error at the tokens it is
// about; the first one ends the parse.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::derives {

template <class T>
using DeriveResult = Result<T, syntax::SyntaxError>;

// The `rename_all` styles, in the order of their literals:
// "lowercase", "snake_case", "UPPERCASE", "SCREAMING_SNAKE_CASE",
// "kebab-case", "camelCase", "PascalCase".
enum class RenameStyle : std::uint8_t {
    Lower,
    Snake,
    Upper,
    ScreamingSnake,
    Kebab,
    Camel,
    Pascal,
};

// `#[vorn(json)]` or `#[vorn(json(nullable))]`.
enum class JsonMode : std::uint8_t { Plain, Nullable };

// `#[vorn(type_name = "...")]`: the value and where its literal stands.
struct TypeName {
    std::string value;
    syntax::Span span;
};

// The item's attributes.
struct VornContainerAttributes {
    bool transparent = false;
    std::optional<TypeName> type_name;
    std::optional<RenameStyle> rename_all;
    std::optional<syntax::Ident> repr;  // `#[repr(u8)]` gives `u8`
    bool no_pg_array = false;
    bool default_ = false;  // `#[vorn(default)]`
};

// The attributes of one field or variant.
struct VornChildAttributes {
    std::optional<std::string> rename;
    bool default_ = false;  // `#[vorn(default)]`
    bool flatten = false;
    std::optional<syntax::Type> try_from;
    bool skip = false;
    std::optional<JsonMode> json;
};

DeriveResult<VornContainerAttributes> parse_container_attributes(const std::vector<syntax::Attribute>& attrs);
DeriveResult<VornChildAttributes> parse_child_attributes(const std::vector<syntax::Attribute>& attrs);

// For a tuple struct with exactly one field.
DeriveResult<VornContainerAttributes> check_transparent_attributes(const syntax::DeriveInput& item,
                                                                   const syntax::Field& field);
// The first step of both enum checks: no `transparent`, and only unit
// variants (an enum stands for text or an integer, not a value with data).
DeriveResult<VornContainerAttributes> check_enum_attributes(
    const syntax::DeriveInput& item, const syntax::Punctuated<syntax::Variant>& variants);
// For an enum with `repr` (stored as an integer).
DeriveResult<VornContainerAttributes> check_weak_enum_attributes(
    const syntax::DeriveInput& item, const syntax::Punctuated<syntax::Variant>& variants);
// For an enum without `repr` (stored as text).
DeriveResult<VornContainerAttributes> check_strong_enum_attributes(
    const syntax::DeriveInput& item, const syntax::Punctuated<syntax::Variant>& variants);
// For a struct with named fields, used as a record.
DeriveResult<VornContainerAttributes> check_struct_attributes(
    const syntax::DeriveInput& item, const syntax::Punctuated<syntax::Field>& fields);

}  // namespace vorn::macros::derives
