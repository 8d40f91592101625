#pragma once
// The settings of a client crate, as the query macros and the command-line
// tool read them: `DATABASE_URL`, `VORN_OFFLINE` and `VORN_OFFLINE_DIR` from
// the process environment or the crate's `.env`, and the workspace root from
// `cargo metadata`. The macros settle them once per crate and process, in a
// process-wide map.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/src/result.hpp"
#include "vorn-core/src/sync.hpp"

namespace vorn::macros::query {

// A setting that cannot be settled; the expansion stops with the message.
struct SettingsError {
    std::string message;
};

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
    Result<std::filesystem::path, SettingsError> workspace_root() const;

private:
    struct WorkspaceRootSlot {
        std::mutex mutex;
        std::optional<std::filesystem::path> path;
    };
    std::shared_ptr<WorkspaceRootSlot> workspace_root_ = std::make_shared<WorkspaceRootSlot>();
};

// The `.env` values the settings read.
struct DotEnvValues {
    std::optional<std::string> database_url;
    std::optional<std::string> offline;
    std::optional<std::string> offline_dir;
    std::optional<std::filesystem::path> file;  // the `.env` file read, if any
};

// One process environment variable (none when unset or not UTF-8).
std::optional<std::string> env(const char* name);

// "true" in any ASCII case, or "1".
bool is_truthy(std::string_view value);

// `.env` in the manifest directory, else the first one found from the current
// directory upwards. An existing manifest `.env` that cannot be read is an
// error.
Result<DotEnvValues, SettingsError> load_dot_env(const std::filesystem::path& manifest_dir);
Result<Metadata, SettingsError> init_metadata(const std::filesystem::path& manifest_dir);

// The process-wide settings map, locked for as long as this lives. A holder
// that left by an exception leaves the map empty for the next one.
class SettingsLock {
public:
    SettingsLock();

    // The settings of the crate at `manifest_dir`, read on first use.
    Result<const Metadata*, SettingsError> of(const std::string& manifest_dir);
    // Forgets every crate's settings.
    void clear();

private:
    core::Mutex<std::map<std::string, Metadata>>::Guard guard_;
};

// Forgets every crate's settings (for tests).
void clear_metadata();

}  // namespace vorn::macros::query
