#pragma once
// One described result column of a MySQL statement.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/src/describe.hpp"
#include "vorn-core/src/ext/ustr.hpp"
#include "vorn-mysql/src/type_info.hpp"

namespace vorn::mysql {

struct MySqlColumn {
    std::size_t ordinal = 0;
    // The alias, or the column's own name when the alias is empty.
    core::ext::UStr name;
    MySqlTypeInfo type_info;
    // Present for columns read from a server, absent for offline data.
    std::optional<ColumnFlags> flags;

    std::string_view get_name() const { return name.view(); }
    const MySqlTypeInfo& get_type_info() const { return type_info; }
    // MySqlColumn { ordinal: 0, name: id, type_info: MySqlTypeInfo { .. }, flags: Some(ColumnFlags(..)) }
    std::string debug() const;
};

using MySqlDescribe = core::Describe<MySqlColumn, MySqlTypeInfo>;

}  // namespace vorn::mysql
