/*
 * Turns TLS client settings into an OpenSSL context and hands the same one out again while it
 * stays in a small process-wide list. A call hashes the settings, looks the digest up under the
 * mutex and, on a miss, builds outside the lock and stores the result at the front. The list and
 * its callers own separate references, so dropping an entry leaves connections that use the
 * context untouched. The digest must cover whatever the building step reads: a setting added to
 * one and not the other would let differing connections share a context.
 */
#include "vorn-core/src/net/tls/context.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/net/tls/pem.hpp"
#include "vorn-core/src/net/tls/roots.hpp"
#include "vorn-core/src/net/tls/socket.hpp"

namespace vorn::core::net::tls {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

Result<X509Ptr, std::string> parse_certificate(std::span<const std::uint8_t> der) {
    // d2i_X509 moves the pointer it is given past what it parsed, hence the local copy.
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return fail(openssl_message("invalid certificate"));
    return cert;
}

// Every "CERTIFICATE" section of the bytes.
Result<std::vector<X509Ptr>, Error> certs_from_pem(const std::vector<std::uint8_t>& bytes) {
    auto sections = pem_sections(bytes);
    if (!sections) return fail(Error::tls(sections.error()));
    std::vector<X509Ptr> certs;
    // File order is kept, since the caller takes the first certificate as the client's own.
    // Sections with other labels are passed over, and a text without certificates gives an empty
    // list, not an error.
    for (const auto& section : *sections) {
        if (section.label != "CERTIFICATE") continue;
        auto cert = parse_certificate(section.der);
        if (!cert) return fail(Error::tls(cert.error()));
        certs.push_back(std::move(*cert));
    }
    return certs;
}

// The first private key of the bytes (PKCS#8, PKCS#1 RSA or SEC1 EC).
Result<KeyPtr, Error> private_key_from_pem(const std::vector<std::uint8_t>& bytes) {
    auto sections = pem_sections(bytes);
    if (!sections) return fail(Error::config(sections.error()));
    for (const auto& section : *sections) {
        int type = 0;
        // EVP_PKEY_NONE marks PKCS#8, which names its algorithm inside, so OpenSSL detects the
        // type; the other two labels fix it. The first section with a key label decides: if it
        // does not parse, later ones are not tried.
        if (section.label == "PRIVATE KEY")
            type = EVP_PKEY_NONE;
        else if (section.label == "RSA PRIVATE KEY")
            type = EVP_PKEY_RSA;
        else if (section.label == "EC PRIVATE KEY")
            type = EVP_PKEY_EC;
        else
            continue;
        const unsigned char* p = section.der.data();
        long len = static_cast<long>(section.der.size());
        KeyPtr key(type == EVP_PKEY_NONE ? d2i_AutoPrivateKey(nullptr, &p, len)
                                         : d2i_PrivateKey(type, nullptr, &p, len));
        if (!key) return fail(Error::config(openssl_message("invalid private key")));
        return key;
    }
    return fail(Error::config("no keys found pem file"));
}

Result<CtxPtr, Error> build_context(const TlsClientSettings& settings) {
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return fail(Error::tls(openssl_message("cannot create a TLS context")));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);

    // Client authentication: certificate chain and key together, or neither.
    std::vector<X509Ptr> chain;
    KeyPtr key;
    // Once this has passed, the certificate being present implies the key is too, which the
    // dereference of `client_key` below relies on.
    if (settings.client_certificate.has_value() != settings.client_key.has_value())
        return fail(Error::config("user auth key and certs must be given together"));
    if (settings.client_certificate) {
        VORN_TRY(chain, certs_from_pem(settings.client_certificate->bytes));
        VORN_TRY(key, private_key_from_pem(settings.client_key->bytes));
    }

    // Here the CA file is not even parsed, so a malformed one goes unreported.
    if (settings.skip_certificate_check) {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    } else {
        StorePtr store = system_root_store();
        if (!store) return fail(Error::tls(openssl_message("out of memory")));
        if (settings.ca_certificates) {
            auto sections = pem_sections(settings.ca_certificates->bytes);
            if (!sections)
                return fail(
                    Error::tls(fmt::format("Invalid certificate {}", settings.ca_certificates->display)));
            for (const auto& section : *sections) {
                // A CA file without any certificate section adds nothing and is no error; the
                // roots already in the store then decide alone.
                if (section.label != "CERTIFICATE") continue;
                auto cert = parse_certificate(section.der);
                if (!cert)
                    return fail(
                        Error::tls(fmt::format("Invalid certificate {}", settings.ca_certificates->display)));
                if (X509_STORE_add_cert(store.get(), cert->get()) != 1)
                    return fail(Error::tls(openssl_message("certificate refused by the root store")));
            }
        }
        // Every certificate in the store is a trust anchor in its own right,
        // as the user named it: a CA file holding only an intermediate CA
        // accepts the chains that intermediate signed.
        X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
        // The context takes over the store's reference, hence release(). `store` is null
        // afterwards, so its certificates and flags have to be set before.
        SSL_CTX_set_cert_store(ctx.get(), store.release());
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    }

