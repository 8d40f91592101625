#pragma once
// Offline query data: one JSON file per described statement, named by the
// SHA-256 of its SQL text, read through a process-wide cache and written
// after a live describe.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "vorn-mysql/src/column.hpp"
#include "vorn-macros-core/src/error.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::macros::query {

// The 64-digit lowercase hexadecimal SHA-256 of `text`.
std::string hash_string(std::string_view text);

// "query-" + hash_string(sql) + ".json"
std::string data_file_name(std::string_view sql);

// A query-data file as read, before the database is known.
struct DynQueryData {
    std::string db_name;
    std::string query;
    nlohmann::json describe;
    std::string hash;

    // The data of the file at `path` for the statement `sql`, read at most
    // once per process (later calls copy it from the cache).
    static Result<DynQueryData, MacroError> from_data_file(const std::filesystem::path& path,
                                                           std::string_view sql);
    // Parses a document (no cache, no comparison with any SQL text).
    static Result<DynQueryData, std::string> from_json_text(std::string_view text);
};

// Query data typed for MySQL.
struct QueryData {
    static constexpr std::string_view DB_NAME = "MySQL";

    std::string query;
    mysql::MySqlDescribe describe;
    std::string hash;

    static QueryData from_describe(std::string query, mysql::MySqlDescribe describe);
    static Result<QueryData, MacroError> from_dyn_data(DynQueryData data);

    // The pretty-printed document, ending with one newline.
    Result<std::string, MacroError> to_json_text() const;
    // Writes "query-<hash>.json" into `directory` (which must exist),
    // replacing a file of that name atomically.
    Result<void, MacroError> save_in(const std::filesystem::path& directory) const;
};

// The statement description as stored in query data, both ways.
nlohmann::ordered_json describe_to_json(const mysql::MySqlDescribe& describe);
Result<mysql::MySqlDescribe, std::string> describe_from_json(const nlohmann::json& value);

// Empties the offline data cache (for tests).
void clear_offline_data_cache();

// The whole file as bytes (no UTF-8 check), with the I/O error as Rust shows it.
Result<std::string, core::IoError> read_whole_file(const std::filesystem::path& path);

}  // namespace vorn::macros::query
