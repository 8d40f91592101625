/*
 * Answers core's Unicode questions through ICU. Three functions are gathered in one constant
 * table, whose address `install_unicode_backend` hands to core. The two character tests only look
 * up ICU properties; `domain_to_ascii` also relies on a shared UTS #46 instance, opened at its
 * first use.
 */
#include "vorn-icu/src/backend.hpp"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/src/unicode.hpp"

namespace vorn::icu {

namespace {

bool is_printable(char32_t c) {
    // The plain space is itself a space separator, so it must be let through before the switch
    // refuses that category; U+00A0, for one, is refused.
    if (c == U' ') return true;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

bool is_grapheme_extend(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND);
}

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
    // Initialised once, even when threads race to the first call. A failed open is remembered as
    // null, and `domain_to_ascii` then returns nullopt each time.
    static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        // With the nontransitional option `ß` is encoded as itself instead of being mapped to
        // `ss`.
        UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (U_FAILURE(status)) return std::unique_ptr<UIDNA, IdnaCloser>();
        return std::unique_ptr<UIDNA, IdnaCloser>(idna);
    }();
    return instance.get();
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    // A first guess at the size: an 11-byte domain gets 108 bytes.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                                            int32_t(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second call fits exactly. Having no room
    // for a terminating NUL is then only a warning, which `U_FAILURE` does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(std::size_t(length), '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                                        int32_t(out.size()), &info, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Faults in the name are reported in `info.errors`, apart from `status`. Those about length,
    // empty labels and hyphens are let pass; one remaining bit refuses the domain.
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(std::size_t(length));
    return out;
}

// Filled by position: the first two functions have the same signature, so swapping them would
// still compile.
constexpr core::UnicodeBackend kIcu{is_printable, is_grapheme_extend, domain_to_ascii};

}  // namespace

void install_unicode_backend() {
    core::install_unicode(&kIcu);
}

}  // namespace vorn::icu
