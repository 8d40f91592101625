#include "vorn-macros-core/src/query/mod.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <map>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-core/src/io/utf8.hpp"
#include "vorn-macros-core/src/database/mod.hpp"
#include "vorn-macros-core/src/query/args.hpp"
#include "vorn-macros-core/src/query/dotenv.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/query/output.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

extern char** environ;

namespace vorn::macros::query {

namespace fs = std::filesystem;
using syntax::Span;
using syntax::TokenStream;

namespace {

MacroError display(std::string text) {
    return MacroError::display(std::move(text));
}

bool is_file(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

DotEnvValues values_of(std::string_view text) {
    DotEnvValues values;
    auto entries = parse_dotenv(text, [](const std::string& name) { return env(name.c_str()); });
    for (auto& entry : entries) {
        if (core::io::check_utf8(entry.value)) continue;
        if (entry.key == "DATABASE_URL")
            values.database_url = std::move(entry.value);
        else if (entry.key == "VORN_OFFLINE")
            values.offline = std::move(entry.value);
        else if (entry.key == "VORN_OFFLINE_DIR")
            values.offline_dir = std::move(entry.value);
    }
    return values;
}

// Runs `program args...` in `dir` with `__CARGO_FIX_PLZ` removed from its
// environment and returns what it wrote to standard output; none when it
// cannot be started. Its exit status is not looked at.
std::optional<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args,
                                          const fs::path& dir) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

    std::vector<std::string> env_storage;
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).substr(0, 16) != "__CARGO_FIX_PLZ=") env_storage.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_storage{program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }

    std::string out;
    char buffer[65536];
    while (true) {
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

// A process-wide map behind a lock that, like a Rust mutex, is poisoned when
// an exception leaves while it is held; the next user then starts afresh.
struct MetadataMap {
    std::mutex mutex;
    std::map<std::string, Metadata> entries;
    bool poisoned = false;
};

MetadataMap& metadata_map() {
    static MetadataMap map;
    return map;
}

class MetadataLock {
public:
    MetadataLock() : map_(metadata_map()), lock_(map_.mutex), exceptions_(std::uncaught_exceptions()) {
        if (map_.poisoned) {
            map_.entries.clear();
            map_.poisoned = false;
        }
    }
    ~MetadataLock() {
        if (std::uncaught_exceptions() > exceptions_) map_.poisoned = true;
    }
    std::map<std::string, Metadata>& entries() { return map_.entries; }

private:
    MetadataMap& map_;
    std::lock_guard<std::mutex> lock_;
    int exceptions_;
};

constexpr std::string_view kMySqlSchemes[] = {"mysql", "mariadb"};
const QueryDriver kDrivers[] = {{QueryData::DB_NAME, kMySqlSchemes, expand_with}};

Result<TokenStream, MacroError> expand_locked(QueryMacroInput&& input, std::span<const QueryDriver> drivers,
                                              const std::string& manifest_dir) {
    MetadataLock lock;
    auto& entries = lock.entries();
    auto it = entries.find(manifest_dir);
    if (it == entries.end()) {
        VORN_TRY(Metadata metadata, init_metadata(manifest_dir));
        it = entries.emplace(manifest_dir, std::move(metadata)).first;
    }
    const Metadata& metadata = it->second;

    std::optional<QueryDataSource> source;
    if (metadata.offline || !metadata.database_url) {
        const std::string file_name = data_file_name(input.sql);
        std::optional<fs::path> found;
        if (metadata.offline_dir) {
            fs::path candidate = fs::path(*metadata.offline_dir) / file_name;
            if (path_exists(candidate)) found = candidate;
        }
        if (!found) {
            fs::path candidate = metadata.manifest_dir / ".vorn" / file_name;
            if (path_exists(candidate)) found = candidate;
        }
        if (!found) {
            VORN_TRY(fs::path root, metadata.workspace_root());
            fs::path candidate = root / ".vorn" / file_name;
            if (path_exists(candidate)) found = candidate;
        }
        if (!found) {
            if (metadata.offline)
                return fail(
                    display("`VORN_OFFLINE=true` but there is no cached data for this query, run `cargo vorn "
                            "prepare` to "
                            "update the query cache or unset `VORN_OFFLINE`"));
            return fail(
                display("set `DATABASE_URL` to use query macros online, or run `cargo vorn prepare` to "
                        "update the query "
                        "cache"));
        }
        VORN_TRY(DynQueryData data, DynQueryData::from_data_file(*found, input.sql));
        source = QueryDataSource{QueryDataSource::Cached{std::move(data)}};
    } else {
        VORN_TRY(QueryDataSource live, QueryDataSource::live(*metadata.database_url));
        source = std::move(live);
    }

    for (const QueryDriver& driver : drivers)
        if (driver.matches(*source)) return driver.expand(std::move(input), std::move(*source));

    if (const auto* cached = std::get_if<QueryDataSource::Cached>(&source->value))
        return fail(
            display(fmt::format("found cached data for database {} but no matching driver; the corresponding "
                                "Cargo feature may need to "
                                "be enabled",
                                core::debug_str(cached->data.db_name))));
    const auto& live = std::get<QueryDataSource::Live>(source->value);
    return fail(
        display(fmt::format("no database driver found matching URL scheme {}; the corresponding Cargo "
                            "feature may need to be enabled",
                            core::debug_str(live.url.scheme()))));
}

}  // namespace

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || core::io::check_utf8(value)) return std::nullopt;
    return std::string(value);
}

