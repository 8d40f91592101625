/*
 * Writes the execute command and finds the types inside a parameter block. A block is a bitmap of
 * one bit per parameter, a flag byte, two type bytes per parameter, then the values.
 */
#include "vorn-mysql/src/protocol/statement/execute.hpp"

#include <cstring>

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol::statement {

void Execute::encode(std::vector<std::uint8_t>& out) const {
    out.push_back(0x17);
    core::io::put_u32_le(out, statement);
    out.push_back(0x00);
    core::io::put_u32_le(out, 1);
    if (!types_bound) {
        out.insert(out.end(), params.begin(), params.end());
        return;
    }
    // The NULL bitmap, the flag 0, then the values after the types.
    std::size_t bitmap = (count + 7) / 8;
    // With 3 parameters the bitmap is 1 byte, the types fill bytes 2 to 7 and the values start at
    // 8, so a 20-byte block shrinks to 14.
    std::size_t values = bitmap + 1 + 2 * count;
    std::size_t at = out.size();
    out.resize(at + params.size() - 2 * count);
    std::memcpy(out.data() + at, params.data(), bitmap);
    out[at + bitmap] = 0x00;
    std::memcpy(out.data() + at + bitmap + 1, params.data() + values, params.size() - values);
}

std::span<const std::uint8_t> parameter_types(std::span<const std::uint8_t> params, std::size_t count) {
    std::size_t bitmap = (count + 7) / 8;
    // The size is tested before params[bitmap] is read.
    if (count == 0 || params.size() < bitmap + 1 + 2 * count || params[bitmap] != 1) return {};
    return params.subspan(bitmap + 1, 2 * count);
}

}  // namespace vorn::mysql::protocol::statement
