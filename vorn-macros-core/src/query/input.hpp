#pragma once
// The input of `expand_query!`: a small `key = value` language that every
// macro of the query family expands to.
//
//   source = "SELECT " + "1"          inline SQL, literals joined by `+`
//   source_file = "queries/q.sql"     SQL from a file under the manifest dir
//   args = [a, b as i64]              bind arguments
//   record = Type | scalar = _        how rows come back (default: generated)
//   checked = false                   skip the type checks (default: true)
//
// Pairs are separated by single commas. Every malformed input is a syntax
// error at the offending tokens.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"
#include "vorn-mysql/src/type_checking.hpp"

namespace vorn::macros::query {

// How result rows are returned.
struct RecordType {
    // `record = T`: rows decode into the user's type T.
    struct Given {
        syntax::Type type;
    };
    // `scalar = _`: the single result column as a bare value.
    struct Scalar {};
    // Default: an anonymous record generated from the result columns.
    struct Generated {};

    std::variant<Generated, Given, Scalar> value;

    bool is_generated() const { return std::holds_alternative<Generated>(value); }
    bool is_scalar() const { return std::holds_alternative<Scalar>(value); }
    const syntax::Type* given() const {
        auto* g = std::get_if<Given>(&value);
        return g ? &g->type : nullptr;
    }
};

// The SQL source before it is read.
struct QuerySrc {
    // `source = ...`: the concatenated literal values.
    struct Inline {
        std::string text;
    };
    // `source_file = "..."`: the path exactly as written.
    struct File {
        std::string path;
    };

    std::variant<Inline, File> value;

    // For a file source, its canonical absolute path as UTF-8 text (the file
    // must exist); nothing for inline SQL. Errors are at `source_span`.
    syntax::ParseResult<std::optional<std::string>> file_path(syntax::Span source_span) const;
    // The SQL text: inline text as is, or the file's contents.
    syntax::ParseResult<std::string> resolve(syntax::Span source_span) &&;
};

// The parsed input of one query macro invocation. The expansion driver owns
// it for the length of the expansion.
struct QueryMacroInput {
    // The statement text, already read from the file for `source_file`.
    std::string sql;
    // Where the SQL came from: the first string literal of `source`, or the
    // literal of `source_file`. Errors about the statement point here.
    syntax::Span src_span;
    // How rows come back.
    RecordType record_type;
    // The bind arguments in order, each with its original tokens; empty when
    // `args` is absent.
    std::vector<syntax::Expr> arg_exprs;
    // Whether argument and column types are checked (`checked = false` skips).
    bool checked = true;
    // For `source_file`: the canonical absolute path of the SQL file.
    std::optional<std::string> file_path;
    // The optional host-type features of the `vorn` crate that are on; not
    // part of the macro's text, the bridge sends them with every invocation.
    mysql::TypeFeatures features;
};

// Parses the whole `expand_query!` input (the leftovers, if any, are an error
// of the caller's `parse_all`).
syntax::ParseResult<QueryMacroInput> parse_query_macro_input(syntax::ParseStream& input);

// Reads a query file named as written in the macro: resolves it under the
// manifest directory and reads it as UTF-8 text. Errors are at `source_span`.
syntax::ParseResult<std::string> read_file_src(std::string_view path, syntax::Span source_span);

}  // namespace vorn::macros::query

namespace vorn::macros::syntax {
template <>
struct Parse<query::QueryMacroInput> {
    static ParseResult<query::QueryMacroInput> parse(ParseStream& input) {
        return query::parse_query_macro_input(input);
    }
};
}  // namespace vorn::macros::syntax
