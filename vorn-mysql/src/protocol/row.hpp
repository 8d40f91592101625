#pragma once
// A received result row: the row payload, shared, and per column either NULL
// or the range of its value inside the payload.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol {

struct ValueRange {
    std::size_t start = 0;
    std::size_t length = 0;
    friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

struct Row {
    std::shared_ptr<const std::vector<std::uint8_t>> storage;
    // One entry per column; absent for NULL.
    std::vector<std::optional<ValueRange>> values;

    std::size_t len() const { return values.size(); }
    // The value of column `index` (< len()), absent for NULL.
    std::optional<core::io::Bytes> get(std::size_t index) const;
};

}  // namespace vorn::mysql::protocol
