/*
 * Formats a column as debug text; doubled braces are fmt's escape for literal ones, and absent
 * flags print as None.
 */
#include "vorn-mysql/src/column.hpp"

#include <fmt/format.h>

namespace vorn::mysql {

std::string MySqlColumn::debug() const {
    return fmt::format("MySqlColumn {{ ordinal: {}, name: {}, type_info: {}, flags: {} }}", ordinal,
                       name.view(), type_info.debug(),
                       flags ? fmt::format("Some({})", flags->debug()) : std::string("None"));
}

}  // namespace vorn::mysql
