#include "vorn-macros-core/src/database/mod.hpp"

#include "vorn-mysql/src/connection/describe_cache.hpp"

namespace vorn::macros::database {

Result<mysql::MySqlDescribe, MacroError> describe_blocking(std::string_view sql, std::string_view url) {
    auto described = mysql::connection::describe_cached(sql, url);
    if (described) return std::move(*described);
    auto& error = described.error();
    if (error.stop) return fail(MacroError::stop(std::move(error.text)));
    return fail(MacroError::display(std::move(error.text)));
}

}  // namespace vorn::macros::database
