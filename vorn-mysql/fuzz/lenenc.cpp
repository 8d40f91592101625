// Length-encoded reads never pass the end, and every integer written reads
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "vorn-mysql/src/io/buf.hpp"
#include "vorn-mysql/src/io/buf_mut.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::mysql::io;
    Buf buf(std::span(data, size));
    while (!buf.empty()) {
        if (!get_bytes_lenenc(buf)) break;
    }
    Buf ints(std::span(data, size));
    while (true) {
        auto value = get_uint_lenenc(ints);
        if (!value) break;
        std::vector<std::uint8_t> out;
        put_uint_lenenc(out, *value);
        Buf again(out);
        auto back = get_uint_lenenc(again);
        if (!back || *back != *value || !again.empty()) std::abort();
    }
    return 0;
}