    if (!chain.empty()) {
        if (SSL_CTX_use_certificate(ctx.get(), chain.front().get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
            return fail(Error::tls(openssl_message("client certificate and key refused")));
        // The remaining certificates are sent after the client's own: of three in the file, the
        // first is used above and two are added here. add1 takes its own reference, so `chain`
        // still frees its own.
        for (std::size_t i = 1; i < chain.size(); ++i)
            if (SSL_CTX_add1_chain_cert(ctx.get(), chain[i].get()) != 1)
                return fail(Error::tls(openssl_message("client certificate chain refused")));
    } else if (settings.client_certificate) {
        // Reached when the certificate input parsed but held no certificate section, for example
        // only a key.
        return fail(Error::config("no certificates found pem file"));
    }
    return ctx;
}

using Digest = std::array<std::uint8_t, 32>;

// The cache key of `settings`: a SHA-256 digest of the check flags and of
// each input's presence, length and bytes. The CA file counts only when the
// certificate is checked, as only then does it go into the context.
Result<Digest, Error> settings_key(const TlsClientSettings& settings) {
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
        return fail(Error::tls(openssl_message("cannot compute a digest")));
    // Latches the first failure: later updates are skipped and one test at the end covers them
    // all.
    bool ok = true;
    auto add = [&](const void* data, std::size_t len) {
        ok = ok && EVP_DigestUpdate(md.get(), data, len) == 1;
    };
    // `skip_hostname_check` gives a separate entry although building does not read it. An input's
    // display form is not hashed, so equal bytes from two paths share a context.
    const std::uint8_t flags[2] = {settings.skip_certificate_check, settings.skip_hostname_check};
    add(flags, sizeof flags);
    // The length keeps neighbouring inputs apart: without it, "AB" then "C" would hash like "A"
    // then "BC". The presence byte tells a missing input from an empty one. Three bytes of input
    // add 1 + 8 + 3 = 12 bytes, a missing one 9.
    auto add_input = [&](const std::optional<PemInput>& input) {
        std::uint8_t present = input.has_value();
        std::uint64_t len = input ? input->bytes.size() : 0;
        add(&present, 1);
        add(&len, sizeof len);
        if (input) add(input->bytes.data(), input->bytes.size());
    };
    add_input(settings.skip_certificate_check ? std::nullopt : settings.ca_certificates);
    add_input(settings.client_certificate);
    add_input(settings.client_key);
    Digest out{};
    unsigned int written = 0;
    if (!ok || EVP_DigestFinal_ex(md.get(), out.data(), &written) != 1 || written != out.size())
        return fail(Error::tls(openssl_message("cannot compute a digest")));
    return out;
}

struct CachedContext {
    Digest key;
    CtxPtr ctx;
};

// The kept contexts, most recently used first.
struct ContextCache {
    // Guards `entries`, both its order and its contents.
    std::mutex mutex;
    std::vector<CachedContext> entries;
};

ContextCache& context_cache() {
    static ContextCache cache;
    return cache;
}

// Another reference to `ctx`.
CtxPtr share(SSL_CTX* ctx) {
    // CtxPtr frees one reference when destroyed, so the count must be raised before a second owner
    // is made.
    SSL_CTX_up_ref(ctx);
    return CtxPtr(ctx);
}

}  // namespace

Result<CtxPtr, Error> client_context(const TlsClientSettings& settings) {
    VORN_TRY(Digest key, settings_key(settings));
    ContextCache& cache = context_cache();
    {
        std::lock_guard lock(cache.mutex);
        auto found = std::find_if(cache.entries.begin(), cache.entries.end(),
                                  [&](const CachedContext& entry) { return entry.key == key; });
        if (found != cache.entries.end()) {
            // Moves the hit to the front and keeps the order of the rest: A, B, C with C found
            // becomes C, A, B. `found` then no longer points at the hit, hence front().
            std::rotate(cache.entries.begin(), found, found + 1);
            // The reference is taken while the lock is held, so no other thread can evict and free
            // the entry first.
            return share(cache.entries.front().ctx.get());
        }
    }
    // Built without the lock: reading the system roots for the first time
    // must not hold up connections whose context is ready. Two threads with
    // the same new settings may both build; the later one's context is kept.
    VORN_TRY(CtxPtr built, build_context(settings));
    std::lock_guard lock(cache.mutex);
    // Another thread may have stored this key meanwhile. Removing it before the capacity test also
    // spares an unrelated entry: a full list of 16 drops to 15 and nothing is popped; without a
    // duplicate the last entry goes.
    std::erase_if(cache.entries, [&](const CachedContext& entry) { return entry.key == key; });
    if (cache.entries.size() >= kContextCacheCapacity) cache.entries.pop_back();
    cache.entries.insert(cache.entries.begin(), CachedContext{key, share(built.get())});
    return built;
}

}  // namespace vorn::core::net::tls
