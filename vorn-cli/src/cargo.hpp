#pragma once
// What the CLI asks cargo about the project it runs in: the workspace root,
// the target directory, the member packages and which of them use the Vorn
// macros (they declare a dependency on `vorn` or `vorn-macros`).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vorn-cli/src/error.hpp"

namespace vorn::cli {

struct Package {
    std::string name;
    // cargo's package id, a valid `-p` spec.
    std::string id;
    std::filesystem::path manifest_path;
    bool uses_vorn = false;

    std::filesystem::path dir() const { return manifest_path.parent_path(); }
};

struct Workspace {
    std::filesystem::path root;
    std::filesystem::path target_dir;
    std::vector<Package> members;

    // The member whose manifest is `manifest`, if any.
    const Package* member(const std::filesystem::path& manifest) const;
};

// The cargo program: `CARGO` (set when cargo runs us as `cargo vorn`), else
// `cargo` from the PATH.
std::string cargo_program();

// `cargo metadata --no-deps` in the current directory.
CliResult<Workspace> load_workspace();
// The nearest `Cargo.toml` from the current directory upwards
// (`cargo locate-project`).
CliResult<std::filesystem::path> locate_manifest();

// Parses `cargo metadata` output (exposed for tests).
CliResult<Workspace> parse_metadata(std::string_view json);

}  // namespace vorn::cli
