#pragma once
// A reader of `.env` files:
//
//   # a comment
//   export DATABASE_URL=mysql://root@localhost/db   # trailing comment
//   VORN_OFFLINE = "true"
//   PASSWORD='single $quoted, taken literally'
//   MULTI="line one\nline two ${USER}"
//
// Keys are letters, digits, `_` and `.`; an `export ` prefix is ignored.
// Unquoted values end at the line's end or at a `#` after white space and
// are trimmed; single-quoted values are literal; double-quoted values know
// the escapes \n \r \t \\ \" \' \$. Quoted values may span lines. `$NAME`
// and `${NAME}` in unquoted and double-quoted values are replaced by the
// process environment's value, else by an earlier entry of the file, else by
// nothing. A line that does not parse is skipped.
//
// Which file applies to a crate, and `DATABASE_URL` as the query macros, the
// command-line tool and the test harness settle it, are here too, so all
// three read the same one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/src/result.hpp"

namespace vorn::core {

struct DotenvEntry {
    std::string key;
    std::string value;
};

// The entries of a `.env` text in file order. `lookup_env` reads the process
// environment for substitutions.
std::vector<DotenvEntry> parse_dotenv(
    std::string_view text, const std::function<std::optional<std::string>(const std::string&)>& lookup_env);

// One process environment variable (none when unset or not UTF-8).
std::optional<std::string> env_var(const char* name);

// A `.env` file as read.
struct DotEnvFile {
    std::filesystem::path path;
    std::vector<DotenvEntry> entries;  // values that are not UTF-8 left out
};

// The `.env` of the crate at `manifest_dir`: its own, else the first one
// found from the current directory upwards, else none. The crate's own file
// failing to read is an error, "failed to load environment from {path},
// {error}"; a file above it that cannot be read counts as none.
Result<std::optional<DotEnvFile>, std::string> find_dot_env(const std::filesystem::path& manifest_dir);

// `DATABASE_URL` for the crate at `manifest_dir`: the environment's, else
// the last one in its `.env` (`find_dot_env`'s errors pass up).
Result<std::optional<std::string>, std::string> database_url_for(const std::filesystem::path& manifest_dir);

}  // namespace vorn::core
