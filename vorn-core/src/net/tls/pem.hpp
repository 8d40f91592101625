#pragma once
// PEM text: the sections of a certificate or key file, each a label and the
// bytes its base64 body decodes to.
//
// Two readers. `pem_sections` is OpenSSL's PEM reader and takes everything
// OpenSSL takes. `plain_pem_sections` reads only the plain form that
// certificate bundles use (a "-----BEGIN label-----" line, lines of base64,
// the matching "-----END label-----" line; any text between sections), an
// order of magnitude faster, and gives up on anything else; for every text it
// accepts it gives what OpenSSL's reader gives (the fuzz target checks this).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/result.hpp"

namespace vorn::core::net::tls {

struct PemSection {
    std::string label;
    std::vector<std::uint8_t> der;

    bool operator==(const PemSection&) const = default;
};

// Every PEM section of `bytes`, in order. Text outside sections is ignored; a
// section that does not decode fails with the PEM reader's message.
Result<std::vector<PemSection>, std::string> pem_sections(std::span<const std::uint8_t> bytes);

// Every section of `text` when the whole text is in the plain form; nothing
// when any part of it is not.
std::optional<std::vector<PemSection>> plain_pem_sections(std::string_view text);

}  // namespace vorn::core::net::tls
