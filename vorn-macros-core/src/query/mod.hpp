#pragma once
// The query expansion driver: from a parsed query macro input to generated
// code. From the crate's settings (`query/settings`) it decides where the
// statement's description comes from (a live server named by `DATABASE_URL`,
// or the offline store, `query/store`), picks the database driver, checks
// the argument count, assembles the code and, after a live describe, saves
// the query data when `VORN_OFFLINE_DIR` asks for it. Lower layers' errors
// become `MacroError`s here.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vorn-core/src/result.hpp"
#include "vorn-core/src/url.hpp"
#include "vorn-macros-core/src/error.hpp"
#include "vorn-macros-core/src/query/data.hpp"
#include "vorn-macros-core/src/query/settings.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::query {

struct QueryMacroInput;

// Where a statement's description comes from.
struct QueryDataSource {
    struct Live {
        std::string url_text;
        core::Url url;
    };
    struct Cached {
        DynQueryData data;
        // The file it was read from and the crate's directory, which its
        // errors name it relative to.
        std::filesystem::path file;
        std::filesystem::path manifest_dir;
    };
    std::variant<Live, Cached> value;

    static Result<QueryDataSource, MacroError> live(std::string url_text);
};

// One database the library can expand queries for.
struct QueryDriver {
    std::string_view db_name;
    std::span<const std::string_view> url_schemes;
    Result<syntax::TokenStream, MacroError> (*expand)(QueryMacroInput&& input, QueryDataSource&& source);

    bool matches(const QueryDataSource& source) const;
};

// The drivers this library is built with (MySQL only).
std::span<const QueryDriver> drivers();

// The MySQL driver's expansion.
Result<syntax::TokenStream, MacroError> expand_with(QueryMacroInput&& input, QueryDataSource&& source);
Result<syntax::TokenStream, MacroError> expand_with_data(QueryMacroInput&& input, const QueryData& data,
                                                         bool offline);

// Expands one parsed `expand_query!` input.
Result<syntax::TokenStream, MacroError> expand_input(QueryMacroInput&& input,
                                                     std::span<const QueryDriver> drivers);
Result<syntax::TokenStream, MacroError> expand_input(QueryMacroInput&& input);

}  // namespace vorn::macros::query
