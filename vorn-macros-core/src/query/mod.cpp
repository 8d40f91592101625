/*
 * Turns one parsed query macro input into the code that replaces it. expand_input finds the crate
 * directory and converts exceptions to errors; expand_locked holds the settings lock while it
 * chooses a cached or live description and the first driver that matches it. The driver's
 * expand_with then brings either kind of description to a QueryData, from which expand_with_data
 * assembles the tokens. Input and source are moved down this path, so a step that still needs them
 * has to come before the hand-over.
 */
#include "vorn-macros-core/src/query/mod.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-macros-core/src/database/mod.hpp"
#include "vorn-macros-core/src/query/args.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/query/output.hpp"
#include "vorn-macros-core/src/query/store.hpp"
#include "vorn-macros-core/src/query/track.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::query {

namespace fs = std::filesystem;
using syntax::Span;
using syntax::TokenStream;

namespace {

MacroError display(std::string text) {
    return MacroError::display(std::move(text));
}

// A URL text with the password of its user information, if any, replaced by
// `***`; it also works on text that is not a valid URL.
std::string mask_password(std::string_view url) {
    // Without `://` the authority cannot be told apart: the last `@` counts.
    const std::size_t scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t authority_end =
        scheme_end == std::string_view::npos ? url.npos : url.find_first_of("/?#", start);
    // Searching backwards takes the last `@` of the authority, so a password that itself contains
    // `@` is masked as a whole.
    const std::size_t at = url.rfind('@', authority_end);
    if (at == std::string_view::npos || at < start) return std::string(url);
    const std::size_t colon = url.find(':', start);
    if (colon == std::string_view::npos || colon > at) return std::string(url);
    return fmt::format("{}***{}", url.substr(0, colon + 1), url.substr(at));
}

// A data file's error with the file named, relative to the crate (the
// workspace root's `.vorn` is `../.vorn/…`), unless the text names it already.
std::string in_data_file(std::string message, const fs::path& file, const fs::path& manifest_dir) {
    if (message.find(file.native()) != std::string::npos) return message;
    // This compares the paths as text, without touching the file system. The result is empty when
    // no relative form exists, for example between an absolute and a relative path; the full path
    // is shown then.
    fs::path shown = file.lexically_relative(manifest_dir);
    if (shown.empty()) shown = file;
    return fmt::format("{} (in {})", message, shown.native());
}

// Settings failures become the `stop` kind of error, unlike the `display` kind used for failures
// of a single query.
MacroError stop_on_settings(SettingsError error) {
    return MacroError::stop(std::move(error.message));
}

// The driver below holds only a view of this array, so the array needs static storage.
constexpr std::string_view kMySqlSchemes[] = {"mysql", "mariadb"};
const QueryDriver kDrivers[] = {{QueryData::DB_NAME, kMySqlSchemes, expand_with}};

// Chooses the description's source, then the driver. A failure on the way returns at once, without
// the dependencies, which are attached to a successful expansion.
Result<TokenStream, MacroError> expand_locked(QueryMacroInput&& input, std::span<const QueryDriver> drivers,
                                              const std::string& manifest_dir) {
    // The metadata pointer is obtained through this lock, so the lock stays in scope until the
    // function returns, which includes the driver's work and a live describe.
    SettingsLock settings;
    VORN_TRY(const Metadata* metadata, settings.of(manifest_dir).map_error(stop_on_settings));

    // What the answer depends on: both switches are always consulted.
    Dependencies dependencies{{"DATABASE_URL", "VORN_OFFLINE"}, {}};
    if (metadata->dot_env_file) dependencies.files.push_back(*metadata->dot_env_file);
    if (input.file_path) dependencies.files.emplace_back(*input.file_path);

    std::optional<QueryDataSource> source;
    // Offline mode wins over a configured URL. Without a URL the cache is tried even when offline
    // mode is off; the two cases differ only in the message given when no data file is found.
    if (metadata->offline || !metadata->database_url) {
        VORN_TRY(std::optional<fs::path> found, find_data_file(*metadata, input.sql).map_error(stop_on_settings));
        if (!found) {
            if (metadata->offline)
                return fail(display(
                    "`VORN_OFFLINE=true` but there is no cached data for this query, run `cargo vorn prepare` to update the query cache or unset `VORN_OFFLINE`"));
            return fail(display(
                "set `DATABASE_URL` to use query macros online, or run `cargo vorn prepare` to update the query cache"));
        }
        // The statement is passed along with the file, so the loader can relate the contents to
        // this query.
        auto data = load_data_file(*found, input.sql);
        if (!data)
            return fail(display(in_data_file(std::move(data).error(), *found, metadata->manifest_dir)));
        dependencies.files.push_back(*found);
        source =
            QueryDataSource{QueryDataSource::Cached{std::move(data).value(), *found, metadata->manifest_dir}};
    } else {
        auto live = QueryDataSource::live(*metadata->database_url);
        if (!live) {
            // Only a display error has a text to extend; another kind is passed on unchanged.
            const MacroError::Display* error = live.error().as_display();
            if (!error) return fail(std::move(live).error());
            // The message quotes the URL, so its password is masked first. When the URL is flagged
            // as coming from the dot-env file, `dot_env_file` has to be set, because it is
            // dereferenced here.
            return fail(display(fmt::format("{}; the URL `{}` is `DATABASE_URL` from {}", error->text,
                                            mask_password(*metadata->database_url),
                                            metadata->database_url_from_dot_env
                                                ? core::debug_path(*metadata->dot_env_file)
                                                : std::string("the environment"))));
        }
        dependencies.env_vars.emplace_back("VORN_OFFLINE_DIR");  // where a live description is saved
        source = std::move(live).value();
    }

    // The first matching driver wins. Input and source are moved into it, which is sound in a loop
    // because this iteration returns whether the driver succeeds or fails.
    for (const QueryDriver& driver : drivers) {
        if (!driver.matches(*source)) continue;
        VORN_TRY(TokenStream expansion, driver.expand(std::move(input), std::move(*source)));
        return with_dependencies(dependencies, std::move(expansion));
    }

    // No driver took the source, so it has not been moved from and can still be read for the
    // message.
    if (const auto* cached = std::get_if<QueryDataSource::Cached>(&source->value))
        return fail(display(in_data_file(
            fmt::format(
                "found cached data for database {} but no matching driver; the corresponding Cargo feature may need to be enabled",
                core::debug_str(cached->data.db_name)),
            cached->file, cached->manifest_dir)));
    const auto& live = std::get<QueryDataSource::Live>(source->value);
    return fail(display(fmt::format(
        "no database driver found matching URL scheme {}; the corresponding Cargo feature may need to be enabled",
        core::debug_str(live.url.scheme()))));
}

}  // namespace

