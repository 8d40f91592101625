#pragma once
// Query data: the description of one statement as a JSON document, stored
// in a file named by the SHA-256 of its SQL text (`query/store` keeps the
// files). Failures are the messages the macros report.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/query/json.hpp"
#include "vorn-mysql/src/column.hpp"

namespace vorn::macros::query {

// The 64-digit lowercase hexadecimal SHA-256 of `text`.
std::string hash_string(std::string_view text);

// "query-" + hash_string(sql) + ".json"
std::string data_file_name(std::string_view sql);

// A query-data file as read, before the database is known.
struct DynQueryData {
    std::string db_name;
    std::string query;
    // As JSON, typed (and checked) once the database is known; or already
    // typed, when the direct reader (`query/data_reader`) read the document.
    std::variant<json::Value, mysql::MySqlDescribe> describe;
    std::string hash;

    // Parses a document (no cache, no comparison with any SQL text): with the
    // direct reader where it takes the document, else with the general one.
    static Result<DynQueryData, std::string> from_json_text(std::string_view text);
    // The general reader: any JSON text, by way of a document tree; the
    // description stays JSON. Its verdicts and messages are those of
    // `from_json_text`.
    static Result<DynQueryData, std::string> from_any_json_text(std::string_view text);
};

// Query data typed for MySQL.
struct QueryData {
    static constexpr std::string_view DB_NAME = "MySQL";

    std::string query;
    mysql::MySqlDescribe describe;
    std::string hash;

    static QueryData from_describe(std::string query, mysql::MySqlDescribe describe);
    static Result<QueryData, std::string> from_dyn_data(DynQueryData data);

    // The pretty-printed document, without a trailing newline.
    Result<std::string, std::string> to_json_text() const;
};

// The statement description as stored in query data, both ways.
json::Value describe_to_json(const mysql::MySqlDescribe& describe);
Result<mysql::MySqlDescribe, std::string> describe_from_json(const json::Value& value);

}  // namespace vorn::macros::query
