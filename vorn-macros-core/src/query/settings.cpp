/*
 * Settles a crate's settings by laying the process environment over its `.env` values, and keeps
 * the result in one locked map keyed by manifest directory. `SettingsLock::of` answers from that
 * map and on a miss runs `init_metadata`, which loads the `.env` first and then picks a source for
 * each value. The workspace root is left out of this pass because finding it means starting cargo;
 * `Metadata::workspace_root` does so on demand, under a mutex of its own.
 */
#include "vorn-macros-core/src/query/settings.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "vorn-core/src/dotenv.hpp"
#include "vorn-core/src/io/file.hpp"
#include "vorn-macros-core/src/query/json.hpp"

extern char** environ;

namespace vorn::macros::query {

namespace fs = std::filesystem;

namespace {

// Keys other than these three are dropped. When a key occurs twice among the entries, the later
// one overwrites the earlier.
DotEnvValues values_of(core::DotEnvFile file) {
    DotEnvValues values;
    for (auto& entry : file.entries) {
        if (entry.key == "DATABASE_URL")
            values.database_url = std::move(entry.value);
        else if (entry.key == "VORN_OFFLINE")
            values.offline = std::move(entry.value);
        else if (entry.key == "VORN_OFFLINE_DIR")
            values.offline_dir = std::move(entry.value);
    }
    values.file = std::move(file.path);
    return values;
}

// Runs `program args...` in `dir` with `__CARGO_FIX_PLZ` removed from its
// environment and returns what it wrote to standard output; none when it
// cannot be started. Its exit status is not looked at.
std::optional<std::string> run_for_output(const std::string& program, const std::vector<std::string>& args,
                                          const fs::path& dir) {
    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child, apart from the copy that `adddup2`
    // below makes as its standard output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    core::io::FileDescriptor read_end(pipe_fds[0]);
    core::io::FileDescriptor write_end(pipe_fds[1]);

    std::vector<std::string> env_storage;
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).substr(0, 16) != "__CARGO_FIX_PLZ=") env_storage.emplace_back(*e);
    // Pointers are taken only once `env_storage` is complete: growing the vector moves its strings
    // and would leave earlier pointers dangling. `argv` is built the same way.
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
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The directory changes only in the child, so this process and its other threads keep theirs.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    pid_t pid = 0;
    // The parent's write end must be closed before reading starts, since the read sees end of file
    // only when no writer is left.
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    (void)write_end.close();
    // No child exists on this path, so there is nothing to read or wait for.
    if (rc != 0) return std::nullopt;

    // A read error counts as no output.
    auto out = core::io::read_to_end(read_end.get());
    int status = 0;
    // Reaps the child so that no zombie stays behind; a wait interrupted by a signal is taken up
    // again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out ? std::move(out).value() : std::string();
}

SettingsError stop(std::string message) {
    return SettingsError{std::move(message)};
}

core::Mutex<std::map<std::string, Metadata>>& settings_map() {
    static core::Mutex<std::map<std::string, Metadata>> map;
    return map;
}

}  // namespace

std::optional<std::string> env(const char* name) {
    return core::env_var(name);
}

bool is_truthy(std::string_view value) {
    if (value == "1") return true;
    // The length check also bounds the comparison below, which reads as many characters of "true"
    // as `value` has. "TRUE" passes; "yes" and "0" do not.
    if (value.size() != 4) return false;
    return std::equal(value.begin(), value.end(), "true", [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

Result<DotEnvValues, SettingsError> load_dot_env(const fs::path& manifest_dir) {
    auto file = core::find_dot_env(manifest_dir);
    // Two levels of result: the outer one fails when a file could not be read, while an empty
    // inner one means no `.env` was found, which gives empty values and no error.
    if (!file) return fail(stop(std::move(file).error()));
    if (!*file) return DotEnvValues{};
    return values_of(std::move(**file));
}

Result<Metadata, SettingsError> init_metadata(const fs::path& manifest_dir) {
    VORN_TRY(DotEnvValues dot_env, load_dot_env(manifest_dir));
    Metadata metadata;
    metadata.manifest_dir = manifest_dir;
    std::optional<std::string> offline = env("VORN_OFFLINE");
    // The file counts only when the variable is absent, not when it is false: `VORN_OFFLINE=0` in
    // the environment beats `true` in `.env`.
    if (!offline) offline = dot_env.offline;
    metadata.offline = offline && is_truthy(*offline);
    metadata.database_url = env("DATABASE_URL");
    if (!metadata.database_url) {
        metadata.database_url = dot_env.database_url;
        metadata.database_url_from_dot_env = metadata.database_url.has_value();
    }
    metadata.offline_dir = dot_env.offline_dir;
    metadata.dot_env_file = dot_env.file;
    return metadata;
}

Result<fs::path, SettingsError> Metadata::workspace_root() const {
    // The lock is held while cargo runs, so concurrent callers wait and then share its answer.
    // Copies of a `Metadata` share the slot too. A failure stores nothing, and the next call asks
    // again.
    std::lock_guard<std::mutex> lock(workspace_root_->mutex);
    if (!workspace_root_->path) {
        const char* cargo = std::getenv("CARGO");
        if (!cargo) return fail(stop("`CARGO` must be set"));
        auto output = run_for_output(cargo, {"metadata", "--format-version=1", "--no-deps"}, manifest_dir);
        if (!output) return fail(stop("Could not fetch metadata"));
        // Cargo's output nests a few levels deep; the bound only keeps a
        // broken cargo from overflowing the stack.
        json::ReadOptions options;
        options.max_depth = 512;
        auto document = json::read(*output, options);
        const json::Value* workspace_root = document ? document->find("workspace_root") : nullptr;
        // As the exit status is ignored, a cargo that ran but printed no usable document is
        // reported here.
        if (!workspace_root || !workspace_root->is(json::Value::Kind::String))
            return fail(stop("Invalid `cargo metadata` output"));
        workspace_root_->path = fs::path(workspace_root->string);
    }
    return *workspace_root_->path;
}

SettingsLock::SettingsLock() : guard_(settings_map().lock()) {
    if (guard_.poisoned()) guard_.reset();
}

Result<const Metadata*, SettingsError> SettingsLock::of(const std::string& manifest_dir) {
    auto it = guard_->find(manifest_dir);
    if (it == guard_->end()) {
        // A failure returns before anything is inserted, so the next call for this crate reads its
        // settings afresh.
        VORN_TRY(Metadata metadata, init_metadata(manifest_dir));
        it = guard_->emplace(manifest_dir, std::move(metadata)).first;
    }
    // Map nodes do not move, so the pointer survives later insertions, but it dangles once the map
    // is cleared.
    return &it->second;
}

void SettingsLock::clear() {
    guard_->clear();
}

void clear_metadata() {
    SettingsLock().clear();
}

}  // namespace vorn::macros::query