// Keeps the text next to the parsed URL: drivers are matched by the parsed scheme, while the
// describe call takes the text.
Result<QueryDataSource, MacroError> QueryDataSource::live(std::string url_text) {
    auto url = core::Url::parse(url_text);
    if (!url) return fail(display(std::string(core::url_error_message(url.error()))));
    return QueryDataSource{Live{std::move(url_text), std::move(url).value()}};
}

// A cached source is matched by the database name stored in its data, a live one by its URL
// scheme; for the MySQL driver both `mysql` and `mariadb` fit.
bool QueryDriver::matches(const QueryDataSource& source) const {
    if (const auto* cached = std::get_if<QueryDataSource::Cached>(&source.value))
        return cached->data.db_name == db_name;
    const auto& live = std::get<QueryDataSource::Live>(source.value);
    return std::find(url_schemes.begin(), url_schemes.end(), live.url.scheme()) != url_schemes.end();
}

std::span<const QueryDriver> drivers() {
    return kDrivers;
}

Result<TokenStream, MacroError> expand_with(QueryMacroInput&& input, QueryDataSource&& source) {
    if (auto* cached = std::get_if<QueryDataSource::Cached>(&source.value)) {
        // Used after `cached->data` has been moved from; it reads only the file and the directory,
        // which stay intact.
        auto in_file = [&](std::string message) {
            return display(in_data_file(std::move(message), cached->file, cached->manifest_dir));
        };
        VORN_TRY(QueryData data, QueryData::from_dyn_data(std::move(cached->data)).map_error(in_file));
        // `true` marks the data as coming from the cache, so it is not saved again.
        return expand_with_data(std::move(input), data, true);
    }
    const auto& live = std::get<QueryDataSource::Live>(source.value);
    VORN_TRY(mysql::MySqlDescribe describe, database::describe_blocking(input.sql, live.url_text));
    QueryData data = QueryData::from_describe(input.sql, std::move(describe));
    return expand_with_data(std::move(input), data, false);
}

