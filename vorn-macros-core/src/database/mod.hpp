#pragma once
// Live statement descriptions for the query macros: one blocking call that
// describes SQL text on the server at a database URL, backed by a
// process-wide cache of open connections (one per URL text).

#include <string_view>

#include "vorn-mysql/src/column.hpp"
#include "vorn-macros-core/src/error.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::macros::database {

// Describes `sql` on the server at `url`, blocking the calling thread. A
// connection or describe failure is a display error with the database
// error's text; conditions that must end the expansion outright (a poisoned
// connection map, a runtime that cannot start) are stops.
Result<mysql::MySqlDescribe, MacroError> describe_blocking(std::string_view sql, std::string_view url);

}  // namespace vorn::macros::database
