/*
 * Finds, reads and writes the JSON files that hold saved query data. A lookup goes through
 * `find_data_file` for the path and then `load_data_file` for the contents, which are parsed,
 * checked against the SQL text and cached under the path. Saving goes straight to disk and leaves
 * the cache alone, so data already loaded in this process stays as it was until
 * `clear_offline_data_cache`.
 */
#include "vorn-macros-core/src/query/store.hpp"

#include <fmt/format.h>

#include <map>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-core/src/error.hpp"
#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/sync.hpp"

namespace vorn::macros::query {

namespace fs = std::filesystem;

namespace {

// Data files by path, as read.
core::Mutex<std::map<std::string, DynQueryData>>& offline_data_cache() {
    static core::Mutex<std::map<std::string, DynQueryData>> cache;
    return cache;
}

}  // namespace

Result<std::optional<fs::path>, SettingsError> find_data_file(const Metadata& settings,
                                                              std::string_view sql) {
    const std::string file_name = data_file_name(sql);
    if (settings.offline_dir) {
        // The configured directory is used as written; a relative one is not joined to the
        // manifest directory.
        fs::path candidate = fs::path(*settings.offline_dir) / file_name;
        if (core::io::path_exists(candidate)) return candidate;
    }
    fs::path candidate = settings.manifest_dir / ".vorn" / file_name;
    if (core::io::path_exists(candidate)) return candidate;
    // Reached only when the nearer places have no file, as this may start cargo. If the root
    // cannot be determined, the whole lookup fails instead of reporting that no file exists.
    VORN_TRY(fs::path root, settings.workspace_root());
    candidate = root / ".vorn" / file_name;
    if (core::io::path_exists(candidate)) return candidate;
    return std::optional<fs::path>();
}

Result<DynQueryData, std::string> load_data_file(const fs::path& path, std::string_view sql) {
    // Held through the read and the parse, so two threads asking for the same file cannot both
    // load it.
    auto cache = offline_data_cache().lock();
    // A holder that left by an exception may have left the map half-updated.
    if (cache.poisoned()) cache.reset();
    if (auto it = cache->find(path.native()); it != cache->end()) {
        // The path alone does not prove a match, so the stored statement is compared on a cache
        // hit as well as after a fresh read.
        if (it->second.query != sql) return fail(std::string("hash collision for saved query data"));
        return it->second;
    }
    auto text = core::io::read_utf8_file(path, core::io::kDataFileLimit);
    if (!text)
        return fail(
            fmt::format("failed to read saved query path {}: {}", path.native(), text.error().display()));
    VORN_TRY(DynQueryData data, DynQueryData::from_json_text(*text));
    // Checked before the insertion below, so a file for another statement never enters the cache.
    if (data.query != sql) return fail(std::string("hash collision for saved query data"));
    cache->emplace(path.native(), data);
    return data;
}

void clear_offline_data_cache() {
    offline_data_cache().lock().reset();
}

Result<void, std::string> save_data_file(const QueryData& data, const fs::path& directory) {
    const fs::path path = directory / ("query-" + data.hash + ".json");
    VORN_TRY(std::string document, data.to_json_text());
    // Added before the write so that the comparison in the `Create` case covers the same bytes as
    // the file.
    document.push_back('\n');

    auto written = core::io::write_file_atomically(path, document);
    if (written) return {};
    const core::io::AtomicWriteError& error = written.error();
    switch (error.step) {
        case core::io::AtomicWriteError::Step::Create:
            // A directory we may not write to but that already holds this
            // exact document needs no write.
            if (auto existing = core::io::read_whole_file(path, core::io::kDataFileLimit);
                existing && *existing == document)
                return {};
            return fail(fmt::format("failed to exclusively create {}: {}", core::debug_path(error.path),
                                    error.error.debug()));
        case core::io::AtomicWriteError::Step::Write:
            return fail(fmt::format("failed to write query data to file: {}", error.error.debug()));
        case core::io::AtomicWriteError::Step::Replace:
            // Leaves the switch for the shared return below, which reports a failed replacement.
            break;
    }
    return fail(fmt::format("failed to replace {}: {}", core::debug_path(error.path), error.error.debug()));
}

Result<void, std::string> save_to_offline_dir(const QueryData& data, const std::string& dir) {
    std::error_code ec;
    fs::file_status status = fs::status(dir, ec);
    // Tested before `ec`, because a missing path may set the error code too and would then get the
    // general message. `fs::status` follows symbolic links, so a link to a directory is accepted.
    if (status.type() == fs::file_type::not_found) return fail("vorn offline path does not exist: " + dir);
    if (ec) return fail(fmt::format("{}: {}", core::IoError::from_error_code(ec).display(), dir));
    if (status.type() != fs::file_type::directory)
        return fail("vorn offline path exists, but is not a directory: " + dir);
    return save_data_file(data, dir);
}

}  // namespace vorn::macros::query
