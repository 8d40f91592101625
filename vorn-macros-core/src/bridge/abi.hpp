#pragma once
// The one C interface of this library, called by the Rust proc-macro crate.
//
// `vorn_macros_expand` decodes the input buffer (see bridge/codec.hpp), runs the
// entry point of `kind` (the MacroKind numbering of entry.hpp) and fills `out`
// with the encoded output. It never fails and never throws: a malformed input
// or an internal failure comes back as tokens of a compile error. The output
// buffer belongs to this library until `vorn_macros_free` releases it; `out`
// holds a null `data` only if not even an error could be allocated.

#include <cstddef>
#include <cstdint>

extern "C" {

struct VornBuffer {
    const std::uint8_t* data;
    std::size_t len;
    void* owner;  // released by vorn_macros_free
};

void vorn_macros_expand(std::uint32_t kind, const std::uint8_t* input, std::size_t input_len,
                        VornBuffer* out) noexcept;
void vorn_macros_free(VornBuffer* buffer) noexcept;
}
