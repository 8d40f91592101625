#include "vorn-core/src/migrate/migration.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace vorn::core::migrate {

std::array<std::uint8_t, Migration::checksum_size> sha384(std::string_view data) {
    std::array<std::uint8_t, Migration::checksum_size> digest{};
    unsigned int size = 0;
    // EVP_Digest only fails when the allocator does; the digest then stays zero,
    // which can never match a real file's checksum.
    EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha384(), nullptr);
    return digest;
}

Migration::Migration(std::int64_t version, std::string description, MigrationType migration_type,
                     std::string sql, bool no_tx)
    : version(version),
      description(std::move(description)),
      migration_type(migration_type),
      sql(std::move(sql)),
      no_tx(no_tx),
      checksum(sha384(this->sql)) {}

void sort_version_keys(std::vector<std::pair<std::int64_t, std::size_t>>& keys) {
    std::sort(keys.begin(), keys.end());
}

}  // namespace vorn::core::migrate
