#pragma once
// Identifier rules: which names are identifiers, which are keywords, and how
// an identifier is written back (`r#` for raw ones).

#include <string>
#include <string_view>

#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::syntax {

// Strict and reserved keywords of the 2021 edition (`as`, `fn`, `self`, `async`,
// `try`, ...). The weak keywords (`union`, `macro_rules`, `'static`) are not
// listed: they are ordinary identifiers outside their special positions.
bool is_keyword(std::string_view name);

// Unicode XID_Start / XID_Continue (plus `_` as a start character).
bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);

// Whether `name` (UTF-8, without `r#`) has identifier shape: XID_Start or `_`
// followed by XID_Continue characters, and is not a lone `_`.
bool is_ident_shape(std::string_view name);

// Whether `name` can be written as a raw identifier `r#name`: identifier shape
// and not one of `crate`, `self`, `super`, `Self`, `_`.
bool can_be_raw(std::string_view name);

// An identifier with the given span. A leading `r#` makes it raw; a name that
// is a keyword (other than the path keywords) is turned raw so that it prints
// as a usable identifier, e.g. make_ident("type", s) prints as `r#type`.
Ident make_ident(std::string_view name, Span span);
// An identifier exactly as named, never turned raw (`self`, `Self`, `crate`).
Ident make_plain_ident(std::string_view name, Span span);

// The identifier as written: `name`, or `r#name` for a raw one.
std::string to_string(const Ident& ident);

// Compares the identifier's text (without `r#`) with `name`.
inline bool operator==(const Ident& ident, std::string_view name) {
    return ident.name == name;
}

}  // namespace vorn::macros::syntax