// Both sources meet here. The argument count is checked before any code is generated, so a
// mismatch is reported as such: two parameters and one argument give "expected 2 parameters, got
// 1".
Result<TokenStream, MacroError> expand_with_data(QueryMacroInput&& input, const QueryData& data,
                                                 bool offline) {
    const mysql::MySqlDescribe& describe = data.describe;
    // A description without a parameter count skips the check.
    if (auto count = describe.parameter_count(); count && *count != input.arg_exprs.size())
        return fail(display(fmt::format("expected {} parameters, got {}", *count, input.arg_exprs.size())));

    VORN_TRY(TokenStream args_tokens, quote_args(input, describe));
    const syntax::Ident args_var = syntax::make_ident("query_args", Span::call_site());

    TokenStream output;
    const auto& columns = describe.columns();
    // `all_of` is true for an empty list, so a statement that returns no columns takes this branch
    // too. It comes first, so a requested record type plays no part for such statements.
    if (std::all_of(columns.begin(), columns.end(), [](const auto& c) { return c.type_info.is_void(); })) {
        TokenStream sql;
        sql.push(syntax::make_string_literal(input.sql, Span::call_site()));
        TokenStream db = db_path();
        output = syntax::quote(Span::call_site(), "::vorn::__query_with_result::<#db, _>(#sql, #args)",
                               {{"db", db}, {"sql", sql}, {"args", args_var}});
    } else if (const syntax::Type* given = input.record_type.given()) {
        VORN_TRY(std::vector<RustColumn> record_columns,
                 columns_to_rust(describe, input.features, input.src_span));
        output = quote_query_as(input, syntax::tokens_of(*given), args_var, record_columns);
    } else if (input.record_type.is_scalar()) {
        VORN_TRY(output, quote_query_scalar(input, args_var, describe));
    } else {
        VORN_TRY(output, quote_generated_record(input, args_var, describe));
    }

    // { #[allow(clippy::all)] { use ::vorn::Arguments as _; <args> <output> } }
    // The inner block is assembled by moving the generated streams in.
    TokenStream inner = syntax::quote(Span::call_site(), "use ::vorn::Arguments as _;");
    // The argument code goes in front of the output, which refers to `query_args`.
    inner.extend(std::move(args_tokens));
    inner.extend(std::move(output));
    TokenStream block = syntax::quote(Span::call_site(), "#[allow(clippy::all)]");
    block.push(syntax::make_group(syntax::Delimiter::Brace, std::move(inner), Span::call_site()));
    TokenStream result;
    result.push(syntax::make_group(syntax::Delimiter::Brace, std::move(block), Span::call_site()));

    // Saving comes last, so a query whose expansion failed leaves no data behind. A failed save
    // fails the expansion as well.
    if (!offline) {
        if (auto dir = env("VORN_OFFLINE_DIR"))
            VORN_CHECK(save_to_offline_dir(data, *dir).map_error(display));
    }
    return result;
}

// Takes the driver list from the caller. Exceptions derived from `std::exception` end here as
// display errors, so callers have one error path to handle.
Result<TokenStream, MacroError> expand_input(QueryMacroInput&& input, std::span<const QueryDriver> drivers) {
    auto manifest_dir = env("CARGO_MANIFEST_DIR");
    if (!manifest_dir) return fail(MacroError::stop("`CARGO_MANIFEST_DIR` must be set"));
    try {
        return expand_locked(std::move(input), drivers, *manifest_dir);
    } catch (const std::exception& e) {
        return fail(display(fmt::format("internal error in the query macro: {}", e.what())));
    }
}

Result<TokenStream, MacroError> expand_input(QueryMacroInput&& input) {
    return expand_input(std::move(input), drivers());
}

}  // namespace vorn::macros::query
