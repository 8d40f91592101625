#pragma once
// The type-checking table: which host (Rust) type generated code uses for a
// MySQL parameter or result column, and which optional feature to name when
// there is none.

#include <optional>
#include <span>
#include <string_view>

#include "vorn-mysql/src/type_info.hpp"

namespace vorn::mysql {

// One supported host type: the path generated code names, the type info it is
// bound with, and which described types it can be decoded from.
struct HostType {
    std::string_view path;
    MySqlTypeInfo type_info;
    bool (*compatible)(const MySqlTypeInfo& info);
};

// The host types in the order the table is searched.
std::span<const HostType> host_types();

// Both search the table twice: first for a host type whose own type info
// equals `info`, then for one that is compatible with it.
std::optional<std::string_view> param_type_for_id(const MySqlTypeInfo& info);
std::optional<std::string_view> return_type_for_id(const MySqlTypeInfo& info);
std::optional<std::string_view> get_feature_gate(const MySqlTypeInfo& info);

}  // namespace vorn::mysql
