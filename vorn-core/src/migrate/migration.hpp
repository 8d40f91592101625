#pragma once
// One migration: a SQL file's text with its version, description, kind and
// SHA-384 checksum. Built once, never changed.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// Sorts `keys` by version, equal versions by position.
void sort_version_keys(std::vector<std::pair<std::int64_t, std::size_t>>& keys);

// Orders `items` by `version_of(item)`, equal versions as they were (a stable
// sort). Only the versions and positions are sorted, then each item is moved
// once: a sort of the items themselves instantiated the standard library's
// merge sort for each item type, a notable share of the code compiled for the
// libraries that sort migrations.
template <class T, class VersionOf>
void sort_by_version(std::vector<T>& items, VersionOf version_of) {
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(version_of(items[i]), i);
    sort_version_keys(keys);
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
    items = std::move(sorted);
}

}  // namespace vorn::core::migrate
