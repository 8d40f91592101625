// PLACEHOLDER until the connection layer lands: the describe cache replaces
// this file. Every live describe fails with a clear message, so the query
// macros work offline (from cached query data) only.
#include "database/mod.hpp"

namespace vorn::macros::database {

Result<mysql::MySqlDescribe, MacroError> describe_blocking(std::string_view, std::string_view) {
    return fail(MacroError::display(
        "describing queries on a live database is not available in this build of vorn-macros; set "
        "`VORN_OFFLINE=true` and use cached query data"));
}

}  // namespace vorn::macros::database
