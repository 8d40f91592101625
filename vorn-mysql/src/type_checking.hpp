#pragma once
// The type-checking table: which host (Rust) type generated code uses for a
// MySQL parameter or result column, and which optional feature to name when
// there is none. Some host types exist only when the `vorn` crate has the
// optional feature that brings them; the proc-macro crate reports which are
// on, and the table skips the entries of the others.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vorn-mysql/src/type_info.hpp"

namespace vorn::mysql {

// The optional features of the `vorn` crate that add host types, one bit
// each as the proc-macro crate sends them.
struct TypeFeatures {
    std::uint32_t bits = 0;

    static constexpr std::uint32_t TIME = 1u << 0;
    static constexpr std::uint32_t CHRONO = 1u << 1;
    static constexpr std::uint32_t BIGDECIMAL = 1u << 2;
    static constexpr std::uint32_t RUST_DECIMAL = 1u << 3;
    static constexpr std::uint32_t UUID = 1u << 4;
    static constexpr std::uint32_t JSON = 1u << 5;
    static constexpr std::uint32_t ALL = (1u << 6) - 1;

    constexpr bool contains(std::uint32_t feature) const { return (bits & feature) == feature; }
};

// One supported host type: the path generated code names, the type info it is
// bound with, which described types it can be decoded from, and the feature
// it needs (0 for none).
struct HostType {
    std::string_view path;
    MySqlTypeInfo type_info;
    bool (*compatible)(const MySqlTypeInfo& info);
    std::uint32_t feature = 0;
};

// The host types in the order the table is searched.
std::span<const HostType> host_types();

// Both search the entries of the enabled features twice: first for a host
// type whose own type info equals `info`, then for one that is compatible
// with it. A string column whose character set says text counts as text,
// whatever its collation.
std::optional<std::string_view> param_type_for_id(const MySqlTypeInfo& info, TypeFeatures features = {});
std::optional<std::string_view> return_type_for_id(const MySqlTypeInfo& info, TypeFeatures features = {});
std::optional<std::string_view> get_feature_gate(const MySqlTypeInfo& info);

}  // namespace vorn::mysql
