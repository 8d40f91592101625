/*
 * Walks the comma-separated entries of an attribute's argument list and hands each one to a
 * caller's visitor. The attribute overload first requires the parenthesised form, the list
 * overload opens a stream over the group, and both end in the stream loop, which reads a key, runs
 * the visitor and checks the separator. The visitor shares the loop's cursor by reference, so it
 * must consume exactly its entry's value before returning. The first error from the key, visitor
 * or separator ends the walk.
 */
#include "vorn-macros-core/src/syntax/meta.hpp"

#include <fmt/format.h>

namespace vorn::macros::syntax {

namespace {

// The key of an entry: identifiers (keywords too) joined by `::`.
ParseResult<Path> parse_entry_path(ParseStream& input) {
    const ParseStream start = input.fork();
    Path path;
    if (input.peek_punct("::")) {
        VORN_CHECK(input.expect_punct("::"));
        path.leading_colon = true;
    }
    if (!input.peek_any_ident()) {
        if (input.is_empty()) return fail(input.error("expected nested attribute"));
        if (input.peek_literal_token()) {
            return fail(input.error("unexpected literal in nested attribute, expected ident"));
        }
        return fail(input.error("unexpected token in nested attribute, expected ident"));
    }
    VORN_TRY(Ident first, input.parse_any_ident());
    path.segments.push_back(PathSegment{std::move(first), {}});
    while (input.peek_punct("::")) {
        // The separator is read on a fork and committed only once an identifier follows. For
        // `a::b::<T>` the key is `a::b` and the input stays before the second `::`.
        ParseStream ahead = input.fork();
        VORN_CHECK(ahead.expect_punct("::"));
        if (!ahead.peek_any_ident()) break;
        VORN_TRY(Ident next, ahead.parse_any_ident());
        path.segments.push_back(PathSegment{std::move(next), {}});
        input.advance_to(ahead);
    }
    // The starting fork was taken before any leading `::`, so the tokens include it.
    path.tokens = start.tokens_until(input);
    return path;
}

std::string display_path(const Path& path) {
    std::string out = path.leading_colon ? "::" : "";
    for (std::size_t i = 0; i < path.segments.size(); ++i) {
        if (i > 0) out += "::";
        out += path.segments[i].ident.name;
    }
    return out;
}

}  // namespace

ParseResult<ParseStream*> NestedMeta::value() {
    VORN_CHECK(input.expect_punct("="));
    return &input;
}

ParseResult<void> NestedMeta::parse_nested_meta(const NestedMetaVisitor& visitor) {
    VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
    // The group's content is a stream of its own, so the nested walk ends with the group, not with
    // the outer entries.
    return syntax::parse_nested_meta(group.content, visitor);
}

SyntaxError NestedMeta::error(std::string_view message) const {
    const Span start = path.segments.empty() ? input.span() : path.segments.front().ident.span;
    return SyntaxError(std::string(message), start, input.prev_span());
}

// A key is parsed before any emptiness test, so empty input fails with "expected nested
// attribute". The test after the comma permits a trailing one: `a, b,` gives two visits.
ParseResult<void> parse_nested_meta(ParseStream& input, const NestedMetaVisitor& visitor) {
    while (true) {
        VORN_TRY(Path path, parse_entry_path(input));
        NestedMeta meta(std::move(path), input);
        VORN_CHECK(visitor(meta));
        if (input.is_empty()) return {};
        VORN_CHECK(input.expect_punct(","));
        if (input.is_empty()) return {};
    }
}

ParseResult<void> parse_nested_meta(const MetaList& list, const NestedMetaVisitor& visitor) {
    ParseStream input(list.group.stream, list.group.close);
    return parse_nested_meta(input, visitor);
}

ParseResult<const MetaList*> require_list(const Attribute& attr) {
    const char* style = attr.style == AttrStyle::Inner ? "#!" : "#";
    if (const MetaList* list = attr.meta.list()) return list;
    if (const MetaNameValue* nv = attr.meta.name_value()) {
        return fail(SyntaxError(
            fmt::format("expected parentheses: {}[{}(...)]", style, display_path(nv->path)), nv->eq));
    }
    const Path& path = attr.meta.path();
    // A path without segments has no identifier to point at, so the error falls back to the `#`.
    const Span first = path.segments.empty() ? attr.pound : path.segments.front().ident.span;
    const Span last = path.segments.empty() ? attr.pound : path.segments.back().ident.span;
    return fail(SyntaxError(
        fmt::format("expected attribute arguments in parentheses: {}[{}(...)]", style, display_path(path)),
        first, last));
}

ParseResult<void> parse_nested_meta(const Attribute& attr, const NestedMetaVisitor& visitor) {
    VORN_TRY(const MetaList* list, require_list(attr));
    return parse_nested_meta(*list, visitor);
}

}  // namespace vorn::macros::syntax
