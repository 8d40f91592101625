/*
 * Appends the prepare command; the text carries no length, so the packet's end delimits it.
 */
#include "vorn-mysql/src/protocol/statement/prepare.hpp"

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol::statement {

void Prepare::encode(std::vector<std::uint8_t>& out) const {
    out.push_back(0x16);
    core::io::put_bytes(out, core::io::as_bytes(query));
}

}  // namespace vorn::mysql::protocol::statement
