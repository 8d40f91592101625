#include "vorn-macros-core/src/bridge/abi.hpp"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "vorn-icu/src/backend.hpp"
#include "vorn-macros-core/src/bridge/codec.hpp"
#include "vorn-macros-core/src/bridge/stack.hpp"
#include "vorn-macros-core/src/entry.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace {

using vorn::macros::bridge::Output;
using Bytes = std::vector<std::uint8_t>;

void hand_out(std::unique_ptr<Bytes> bytes, VornBuffer* out) {
    out->data = bytes->data();
    out->len = bytes->size();
    out->owner = bytes.release();
}

Bytes internal_error(std::string_view what) {
    return vorn::macros::bridge::encode_output(Output{
        vorn::macros::entry::display_error_tokens(fmt::format("internal error in vorn-macros: {}", what))});
}

}  // namespace

extern "C" {

void vorn_macros_expand(std::uint32_t kind, const std::uint8_t* input, std::size_t input_len,
                        VornBuffer* out) noexcept {
    if (out == nullptr) return;
    *out = VornBuffer{nullptr, 0, nullptr};
    // The macro layer answers Unicode questions (identifiers, URL hosts,
    // debug forms) with ICU.
    vorn::icu::install_unicode_backend();
    std::span<const std::uint8_t> bytes;
    if (input != nullptr) bytes = std::span<const std::uint8_t>(input, input_len);
    // The whole expansion runs on a stack of its own (bridge/stack.hpp); the
    // output is handed out here, on the caller's thread.
    auto work = [&]() noexcept -> std::unique_ptr<Bytes> {
        try {
            // The output goes straight to the encoder, which takes template
            // text as text (syntax/quote.hpp).
            vorn::macros::syntax::TextRunScope text_runs;
            return std::make_unique<Bytes>(
                vorn::macros::bridge::encode_output(vorn::macros::entry::expand_encoded(kind, bytes)));
        } catch (const std::exception& e) {
            try {
                return std::make_unique<Bytes>(internal_error(e.what()));
            } catch (...) {
            }
        } catch (...) {
            try {
                return std::make_unique<Bytes>(internal_error("unknown exception"));
            } catch (...) {
            }
        }
        return nullptr;
    };
    // Where address space is scarce, a smaller stack still beats the host's.
    auto expanded = vorn::macros::bridge::on_own_stack(work);
    if (!expanded) expanded = vorn::macros::bridge::on_own_stack(work, vorn::macros::bridge::kFallbackStack);
    try {
        if (!expanded) {
            hand_out(std::make_unique<Bytes>(internal_error("cannot start a thread for the expansion")), out);
        } else if (*expanded) {
            hand_out(std::move(*expanded), out);
        }
    } catch (...) {
    }
}

void vorn_macros_free(VornBuffer* buffer) noexcept {
    if (buffer == nullptr) return;
    delete static_cast<Bytes*>(buffer->owner);
    *buffer = VornBuffer{nullptr, 0, nullptr};
}
}
