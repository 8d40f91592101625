#pragma once
// What running one or more statements changed.

#include <cstdint>

namespace vorn::mysql {

struct MySqlQueryResult {
    std::uint64_t rows_affected = 0;
    std::uint64_t last_insert_id = 0;
    // Warnings the server reported for the statement(s).
    std::uint32_t warnings = 0;

    // Adds the other result's rows affected and takes its last insert id.
    void extend(const MySqlQueryResult& other) {
        rows_affected += other.rows_affected;
        last_insert_id = other.last_insert_id;
        warnings += other.warnings;
    }
    friend bool operator==(const MySqlQueryResult&, const MySqlQueryResult&) = default;
};

}  // namespace vorn::mysql
