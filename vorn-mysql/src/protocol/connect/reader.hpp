#pragma once
// A cursor over a received login-phase payload. Every read checks the bytes
// left first, so a short or malformed payload is a protocol error and never a
// read past the end.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "../../vorn-core/src/error.hpp"
#include "result.hpp"

namespace vorn::mysql::protocol::connect {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

    std::size_t remaining() const { return rest_.size(); }
    std::span<const std::uint8_t> rest() const { return rest_; }

    Result<std::uint8_t, core::Error> u8();
    Result<std::uint16_t, core::Error> u16_le();
    Result<std::uint32_t, core::Error> u32_le();
    Result<std::span<const std::uint8_t>, core::Error> bytes(std::size_t n);
    // The bytes before the next zero byte; the zero byte is consumed too.
    // Nothing is consumed on failure.
    Result<std::span<const std::uint8_t>, core::Error> bytes_nul();
    // bytes_nul() as UTF-8 text.
    Result<std::string, core::Error> str_nul();

private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace vorn::mysql::protocol::connect
