#pragma once
// `cargo vorn migrate add / run / revert / info`: migration files made in the
// naming the source reader accepts, and applied, reverted and listed by the
// same rules as the runtime's migrator (`vorn-mysql/src/migrate/`).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vorn-cli/src/error.hpp"
#include "vorn-cli/src/ui.hpp"

namespace vorn::cli {

struct MigrateCommandOptions {
    std::filesystem::path source = "migrations";
    bool dry_run = false;
    bool ignore_missing = false;
};

// Creates `<source>/<UTC timestamp>_<description>.sql`, or with `reversible`
// the `.up.sql` and `.down.sql` pair; the version is bumped past any in use.
CliResult<void> migrate_add(const MigrateCommandOptions& options, const std::string& description,
                            bool reversible, const Ui& ui);
CliResult<void> migrate_run(const GlobalOptions& global, const MigrateCommandOptions& options, const Ui& ui);
// Without a target, reverts the newest applied reversible migration.
CliResult<void> migrate_revert(const GlobalOptions& global, const MigrateCommandOptions& options,
                               std::optional<std::int64_t> target, const Ui& ui);
CliResult<void> migrate_info(const GlobalOptions& global, const MigrateCommandOptions& options, const Ui& ui);

// Applies the source's pending migrations over the URL (for `database setup`).
CliResult<void> apply_migrations(const std::string& url, const MigrateCommandOptions& options, const Ui& ui);

}  // namespace vorn::cli
