#pragma once
// What a statement looks like: its result columns, its parameters and whether
// each column can be NULL. Generic over the database's column and type-info
// types (MySQL's instance is `vorn::mysql::MySqlDescribe`).

#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vorn::core {

// Parameter information: one type info per parameter, or only their count.
template <class TypeInfo>
using DescribeParameters = std::variant<std::vector<TypeInfo>, std::size_t>;

template <class Column, class TypeInfo>
class Describe {
public:
    using Parameters = DescribeParameters<TypeInfo>;

    Describe() = default;
    Describe(std::vector<Column> columns, std::optional<Parameters> parameters,
             std::vector<std::optional<bool>> nullable)
        : columns_(std::move(columns)), parameters_(std::move(parameters)), nullable_(std::move(nullable)) {}

    const std::vector<Column>& columns() const { return columns_; }
    // Absent when nothing is known about the parameters.
    const std::optional<Parameters>& parameters() const { return parameters_; }
    // Whether column `column` can be NULL; none when unknown or out of range.
    std::optional<bool> nullable(std::size_t column) const {
        return column < nullable_.size() ? nullable_[column] : std::nullopt;
    }
    const std::vector<std::optional<bool>>& nullable_list() const { return nullable_; }

    // The parameter count, from either form.
    std::optional<std::size_t> parameter_count() const {
        if (!parameters_) return std::nullopt;
        if (const auto* list = std::get_if<std::vector<TypeInfo>>(&*parameters_)) return list->size();
        return std::get<std::size_t>(*parameters_);
    }

private:
    std::vector<Column> columns_;
    std::optional<Parameters> parameters_;
    std::vector<std::optional<bool>> nullable_;
};

}  // namespace vorn::core
