/*
 * Holds one query in three forms that must agree: the SQL text, the typed description and the JSON
 * text. Names, flags, sizes and nullability appear in both the description and the JSON, so a
 * change to one needs the same change in the other. The JSON spells the query out by hand but
 * takes its hash from the SQL constant.
 */
#pragma once
// The statement, description and document the query-data and offline-store
// tests share, and their file helpers.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "vorn-core/tests/temp_dir.hpp"
#include "vorn-macros-core/src/query/data.hpp"

namespace vorn::macros::query::test_support {

namespace fs = std::filesystem;
using mysql::ColumnFlags;
using mysql::ColumnType;
using mysql::MySqlColumn;
using mysql::MySqlDescribe;
using mysql::MySqlTypeInfo;

using TempDir = ::vorn::test::TempDir;

inline std::string read_file(const fs::path& p) {
    // Binary mode keeps the bytes as they are on disk, so comparisons are exact; a file that
    // cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

inline MySqlDescribe users_describe() {
    MySqlColumn id{0, core::ext::UStr::make("id"),
                   MySqlTypeInfo::from_column(ColumnType::Long, ColumnFlags{0x1003}, 11),
                   ColumnFlags{0x1003}};
    // The JSON shows the type info's flags, so this column prints 0x4000 there although its own
    // flags are zero.
    MySqlColumn name{1, core::ext::UStr::make("name"),
                     MySqlTypeInfo::from_column(ColumnType::VarString, ColumnFlags{0x4000}, 400),
                     ColumnFlags{0}};
    return MySqlDescribe({id, name}, std::size_t{1}, {false, true});
}

constexpr std::string_view kUsersSql = "SELECT id, name FROM users WHERE id = ?";

inline const std::string kUsersDocument = R"({
  "db_name": "MySQL",
  "query": "SELECT id, name FROM users WHERE id = ?",
  "describe": {
    "columns": [
      {
        "ordinal": 0,
        "name": "id",
        "type_info": {
          "type": "Long",
          "flags": "NOT_NULL | PRIMARY_KEY | NO_DEFAULT_VALUE",
          "max_size": 11
        }
      },
      {
        "ordinal": 1,
        "name": "name",
        "type_info": {
          "type": "VarString",
          "flags": "0x4000",
          "max_size": 400
        }
      }
    ],
    "parameters": {
      "Right": 1
    },
    "nullable": [
      false,
      true
    ]
  },
  "hash": ")" + hash_string(kUsersSql) +
                                          R"("
})";

}  // namespace vorn::macros::query::test_support
