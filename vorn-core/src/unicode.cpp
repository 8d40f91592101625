/*
 * Keeps one process-wide pointer to a table of Unicode functions; a lookup returns the table it
 * points to, or the constant ASCII and Latin-1 table while the pointer is null.
 */
#include "vorn-core/src/unicode.hpp"

#include <atomic>

namespace vorn::core {

namespace {

bool builtin_is_printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c <= 0x10FFFF;
}

bool builtin_is_grapheme_extend(char32_t) {
    return false;
}

std::optional<std::string> builtin_domain_to_ascii(std::string_view) {
    return std::nullopt;
}

constexpr UnicodeBackend kBuiltin{builtin_is_printable, builtin_is_grapheme_extend, builtin_domain_to_ascii};

std::atomic<const UnicodeBackend*>& installed() {
    static std::atomic<const UnicodeBackend*> backend{nullptr};
    return backend;
}

}  // namespace

const UnicodeBackend& unicode() {
    // Acquire pairs with the release store in `install_unicode`, so a thread that sees the pointer
    // also sees the table contents written before it.
    const UnicodeBackend* backend = installed().load(std::memory_order_acquire);
    return backend ? *backend : kBuiltin;
}

void install_unicode(const UnicodeBackend* backend) {
    installed().store(backend, std::memory_order_release);
}

}  // namespace vorn::core
