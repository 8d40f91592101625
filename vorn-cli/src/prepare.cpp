/*
 * Refreshes or checks the `.vorn` directory of query data by having cargo expand the macros again
 * against a live database. The macros write into a private temporary directory under the target
 * directory. Its files are then compared with the stored ones, and only the differences are
 * reported or copied. Cargo runs three times: a check that brings everything up to date, a clean
 * of the crates in scope, and a second check whose output is collected. The data directory is not
 * touched until all of that has succeeded, so a failed build leaves it as it was.
 */
#include "vorn-cli/src/prepare.hpp"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "vorn-cli/src/cargo.hpp"
#include "vorn-cli/src/connect.hpp"
#include "vorn-cli/src/process.hpp"
#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-core/src/io/file.hpp"
#include "vorn-macros-core/src/query/data.hpp"
#include "vorn-macros-core/src/query/store.hpp"

namespace vorn::cli {

namespace fs = std::filesystem;
using macros::query::DynQueryData;
using macros::query::QueryData;

namespace {

// Shared by `make_temp_dir`, which builds names from it, and `remove_stale_temp_dirs`, which finds
// them again; the pid must follow directly.
constexpr std::string_view kTempPrefix = "vorn-prepare-";

std::string shown(const fs::path& path) {
    return core::debug_path(path);
}

// A private directory for one run's query data, removed with everything in
// it when the run ends.
class TempDir {
public:
    explicit TempDir(fs::path path) : path_(std::move(path)) {}
    // The source is explicitly left with an empty path, which its destructor takes as nothing to
    // remove. A moved-from path has no guaranteed value, so a plain move could delete the
    // directory still in use.
    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir() {
        if (path_.empty()) return;
        std::error_code ec;
        // A destructor has nobody to report to, so errors are dropped; what is left behind is
        // picked up by a later run's stale-directory pass.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Directories of earlier runs that were killed before they could remove
// theirs ("vorn-prepare-<pid>-XXXXXX" whose process is gone).
void remove_stale_temp_dirs(const fs::path& target_dir) {
    std::error_code ec;
    // If the directory cannot be listed the iterator starts at its end and nothing is cleaned,
    // which is acceptable for a best-effort pass.
    for (const auto& entry : fs::directory_iterator(target_dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(kTempPrefix, 0) != 0) continue;
        const char* digits = name.c_str() + kTempPrefix.size();
        char* end = nullptr;
        long pid = std::strtol(digits, &end, 10);
        // "vorn-prepare-123-abcdef" parses to pid 123 and stops at the dash; names without digits
        // or without that dash are not ours. Pids of zero or below must be skipped because `kill`
        // would address process groups with them.
        if (end == digits || *end != '-' || pid <= 0) continue;
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
        // it gone; a permission error means it is alive under another user, so its directory
        // stays.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

CliResult<TempDir> make_temp_dir(const fs::path& target_dir) {
    std::error_code ec;
    fs::create_directories(target_dir, ec);
    if (ec)
        return fail(
            error(fmt::format("cannot create the target directory {}: {}", shown(target_dir), ec.message())));
    remove_stale_temp_dirs(target_dir);
    // `mkdtemp` replaces the six X characters in place, so the string must be writable and holds
    // the real name afterwards. The directory is accessible to its owner only.
    std::string templ = (target_dir / fmt::format("{}{}-XXXXXX", kTempPrefix, ::getpid())).string();
    if (!::mkdtemp(templ.data()))
        return fail(error(
            fmt::format("cannot create a directory in {}: {}", shown(target_dir), std::strerror(errno))));
    return TempDir(fs::path(templ));
}

// Removes the contents but keeps the directory itself, because the second cargo run is given the
// same path.
CliResult<void> empty_dir(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        fs::remove_all(entry.path(), ec);
        if (ec) break;
    }
    if (ec) return fail(error(fmt::format("cannot empty {}: {}", shown(dir), ec.message())));
    return {};
}

// The document of a query-data file as the query-data module writes it, or
// the reason it cannot be read.
Result<std::string, std::string> canonical_document(const fs::path& path) {
    // Parsing and writing the document again removes differences of layout, so that comparing two
    // files as text compares their data.
    auto bytes = core::io::read_whole_file(path, core::io::kDataFileLimit);
    if (!bytes) return fail(bytes.error().display());
    auto dyn = DynQueryData::from_json_text(*bytes);
    if (!dyn) return fail(std::move(dyn).error());
    auto data = QueryData::from_dyn_data(std::move(dyn).value());
    if (!data) return fail(std::move(data).error());
    auto text = data->to_json_text();
    if (!text) return fail(std::move(text).error());
    return std::move(text).value();
}

// The first line of the statement, shortened, to make a listing readable.
std::string statement_of(const fs::path& path) {
    auto bytes = core::io::read_whole_file(path, core::io::kDataFileLimit);
    if (!bytes) return {};
    auto dyn = DynQueryData::from_json_text(*bytes);
    if (!dyn) return "(unreadable)";
    std::string sql;
    // Line breaks and tabs become spaces, and runs of spaces shrink to one, with none at the
    // start.
    for (char c : dyn->query) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (c == ' ' && (sql.empty() || sql.back() == ' ')) continue;
        sql.push_back(c);
    }
    // A statement of 100 bytes keeps its first 69 and gets three dots, which makes 72.
    if (sql.size() > 72) sql = sql.substr(0, 69) + "...";
    return sql;
}

CliResult<void> check_data_dir(const fs::path& dir) {
    std::error_code ec;
    auto status = fs::status(dir, ec);
    // Tested before `ec`, which may be set for a missing path as well. A missing directory is
    // fine, since `sync` creates it.
    if (status.type() == fs::file_type::not_found) return {};
    if (ec) return fail(error(fmt::format("cannot look at {}: {}", shown(dir), ec.message())));
    if (status.type() != fs::file_type::directory)
        return fail(error(
            fmt::format("{} exists but is not a directory; move it away so that it can hold the query data",
                        shown(dir))));
    return {};
}

// `--target-dir` and `--target` of the cargo arguments, which `cargo clean`
// needs to find the same build results.
std::vector<std::string> clean_args_of(const std::vector<std::string>& cargo_args) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < cargo_args.size(); ++i) {
        const std::string& arg = cargo_args[i];
        // Both spellings are handled: a flag with a separate value passes on two arguments,
        // `--target=x` passes on one. The equals sign in the prefix test keeps `--target-dir=x`
        // from matching `--target`.
        for (std::string_view flag : {"--target-dir", "--target"}) {
            if (arg == flag && i + 1 < cargo_args.size()) {
                out.push_back(arg);
                out.push_back(cargo_args[i + 1]);
            } else if (arg.rfind(std::string(flag) + "=", 0) == 0) {
                out.push_back(arg);
            }
        }
    }
    return out;
}

// The pointers refer to elements of `Workspace::members`, so the workspace must outlive the scope
// and its member list must not change meanwhile.
struct Scope {
    std::vector<const Package*> packages;
    fs::path data_dir;
};

// Data is kept in one place per scope: at the workspace root for a whole workspace, else in the
// crate's own directory. In the second case the crate is the one whose manifest cargo finds from
// the current directory.
CliResult<Scope> scope_of(const Workspace& workspace, bool whole_workspace) {
    Scope scope;
    if (whole_workspace) {
        for (const Package& p : workspace.members)
            if (p.uses_vorn) scope.packages.push_back(&p);
        if (scope.packages.empty()) return fail(error("no crate of the workspace depends on `vorn`"));
        scope.data_dir = workspace.root / ".vorn";
        return scope;
    }
    VORN_TRY(fs::path manifest, locate_manifest());
    const Package* package = workspace.member(manifest);
    if (!package)
        return fail(
            error(fmt::format("{} holds no package (a workspace root?); run `cargo vorn prepare --workspace`",
                              shown(manifest.parent_path()))));
    if (!package->uses_vorn)
        return fail(error(
            fmt::format("the crate `{}` does not depend on `vorn`; nothing to prepare", package->name)));
    scope.packages.push_back(package);
    scope.data_dir = package->dir() / ".vorn";
    return scope;
}

// Runs cargo, its output shown as it comes on a terminal or with -v, else
// kept and shown only when the command fails.
CliResult<void> run_cargo(Command command, std::string_view what, bool show) {
    command.stdout_mode = show ? Output::Inherit : Output::Capture;
    command.stderr_mode = show ? Output::Inherit : Output::Capture;
    VORN_TRY(Finished done, run(command));
    if (done.success()) return {};
    // No exit code means that a signal ended cargo, so the message describes that instead.
    // Captured output goes into the details; in inherited mode the user has already seen it.
    CliError failure =
        error(done.exit_code
                  ? fmt::format("`cargo {}` failed; `.vorn` is unchanged", what)
                  : fmt::format("`cargo {}` was stopped by {}; `.vorn` is unchanged", what, done.describe()));
    failure.details = done.out + done.err;
    return fail(std::move(failure));
}

}  // namespace

bool is_query_file_name(std::string_view name) {
    constexpr std::string_view prefix = "query-", suffix = ".json";
    // Exactly 6 + 64 + 5 = 75 characters. The length test comes first, so the `substr` below stays
    // in range.
    if (name.size() != prefix.size() + 64 + suffix.size()) return false;
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    auto hex = name.substr(prefix.size(), 64);
    // Uppercase digits are refused. Names that fail this test are ignored when reading, so other
    // files kept in the directory are never listed as unused or removed.
    return std::all_of(hex.begin(), hex.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Maps file names to canonical documents. A missing directory gives an empty result, as before a
// first run. An unreadable file is kept with an empty document instead of failing, which leaves
// the judgement to the caller.
CliResult<QueryFiles> read_query_files(const fs::path& dir) {
    QueryFiles files;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return files;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return fail(error(fmt::format("cannot list {}: {}", shown(dir), ec.message())));
    // On an error `increment` makes the iterator equal to the end, so the loop just stops; the
    // test after it tells a failure from a complete listing.
    for (; it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_query_file_name(name)) continue;
        auto document = canonical_document(it->path());
        files.emplace(std::move(name), document ? std::move(document).value() : std::string());
    }
    if (ec) return fail(error(fmt::format("cannot list {}: {}", shown(dir), ec.message())));
    return files;
}

// With a and b present and b and c wanted, c is added, a is removed, and b is changed only if its
// documents differ. A present file with an empty document counts as changed, so unreadable files
// get rewritten.
QueryFilesDiff diff(const QueryFiles& present, const QueryFiles& wanted) {
    QueryFilesDiff d;
    for (const auto& [name, document] : wanted) {
        auto found = present.find(name);
        if (found == present.end())
            d.added.push_back(name);
        else if (found->second.empty() || found->second != document)
            d.changed.push_back(name);
    }
    for (const auto& [name, document] : present)
        if (!wanted.count(name)) d.removed.push_back(name);
    return d;
}

CliResult<void> sync(const fs::path& source, const fs::path& dest, const QueryFilesDiff& changes) {
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return fail(error(fmt::format("cannot create {}: {}", shown(dest), ec.message())));
    // New files first, removals last: whenever this stops, every statement of
    // the old set still has its file.
    for (const auto* names : {&changes.added, &changes.changed})
        for (const std::string& name : *names) {
            // Each file is parsed and saved through the query-data module rather than copied byte
            // for byte, so what is stored has that module's own format.
            auto bytes = core::io::read_whole_file(source / name, core::io::kDataFileLimit);
            if (!bytes)
                return fail(
                    error(fmt::format("cannot read {}: {}", shown(source / name), bytes.error().display())));
            auto dyn = DynQueryData::from_json_text(*bytes);
            if (!dyn) return fail(error(fmt::format("{}: {}", shown(source / name), dyn.error())));
            auto data = QueryData::from_dyn_data(std::move(dyn).value());
            if (!data) return fail(error(std::move(data).error()));
            if (auto saved = macros::query::save_data_file(*data, dest); !saved)
                return fail(error(std::move(saved).error()));
        }
    for (const std::string& name : changes.removed) {
        fs::remove(dest / name, ec);
        if (ec) return fail(error(fmt::format("cannot remove {}: {}", shown(dest / name), ec.message())));
    }
    return {};
}

// Returns 0 when the data was written or is up to date and 1 when `--check` finds differences;
// failures come back as errors. The cheap checks of URL, scope and data directory run first,
// before cargo spends time building.
CliResult<int> prepare(const GlobalOptions& global, const PrepareOptions& options, const Ui& ui) {
    VORN_TRY(std::string url, database_url(global));
    VORN_TRY(auto connect_opts, connect_options(url));
    VORN_TRY(Workspace workspace, load_workspace());
    VORN_TRY(Scope scope, scope_of(workspace, options.workspace));
    VORN_CHECK(check_data_dir(scope.data_dir));

    // A server that is down or refuses the login fails here with one line,
    // rather than once per statement inside cargo's output.
    ui.progress("connecting to {}", server_address(connect_opts));
    { VORN_TRY(auto connection, open_connection(connect_opts)); }

    // Created only after the trial connection has succeeded. From here on each return, early or
    // not, removes the directory through its destructor.
    VORN_TRY(TempDir temp, make_temp_dir(workspace.target_dir));

    // Cargo skips crates it considers fresh, and then their macros would not run and would write
    // nothing. Cleaning exactly the packages in scope forces them to expand again while the
    // dependencies stay built.
    std::vector<std::string> clean{"clean"};
    for (const Package* p : scope.packages) {
        clean.push_back("-p");
        clean.push_back(p->id);
    }
    for (auto& arg : clean_args_of(options.cargo_args)) clean.push_back(std::move(arg));
    // The same arguments serve both check runs; if they differed, cargo could rebuild more than
    // the cleaned crates in the second one.
    std::vector<std::string> check{"check"};
    if (options.workspace) check.push_back("--workspace");
    check.insert(check.end(), options.cargo_args.begin(), options.cargo_args.end());

    // First everything is brought up to date with the very settings of the
    // run that collects, so that in that run only the cleaned crates expand:
    // a crate rebuilt for another reason (a changed dependency of this
    // crate, a registry crate using the macros, or a setting the macros
    // track) must not add its statements. What this first run saves is
    // thrown away.
    std::vector<std::pair<std::string, std::string>> env{
        {"DATABASE_URL", url}, {"VORN_OFFLINE", "false"}, {"VORN_OFFLINE_DIR", temp.path().string()}};
    ui.progress("checking the dependencies");
    Command prepass{cargo_program(), check};
    prepass.set_env = env;
    VORN_CHECK(run_cargo(std::move(prepass), "check", ui.shows_progress()));
    // Must come between the two checks: files left by the first run could belong to other crates
    // and would be taken for wanted ones.
    VORN_CHECK(empty_dir(temp.path()));

    ui.progress("describing the statements of {} crate{} again", scope.packages.size(),
                scope.packages.size() == 1 ? "" : "s");
    // `cargo clean` lists what it removed; that is noise unless -v.
    VORN_CHECK(run_cargo(Command{cargo_program(), std::move(clean)}, "clean", ui.verbose()));
    Command describe{cargo_program(), std::move(check)};
    // This is the last use of `env` and `check`, so both are moved. The values are identical to
    // those of the first run.
    describe.set_env = std::move(env);
    VORN_CHECK(run_cargo(std::move(describe), "check", ui.shows_progress()));

    VORN_TRY(QueryFiles wanted, read_query_files(temp.path()));
    // In the fresh set an empty document is an error, unlike in the stored set, because it would
    // otherwise be reported as wanted data.
    for (const auto& [name, document] : wanted)
        if (document.empty()) return fail(error(fmt::format("the macros wrote an unreadable file {}", name)));
    VORN_TRY(QueryFiles present, read_query_files(scope.data_dir));
    QueryFilesDiff changes = diff(present, wanted);

    const std::string where = shown(scope.data_dir);
    if (options.check) {
        // In check mode nothing has been copied, so the statements of missing and stale files are
        // read from the temporary directory, and those of unused files from the data directory.
        for (const auto& name : changes.added)
            ui.result("missing {}  {}", name, statement_of(temp.path() / name));
        for (const auto& name : changes.changed)
            ui.result("stale   {}  {}", name, statement_of(temp.path() / name));
        for (const auto& name : changes.removed)
            ui.result("unused  {}  {}", name, statement_of(scope.data_dir / name));
        if (changes.empty()) {
            ui.result("{} is up to date ({} statements)", where, wanted.size());
            return 0;
        }
        ui.result("{} is out of date: {} missing, {} stale, {} unused; run `cargo vorn prepare{}`", where,
                  changes.added.size(), changes.changed.size(), changes.removed.size(),
                  options.workspace ? " --workspace" : "");
        return 1;
    }

    // From here the new files are in the data directory, so their statements are read there.
    // Removed files are gone, which is why their lines show only the name.
    VORN_CHECK(sync(temp.path(), scope.data_dir, changes));
    for (const auto& name : changes.added)
        ui.result("added   {}  {}", name, statement_of(scope.data_dir / name));
    for (const auto& name : changes.changed)
        ui.result("changed {}  {}", name, statement_of(scope.data_dir / name));
    for (const auto& name : changes.removed) ui.result("removed {}", name);
    ui.result("{}: {} statements; {} added, {} changed, {} removed", where, wanted.size(),
              changes.added.size(), changes.changed.size(), changes.removed.size());
    return 0;
}

}  // namespace vorn::cli
