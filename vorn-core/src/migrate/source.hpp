#pragma once
// Reading a migrations directory into an ordered list of migrations.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/migrate/migration.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::core::migrate {

// Why a directory could not be read. Displays as `message` alone; `source` is
// the underlying I/O error, when there is one.
class ResolveError final : public StdError {
public:
    std::string message;
    std::optional<IoError> io_error;

    ResolveError(std::string message, std::optional<IoError> io_error = std::nullopt)
        : message(std::move(message)), io_error(std::move(io_error)) {}

    std::string display() const override { return message; }
    std::string debug() const override;
    const StdError* source() const override { return io_error ? &*io_error : nullptr; }
};

// A path as Rust's `Path::display` shows it: bytes that are not UTF-8 become
// U+FFFD, so the text is always valid UTF-8.
std::string display_path(const std::filesystem::path& path);

using ResolvedMigration = std::pair<Migration, std::filesystem::path>;

// Every migration file of `directory` (used as given) with its full path,
// sorted by version; files of equal version keep the directory's listing
// order. Files whose names are not "<version>_<description>.sql" (with an
// optional ".up"/".down" before ".sql") and anything that is not a regular
// file are passed over. The first failure ends the read.
Result<std::vector<ResolvedMigration>, ResolveError> resolve_blocking(const std::filesystem::path& directory);

}  // namespace vorn::core::migrate
