#pragma once
// `cargo vorn prepare [--workspace] [--check] [-- <cargo check args>]`.
//
// The crates that use the macros are described again from scratch:
// `cargo clean -p` removes the build results of exactly those crates (their
// dependencies, Vorn's C++ core included, stay built), and `cargo check` then
// expands every statement live, with `VORN_OFFLINE_DIR` pointing at a fresh
// directory under the target directory, where the macros save one query-data
// file per statement. Only when cargo succeeds is `.vorn/` brought to exactly
// that set: new and changed files are written (each atomically, through a
// temporary file and a rename), then unused ones removed, so an interrupted
// run leaves every file complete and the old set usable. `--check` compares
// instead and changes nothing.
//
// Files are compared by their content read through the query-data module
// (the one owner of the format), so a file that only differs in layout is
// not stale.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vorn-cli/src/error.hpp"
#include "vorn-cli/src/ui.hpp"

namespace vorn::cli {

struct PrepareOptions {
    bool workspace = false;
    bool check = false;
    std::vector<std::string> cargo_args;
};

// The exit status: 0, or 1 when `--check` finds `.vorn` out of date.
CliResult<int> prepare(const GlobalOptions& global, const PrepareOptions& options, const Ui& ui);

// "query-" + 64 lowercase hexadecimal digits + ".json".
bool is_query_file_name(std::string_view name);

// The query-data files of a directory: file name to the document as the
// query-data module writes it (empty for a file it cannot read).
using QueryFiles = std::map<std::string, std::string>;
CliResult<QueryFiles> read_query_files(const std::filesystem::path& dir);

struct QueryFilesDiff {
    std::vector<std::string> added;    // wanted, not present ("missing" to --check)
    std::vector<std::string> changed;  // present with another content ("stale")
    std::vector<std::string> removed;  // present, not wanted ("unused")
    bool empty() const { return added.empty() && changed.empty() && removed.empty(); }
};
QueryFilesDiff diff(const QueryFiles& present, const QueryFiles& wanted);

// Makes `dest` hold exactly `wanted`, whose files are read from `source`.
CliResult<void> sync(const std::filesystem::path& source, const std::filesystem::path& dest,
                     const QueryFilesDiff& changes);

}  // namespace vorn::cli
