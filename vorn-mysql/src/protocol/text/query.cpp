/*
 * Appends the command byte and the SQL bytes unchanged; no length or terminator is written here.
 */
#include "vorn-mysql/src/protocol/text/query.hpp"

#include "vorn-core/src/io/buf.hpp"

namespace vorn::mysql::protocol::text {

void Query::encode(std::vector<std::uint8_t>& out) const {
    out.push_back(0x03);
    core::io::put_bytes(out, core::io::as_bytes(sql));
}

}  // namespace vorn::mysql::protocol::text
