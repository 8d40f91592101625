#pragma once
// Nested meta items: the comma-separated `key`, `key = value` and `key(...)`
// entries of an attribute like `#[vorn(rename = "x", json(nullable), skip)]`.
//
//   VORN_CHECK(parse_nested_meta(attr, [&](NestedMeta& meta) -> ParseResult<void> {
//       if (meta.path.is_ident("skip")) { skip = true; return {}; }
//       if (meta.path.is_ident("rename")) {
//           VORN_TRY(ParseStream* value, meta.value());   // "expected `=`"
//           VORN_TRY(LitStr lit, value->parse_lit_str());
//           rename = lit.value;
//           return {};
//       }
//       if (meta.path.is_ident("json")) {
//           if (meta.input.peek_group(Delimiter::Parenthesis))
//               return meta.parse_nested_meta([&](NestedMeta& inner) -> ParseResult<void> { ... });
//           return {};
//       }
//       return fail(meta.error("unexpected attribute"));
//   }));
//
// After each entry the visitor returns, the next token must be `,` or the end
// ("expected `,`"), so a value the visitor left unparsed is reported there.

#include <functional>
#include <string_view>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"

namespace vorn::macros::syntax {

class NestedMeta;
using NestedMetaVisitor = std::function<ParseResult<void>(NestedMeta&)>;

class NestedMeta {
public:
    NestedMeta(Path p, ParseStream& in) : path(std::move(p)), input(in) {}

    Path path;           // the entry's key
    ParseStream& input;  // positioned after the key

    // Consumes `=` and returns the cursor to parse the value from.
    ParseResult<ParseStream*> value();
    // Parses `(entry, entry, ...)` after the key with `visitor`.
    ParseResult<void> parse_nested_meta(const NestedMetaVisitor& visitor);
    // An error from the key to the last consumed token.
    SyntaxError error(std::string_view message) const;
};

// Visits the entries of `input` until its end. A missing key fails with
// "expected nested attribute", a literal in its place with "unexpected literal
// in nested attribute, expected ident", any other token with "unexpected token
// in nested attribute, expected ident".
ParseResult<void> parse_nested_meta(ParseStream& input, const NestedMetaVisitor& visitor);
// The entries inside an attribute's parentheses: `#[path(...)]`. Other forms
// fail: `#[path]` with "expected attribute arguments in parentheses: #[path(...)]",
// `#[path = x]` with "expected parentheses: #[path(...)]" at the `=`.
ParseResult<void> parse_nested_meta(const Attribute& attr, const NestedMetaVisitor& visitor);
// The entries of a meta list's group.
ParseResult<void> parse_nested_meta(const MetaList& list, const NestedMetaVisitor& visitor);

// The argument tokens of `#[path(args)]` (same errors as above).
ParseResult<const MetaList*> require_list(const Attribute& attr);

}  // namespace vorn::macros::syntax
