#pragma once
// `cargo vorn database create / drop / reset / setup`: the database named in
// the URL, created or dropped over a connection that selects no database.
// The name is checked and quoted as an identifier; no other text of the user
// reaches SQL.

#include <filesystem>
#include <string>

#include "vorn-cli/src/error.hpp"
#include "vorn-cli/src/ui.hpp"

namespace vorn::cli {

// `name` quoted for SQL (`a``b` for a`b), after checking that the server can
// hold it: 1 to 64 characters, no NUL, no trailing space.
CliResult<std::string> quote_database_name(std::string_view name);

struct DatabaseOptions {
    // Drop without asking.
    bool yes = false;
    // The migrations applied by `setup` and `reset`.
    std::filesystem::path source = "migrations";
};

CliResult<void> database_create(const GlobalOptions& global, const Ui& ui);
CliResult<void> database_drop(const GlobalOptions& global, const DatabaseOptions& options, const Ui& ui);
CliResult<void> database_setup(const GlobalOptions& global, const DatabaseOptions& options, const Ui& ui);
CliResult<void> database_reset(const GlobalOptions& global, const DatabaseOptions& options, const Ui& ui);

}  // namespace vorn::cli