bool is_truthy(std::string_view value) {
    if (value == "1") return true;
    if (value.size() != 4) return false;
    return std::equal(value.begin(), value.end(), "true", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

Result<DotEnvValues, MacroError> load_dot_env(const fs::path& manifest_dir) {
    const fs::path own = manifest_dir / ".env";
    if (path_exists(own)) {
        auto text = read_whole_file(own);
        if (!text)
            return fail(MacroError::stop(fmt::format("failed to load environment from {}, {}",
                                                     core::debug_path(own), text.error().display())));
        return values_of(*text);
    }
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    if (ec) return DotEnvValues{};
    while (true) {
        fs::path candidate = dir / ".env";
        if (is_file(candidate)) {
            auto text = read_whole_file(candidate);
            return text ? values_of(*text) : DotEnvValues{};
        }
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    return DotEnvValues{};
}

Result<Metadata, MacroError> init_metadata(const fs::path& manifest_dir) {
    VORN_TRY(DotEnvValues dot_env, load_dot_env(manifest_dir));
    Metadata metadata;
    metadata.manifest_dir = manifest_dir;
    std::optional<std::string> offline = env("VORN_OFFLINE");
    if (!offline) offline = dot_env.offline;
    metadata.offline = offline && is_truthy(*offline);
    metadata.database_url = env("DATABASE_URL");
    if (!metadata.database_url) metadata.database_url = dot_env.database_url;
    metadata.offline_dir = dot_env.offline_dir;
    return metadata;
}

Result<fs::path, MacroError> Metadata::workspace_root() const {
    std::lock_guard<std::mutex> lock(workspace_root_->mutex);
    if (!workspace_root_->path) {
        const char* cargo = std::getenv("CARGO");
        if (!cargo) return fail(MacroError::stop("`CARGO` must be set"));
        auto output = run_for_output(cargo, {"metadata", "--format-version=1", "--no-deps"}, manifest_dir);
        if (!output) return fail(MacroError::stop("Could not fetch metadata"));
        auto json = nlohmann::json::parse(*output, nullptr, false);
        if (json.is_discarded() || !json.is_object() || !json.contains("workspace_root") ||
            !json["workspace_root"].is_string())
            return fail(MacroError::stop("Invalid `cargo metadata` output"));
        workspace_root_->path = fs::path(json["workspace_root"].get<std::string>());
    }
    return *workspace_root_->path;
}

Result<QueryDataSource, MacroError> QueryDataSource::live(std::string url_text) {
    auto url = core::Url::parse(url_text);
    if (!url) return fail(display(std::string(core::url_error_message(url.error()))));
    return QueryDataSource{Live{std::move(url_text), std::move(url).value()}};
}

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
        VORN_TRY(QueryData data, QueryData::from_dyn_data(std::move(cached->data)));
        return expand_with_data(std::move(input), data, true);
    }
    const auto& live = std::get<QueryDataSource::Live>(source.value);
    VORN_TRY(mysql::MySqlDescribe describe, database::describe_blocking(input.sql, live.url_text));
    QueryData data = QueryData::from_describe(input.sql, std::move(describe));
    return expand_with_data(std::move(input), data, false);
}

Result<TokenStream, MacroError> expand_with_data(QueryMacroInput&& input, const QueryData& data,
                                                 bool offline) {
    const mysql::MySqlDescribe& describe = data.describe;
    if (auto count = describe.parameter_count(); count && *count != input.arg_exprs.size())
        return fail(display(fmt::format("expected {} parameters, got {}", *count, input.arg_exprs.size())));

    auto args_tokens = quote_args(input, describe);
    if (!args_tokens) return fail(display(std::move(args_tokens).error()));
    const syntax::Ident args_var = syntax::make_ident("query_args", Span::call_site());

    TokenStream output;
    const auto& columns = describe.columns();
    if (std::all_of(columns.begin(), columns.end(), [](const auto& c) { return c.type_info.is_void(); })) {
        TokenStream sql;
        sql.push(syntax::make_string_literal(input.sql, Span::call_site()));
        TokenStream db = db_path();
        output = syntax::quote(Span::call_site(), "::vorn::__query_with_result::<#db, _>(#sql, #args)",
                               {{"db", db}, {"sql", sql}, {"args", args_var}});
    } else if (const syntax::Type* given = input.record_type.given()) {
        auto record_columns = columns_to_rust(describe, input.features);
        if (!record_columns) return fail(display(std::move(record_columns).error()));
        output = quote_query_as(input, syntax::tokens_of(*given), args_var, *record_columns);
    } else if (input.record_type.is_scalar()) {
        VORN_TRY(output, quote_query_scalar(input, args_var, describe));
    } else {
        auto generated = quote_generated_record(input, args_var, describe);
        if (!generated) return fail(display(std::move(generated).error()));
        output = std::move(generated).value();
    }

    // { #[allow(clippy::all)] { use ::vorn::Arguments as _; <args> <output> } }
    // The inner block is assembled by moving the generated streams in.
    TokenStream inner = syntax::quote(Span::call_site(), "use ::vorn::Arguments as _;");
    inner.extend(std::move(args_tokens).value());
    inner.extend(std::move(output));
    TokenStream block = syntax::quote(Span::call_site(), "#[allow(clippy::all)]");
    block.push(syntax::make_group(syntax::Delimiter::Brace, std::move(inner), Span::call_site()));
    TokenStream result;
    result.push(syntax::make_group(syntax::Delimiter::Brace, std::move(block), Span::call_site()));

    if (!offline) {
        if (auto dir = env("VORN_OFFLINE_DIR")) {
            std::error_code ec;
            fs::file_status status = fs::status(*dir, ec);
            if (status.type() == fs::file_type::not_found)
                return fail(display("vorn offline path does not exist: " + *dir));
            if (ec)
                return fail(
                    display(fmt::format("{}: {}", core::IoError::from_error_code(ec).display(), *dir)));
            if (status.type() != fs::file_type::directory)
                return fail(display("vorn offline path exists, but is not a directory: " + *dir));
            VORN_CHECK(data.save_in(*dir));
        }
    }
    return result;
}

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

void clear_metadata() {
    MetadataLock lock;
    lock.entries().clear();
}

}  // namespace vorn::macros::query
