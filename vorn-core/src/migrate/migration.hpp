#pragma once
// One migration: a SQL file's text with its version, description, kind and
// SHA-384 checksum. Built once, never changed.

#include <array>
#include <cstdint>
#include <string>

#include "vorn-core/src/migrate/migration_type.hpp"

namespace vorn::core::migrate {

struct Migration {
    static constexpr std::size_t checksum_size = 48;

    std::int64_t version = 0;
    std::string description;
    MigrationType migration_type = MigrationType::Simple;
    std::string sql;
    bool no_tx = false;
    std::array<std::uint8_t, checksum_size> checksum{};  // SHA-384 of `sql`

    // Computes the checksum from `sql`, exactly as given.
    Migration(std::int64_t version, std::string description, MigrationType migration_type, std::string sql,
              bool no_tx);
};

// The SHA-384 digest of `data`.
std::array<std::uint8_t, Migration::checksum_size> sha384(std::string_view data);

}  // namespace vorn::core::migrate
