// Any bytes: the subject found without decoding is the subject OpenSSL
// decodes, and a name's shape is that of every name OpenSSL compares equal.
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vorn-core/src/net/tls/roots.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vorn::core::net::tls::certificate_subject;
    using vorn::core::net::tls::name_shape;
    std::span<const std::uint8_t> bytes(data, size);
    auto subject = certificate_subject(bytes);
    const unsigned char* p = data;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(size));
    if (cert != nullptr && subject) {
        const unsigned char* der = nullptr;
        std::size_t len = 0;
        if (X509_NAME_get0_der(X509_get_subject_name(cert), &der, &len) != 1) std::abort();
        if (std::span<const std::uint8_t>(der, len).size() != subject->size() ||
            !std::equal(subject->begin(), subject->end(), der))
            std::abort();
    }
    X509_free(cert);
    // The input split in two names: names OpenSSL compares equal have equal shapes.
    if (size < 1) return 0;
    std::size_t first = std::min<std::size_t>(data[0], size - 1);
    std::span<const std::uint8_t> a = bytes.subspan(1, first), b = bytes.subspan(1 + first);
    const unsigned char* pa = a.data();
    const unsigned char* pb = b.data();
    X509_NAME* na = d2i_X509_NAME(nullptr, &pa, static_cast<long>(a.size()));
    X509_NAME* nb = d2i_X509_NAME(nullptr, &pb, static_cast<long>(b.size()));
    if (na != nullptr && nb != nullptr && X509_NAME_cmp(na, nb) == 0) {
        // What OpenSSL read of each input (it may stop before the end).
        auto sa = name_shape(a.first(static_cast<std::size_t>(pa - a.data())));
        auto sb = name_shape(b.first(static_cast<std::size_t>(pb - b.data())));
        if (sa && sb && *sa != *sb) std::abort();
    }
    X509_NAME_free(na);
    X509_NAME_free(nb);
    return 0;
}
