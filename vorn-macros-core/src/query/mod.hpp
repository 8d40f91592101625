#pragma once
// The query expansion driver: from a parsed query macro input to generated
// code. It settles, once per client crate and process, where statement
// descriptions come from (a live server named by `DATABASE_URL`, or cached
// query-data files), picks the database driver, checks the argument count,
// generates the code and, after a live describe, saves the query data when
// `VORN_OFFLINE_DIR` asks for it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vorn-core/src/result.hpp"
#include "vorn-core/src/url.hpp"
#include "vorn-macros-core/src/error.hpp"
#include "vorn-macros-core/src/query/data.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::query {

struct QueryMacroInput;

// The settings of one client crate (one manifest directory).
class Metadata {
public:
    std::filesystem::path manifest_dir;
    bool offline = false;
    std::optional<std::string> database_url;
    // `VORN_OFFLINE_DIR` from the `.env` file (where to look for data).
    std::optional<std::string> offline_dir;
    // The `.env` file the settings were read from, if any.
    std::optional<std::filesystem::path> dot_env_file;

    // The workspace root from `cargo metadata`, asked at most once.
    Result<std::filesystem::path, MacroError> workspace_root() const;

private:
    struct WorkspaceRootSlot {
        std::mutex mutex;
        std::optional<std::filesystem::path> path;
    };
    std::shared_ptr<WorkspaceRootSlot> workspace_root_ = std::make_shared<WorkspaceRootSlot>();
};

// The `.env` values the driver reads.
struct DotEnvValues {
    std::optional<std::string> database_url;
    std::optional<std::string> offline;
    std::optional<std::string> offline_dir;
    std::optional<std::filesystem::path> file;  // the `.env` file read, if any
};

// One process environment variable (none when unset or not UTF-8).
std::optional<std::string> env(const char* name);

// `.env` in the manifest directory, else the first one found from the current
// directory upwards. An existing manifest `.env` that cannot be read stops
// the expansion.
Result<DotEnvValues, MacroError> load_dot_env(const std::filesystem::path& manifest_dir);
Result<Metadata, MacroError> init_metadata(const std::filesystem::path& manifest_dir);

// "true" in any ASCII case, or "1".
bool is_truthy(std::string_view value);

// Where a statement's description comes from.
struct QueryDataSource {
    struct Live {
        std::string url_text;
        core::Url url;
    };
    struct Cached {
        DynQueryData data;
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

// Forgets every crate's settings (for tests).
void clear_metadata();

}  // namespace vorn::macros::query
