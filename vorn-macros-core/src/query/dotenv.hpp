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

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::macros::query {

struct DotenvEntry {
    std::string key;
    std::string value;
};

// The entries of a `.env` text in file order. `lookup_env` reads the process
// environment for substitutions.
std::vector<DotenvEntry> parse_dotenv(
    std::string_view text, const std::function<std::optional<std::string>(const std::string&)>& lookup_env);

}  // namespace vorn::macros::query
