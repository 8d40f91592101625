#include "vorn-mysql/src/protocol/statement/execute.hpp"

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol::statement {

void Execute::encode(std::vector<std::uint8_t>& out) const {
    out.push_back(0x17);
    core::io::put_u32_le(out, statement);
    out.push_back(0x00);
    core::io::put_u32_le(out, 1);
    std::span<const std::uint8_t> types =
        types_bound ? parameter_types(params, count) : std::span<const std::uint8_t>{};
    if (types.empty()) {
        out.insert(out.end(), params.begin(), params.end());
        return;
    }
    // The NULL bitmap, the flag 0, then the values after the types.
    std::size_t bitmap = (count + 7) / 8;
    out.insert(out.end(), params.begin(), params.begin() + static_cast<std::ptrdiff_t>(bitmap));
    out.push_back(0x00);
    out.insert(out.end(), types.end(), params.end());
}

std::span<const std::uint8_t> parameter_types(std::span<const std::uint8_t> params, std::size_t count) {
    std::size_t bitmap = (count + 7) / 8;
    if (count == 0 || params.size() < bitmap + 1 + 2 * count || params[bitmap] != 1) return {};
    return params.subspan(bitmap + 1, 2 * count);
}

}  // namespace vorn::mysql::protocol::statement
