#pragma once
// The offline store: the query-data files of a client crate, where they are
// looked up, a process-wide cache of what was read, and atomic saves. Used by
// the query macros and the command-line tool; failures are the messages the
// macros report.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/query/data.hpp"
#include "vorn-macros-core/src/query/settings.hpp"

namespace vorn::macros::query {

// The data file of `sql` for the crate of `settings`: in `VORN_OFFLINE_DIR`
// of its `.env`, else in its own `.vorn`, else in the workspace root's
// `.vorn` (asking cargo for the root only then); none when no such file
// exists.
Result<std::optional<std::filesystem::path>, SettingsError> find_data_file(const Metadata& settings,
                                                                           std::string_view sql);

// The data of the file at `path` for the statement `sql`, read at most once
// per process (later calls copy it from the cache). A file holding another
// statement is a hash collision.
Result<DynQueryData, std::string> load_data_file(const std::filesystem::path& path, std::string_view sql);

// Writes "query-<hash>.json" into `directory` (which must exist), replacing
// a file of that name atomically.
Result<void, std::string> save_data_file(const QueryData& data, const std::filesystem::path& directory);

// `save_data_file` into the directory a `VORN_OFFLINE_DIR` names, which must
// exist and be a directory.
Result<void, std::string> save_to_offline_dir(const QueryData& data, const std::string& dir);

// Empties the offline data cache (for tests).
void clear_offline_data_cache();

}  // namespace vorn::macros::query
