/*
 * Turns the tokens of a query macro into its settings and loads the SQL text. A loop reads key and
 * value pairs, with small helpers for the values that have their own syntax, and remembers the
 * source without opening it. Once the input is used up, the source is resolved: inline text is
 * handed over, while a file is first canonicalised and then read. File errors carry the span of
 * the literal that named the file.
 */
#include "vorn-macros-core/src/query/input.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/io/utf8.hpp"
#include "vorn-macros-core/src/common.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"

namespace vorn::macros::query {

using syntax::ParseResult;
using syntax::ParseStream;
using syntax::Span;
using syntax::SyntaxError;

namespace {

// `"a" + "b" + ...`: the values joined, and the span of the first literal.
ParseResult<std::pair<std::string, Span>> parse_source(ParseStream& input) {
    // Parsed outside the loop because at least one literal is needed. `"SELECT " + "1"` gives
    // `SELECT 1`; nothing is inserted between the parts, and a `+` must be followed by another
    // literal.
    VORN_TRY(syntax::LitStr first, input.parse_lit_str());
    std::string text = std::move(first.value);
    while (input.peek_punct("+")) {
        VORN_CHECK(input.expect_punct("+"));
        VORN_TRY(syntax::LitStr next, input.parse_lit_str());
        text += next.value;
    }
    return std::pair{std::move(text), first.span};
}

// `[expr, expr, ...]`, a trailing comma and the empty array allowed.
ParseResult<std::vector<syntax::Expr>> parse_args(ParseStream& input) {
    VORN_TRY(auto array, input.parse_group(syntax::Delimiter::Bracket));
    VORN_TRY(auto list, syntax::parse_terminated<syntax::Expr>(array.content));
    return std::move(list.values);
}

// `scalar = _`: exactly the underscore.
ParseResult<void> parse_underscore(ParseStream& input) {
    // Peeks first, so the token is still unread when the error is made and the message can point
    // at it.
    auto* ident = input.peek_ident_token();
    if (ident == nullptr || ident->raw || ident->name != "_") return fail(input.error("expected `_`"));
    VORN_CHECK(input.expect_keyword("_"));
    return {};
}

}  // namespace

// Keys may come in any order. `source` and `source_file` fill the same slot, so the later one
// counts; a repeated `args` or `checked` likewise replaces the earlier value.
ParseResult<QueryMacroInput> parse_query_macro_input(ParseStream& input) {
    std::optional<std::pair<QuerySrc, Span>> source;
    std::optional<std::vector<syntax::Expr>> args;
    RecordType record_type;
    bool checked = true;
    bool expect_comma = false;

    while (!input.is_empty()) {
        // Demanded before a further pair rather than after each one. A trailing comma is therefore
        // an error: the loop goes on and finds no key behind it.
        if (expect_comma) VORN_CHECK(input.expect_punct(","));
        VORN_TRY(syntax::Ident key, input.parse_ident());
        VORN_CHECK(input.expect_punct("="));
        // Compared as written: `r#source` is not the key `source`.
        const std::string name = syntax::to_string(key);

        if (name == "source") {
            VORN_TRY(auto sql, parse_source(input));
            source.emplace(QuerySrc{QuerySrc::Inline{std::move(sql.first)}}, sql.second);
        } else if (name == "source_file") {
            VORN_TRY(syntax::LitStr path, input.parse_lit_str());
            source.emplace(QuerySrc{QuerySrc::File{std::move(path.value)}}, path.span);
        } else if (name == "args") {
            VORN_TRY(auto exprs, parse_args(input));
            args = std::move(exprs);
        } else if (name == "record" || name == "scalar") {
            // The default kind doubles as the mark for "not set yet", so a second `record` or
            // `scalar` is refused in either order.
            if (!record_type.is_generated()) return fail(input.error("colliding `scalar` or `record` key"));
            if (name == "record") {
                VORN_TRY(syntax::Type type, input.parse<syntax::Type>());
                record_type.value = RecordType::Given{std::move(type)};
            } else {
                VORN_CHECK(parse_underscore(input));
                record_type.value = RecordType::Scalar{};
            }
        } else if (name == "checked") {
            VORN_TRY(syntax::LitBool value, input.parse_lit_bool());
            checked = value.value;
        } else {
            // Points at the key itself, before its value is looked at.
            return fail(SyntaxError(fmt::format("unexpected input key: {}", name), key.span));
        }
        expect_comma = true;
    }

    // Can be decided only after the loop, since the source may be the last pair.
    if (!source) return fail(input.error("expected `source` or `source_file` key"));
    auto [src, src_span] = std::move(*source);

    // The path first: a missing file is reported by the canonicalisation.
    VORN_TRY(std::optional<std::string> file_path, src.file_path(src_span));
    // Comes last because `resolve` moves the text out of `src`.
    VORN_TRY(std::string sql, std::move(src).resolve(src_span));

    // `features` keeps its default here, as no key sets it.
    QueryMacroInput out;
    out.sql = std::move(sql);
    out.src_span = src_span;
    out.record_type = std::move(record_type);
    // Without `args` the list stays empty, the same result as `args = []`.
    if (args) out.arg_exprs = std::move(*args);
    out.checked = checked;
    out.file_path = std::move(file_path);
    return out;
}

// The message for a failed lookup shows the resolved path, as there is no canonical one to show.
ParseResult<std::optional<std::string>> QuerySrc::file_path(Span source_span) const {
    auto* file = std::get_if<File>(&value);
    if (file == nullptr) return std::optional<std::string>{};
    VORN_TRY(std::filesystem::path resolved, resolve_path(file->path, source_span));
    auto canonical = core::io::canonicalize(resolved);
    if (!canonical)
        return fail(SyntaxError(
            fmt::format("{}: {}", canonical.error().display(), core::debug_path(resolved)), source_span));
    std::string text = canonical->string();
    // A path may hold bytes that are not UTF-8, while the result is promised as UTF-8 text.
    if (!core::io::check_utf8(text))
        return fail(SyntaxError("query file path cannot be represented as a string", source_span));
    return std::optional<std::string>{std::move(text)};
}

// Callable on an rvalue only, since inline text is moved out, not copied. A file is looked up
// again from the path as written, independently of `file_path`.
ParseResult<std::string> QuerySrc::resolve(Span source_span) && {
    if (auto* inline_src = std::get_if<Inline>(&value)) return std::move(inline_src->text);
    return read_file_src(std::get<File>(value).path, source_span);
}

ParseResult<std::string> read_file_src(std::string_view path, Span source_span) {
    VORN_TRY(std::filesystem::path resolved, resolve_path(path, source_span));
    auto contents = core::io::read_utf8_file(resolved);
    // Read failures, including contents that are not UTF-8, become one syntax error naming the
    // resolved path.
    if (contents) return std::move(contents).value();
    return fail(SyntaxError(
        fmt::format("failed to read query file at {}: {}", resolved.string(), contents.error().display()),
        source_span));
}

}  // namespace vorn::macros::query
