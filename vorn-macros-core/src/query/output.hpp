#pragma once
// Result columns: the host type of every column (with the overrides a column
// name may carry) and the expression that runs the query and turns each row
// into a record or a single value.
//
// The column-name grammar (`ColumnDecl`, `parse_ident`, `column_to_rust`)
// fails with a plain message; the handler functions below it return
// `MacroError`s.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/error.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"
#include "vorn-mysql/src/column.hpp"

namespace vorn::macros::query {

// How a column's value is decoded.
struct OutputColumnType {
    enum class Kind { Exact, Wildcard, OptWildcard };
    Kind kind = Kind::Exact;
    syntax::TokenStream exact;  // Exact: the host type

    bool is_wildcard() const { return kind != Kind::Exact; }
};
// Exact: its tokens; wildcard: `_`; optional wildcard: `::std::option::Option<_>`.
void to_tokens(const OutputColumnType& type, syntax::TokenStream& out);

struct RustColumn {
    syntax::Ident ident;     // the field name, always raw (`r#name`)
    syntax::Ident var_name;  // `vorn_query_as_<name>`, call-site span
    OutputColumnType type;
    bool nullable = true;  // after overrides; an unknown flag counts as nullable
};

// The suffix language of a column name: `name`, `name!`, `name?`, `name: T`,
// `name!: T`, `name?: T`, `name: _`, `name!: _`, `name?: _`.
enum class NullabilityOverride { None, NonNull, Nullable };
struct ColumnTypeOverride {
    enum class Kind { None, Exact, Wildcard };
    Kind kind = Kind::None;
    syntax::TokenStream exact;
};
struct ColumnOverride {
    NullabilityOverride nullability = NullabilityOverride::None;
    ColumnTypeOverride type;
};
struct ColumnDecl {
    syntax::Ident ident;
    ColumnOverride override_;

    // An override type's tokens take `type_span` (the SQL's, so that the
    // compiler reports an unknown type there, in the user's code).
    static Result<ColumnDecl, std::string> parse(std::string_view column_name,
                                                 syntax::Span type_span = syntax::Span::call_site());
};

// `name` as the raw identifier `r#name`, or "\"name\" is not a valid Rust identifier".
Result<syntax::Ident, std::string> parse_ident(std::string_view name);

// "column #2 (\"name\")"
std::string display_column(std::size_t index, std::string_view name);

// Host types come from the entries of the type table that `features` enable;
// `type_span` is the span of override types, as for `ColumnDecl::parse`.
Result<RustColumn, std::string> column_to_rust(const mysql::MySqlDescribe& describe, std::size_t index,
                                               mysql::TypeFeatures features = {},
                                               syntax::Span type_span = syntax::Span::call_site());
Result<std::vector<RustColumn>, MacroError> columns_to_rust(
    const mysql::MySqlDescribe& describe, mysql::TypeFeatures features = {},
    syntax::Span type_span = syntax::Span::call_site());

// The host type of a column from the type-checking table; for a type without
// one, compile-error tokens that explain why, in its place.
syntax::TokenStream get_column_type(std::size_t index, const mysql::MySqlColumn& column,
                                    mysql::TypeFeatures features);

// `::vorn::__query_with_result::<DB, _>(sql, args).try_map(|row| ... Ok(Out { .. }))`
syntax::TokenStream quote_query_as(const QueryMacroInput& input, const syntax::TokenStream& out_type,
                                   const syntax::Ident& args_var, const std::vector<RustColumn>& columns);

// `::vorn::__query_scalar_with_result::<DB, T, _>(sql, args)`; a statement
// without exactly one column is a syntax error at the SQL.
Result<syntax::TokenStream, MacroError> quote_query_scalar(const QueryMacroInput& input,
                                                           const syntax::Ident& args_var,
                                                           const mysql::MySqlDescribe& describe);

// The generated `Record` struct and the query building it; fails when a
// column asks for a wildcard type.
Result<syntax::TokenStream, MacroError> quote_generated_record(const QueryMacroInput& input,
                                                               const syntax::Ident& args_var,
                                                               const mysql::MySqlDescribe& describe);

}  // namespace vorn::macros::query
