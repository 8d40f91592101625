#include "vorn-core/src/net/tls/mod.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/io/utf8.hpp"
#include "vorn-core/src/net/tls/socket.hpp"

namespace vorn::core::net {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;

struct OpensslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};

std::string openssl_message(std::string_view fallback) {
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// One PEM section: its label and its decoded bytes.
struct PemSection {
    std::string label;
    std::vector<std::uint8_t> der;
};

// Every PEM section of `bytes`, in order. Text outside sections is ignored; a
// section that does not decode fails with the PEM reader's message.
Result<std::vector<PemSection>, std::string> pem_sections(const std::vector<std::uint8_t>& bytes) {
    std::vector<PemSection> out;
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return fail(openssl_message("out of memory"));
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
            unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return out;
            }
            return fail(openssl_message("malformed PEM section"));
        }
        std::unique_ptr<char, OpensslFree> name_owner(name), header_owner(header);
        std::unique_ptr<unsigned char, OpensslFree> data_owner(data);
        out.push_back(PemSection{name, std::vector<std::uint8_t>(data, data + len)});
    }
}

Result<X509Ptr, std::string> parse_certificate(const PemSection& section) {
    const unsigned char* p = section.der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(section.der.size())));
    if (!cert) return fail(openssl_message("invalid certificate"));
    return cert;
}

// Every "CERTIFICATE" section of the bytes.
Result<std::vector<X509Ptr>, Error> certs_from_pem(const std::vector<std::uint8_t>& bytes) {
    auto sections = pem_sections(bytes);
    if (!sections) return fail(Error::tls(sections.error()));
    std::vector<X509Ptr> certs;
    for (const auto& section : *sections) {
        if (section.label != "CERTIFICATE") continue;
        auto cert = parse_certificate(section);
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

// The certificates of the system's root bundle. Reading the bundle parses
// every certificate in it, so it is read once per process and the (reference
// counted) certificates are shared by every connection's store.
const std::vector<X509Ptr>& system_root_certificates() {
    static const std::vector<X509Ptr> roots = [] {
        std::vector<X509Ptr> out;
        StorePtr store(X509_STORE_new());
        if (!store) return out;
        // A system without a certificate bundle still gets an (empty) list.
        X509_STORE_set_default_paths(store.get());
        ERR_clear_error();
        STACK_OF(X509)* certs = X509_STORE_get1_all_certs(store.get());
        if (certs != nullptr) {
            for (int i = 0; i < sk_X509_num(certs); ++i) out.emplace_back(sk_X509_value(certs, i));
            sk_X509_free(certs);  // the certificates' references now belong to `out`
        }
        return out;
    }();
    return roots;
}

// A fresh store of the system's trusted roots: the bundle's certificates, and
// the hashed certificate directory, which is looked up lazily.
Result<StorePtr, Error> builtin_root_store() {
    StorePtr store(X509_STORE_new());
    if (!store) return fail(Error::tls(openssl_message("out of memory")));
    for (const auto& cert : system_root_certificates()) X509_STORE_add_cert(store.get(), cert.get());
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir())) {
        const char* dir = std::getenv(X509_get_default_cert_dir_env());
        X509_LOOKUP_add_dir(lookup, dir != nullptr ? dir : X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    }
    ERR_clear_error();
    return store;
}

bool is_ip_address(const std::string& text) {
    unsigned char buf[16];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// A syntactically valid DNS name: dot-separated labels of letters, digits,
// hyphens and underscores, no label empty, longer than 63 bytes or starting or
// ending with a hyphen; at most 253 bytes; one trailing dot allowed.
bool is_dns_name(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        std::string_view label =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

Result<CtxPtr, Error> build_context(const TlsClientSettings& settings) {
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return fail(Error::tls(openssl_message("cannot create a TLS context")));
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);

    // Client authentication: certificate chain and key together, or neither.
    std::vector<X509Ptr> chain;
    KeyPtr key;
    if (settings.client_certificate.has_value() != settings.client_key.has_value())
        return fail(Error::config("user auth key and certs must be given together"));
    if (settings.client_certificate) {
        VORN_TRY(chain, certs_from_pem(settings.client_certificate->bytes));
        VORN_TRY(key, private_key_from_pem(settings.client_key->bytes));
    }

    if (settings.skip_certificate_check) {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    } else {
        VORN_TRY(StorePtr store, builtin_root_store());
        if (settings.ca_certificates) {
            auto sections = pem_sections(settings.ca_certificates->bytes);
            if (!sections)
                return fail(
                    Error::tls(fmt::format("Invalid certificate {}", settings.ca_certificates->display)));
            for (const auto& section : *sections) {
                if (section.label != "CERTIFICATE") continue;
                auto cert = parse_certificate(section);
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
        SSL_CTX_set_cert_store(ctx.get(), store.release());
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    }

    if (!chain.empty()) {
        if (SSL_CTX_use_certificate(ctx.get(), chain.front().get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
            return fail(Error::tls(openssl_message("client certificate and key refused")));
        for (std::size_t i = 1; i < chain.size(); ++i)
            if (SSL_CTX_add1_chain_cert(ctx.get(), chain[i].get()) != 1)
                return fail(Error::tls(openssl_message("client certificate chain refused")));
    } else if (settings.client_certificate) {
        return fail(Error::config("no certificates found pem file"));
    }
    return ctx;
}

}  // namespace

asio::awaitable<Result<std::vector<std::uint8_t>, Error>> CertificateInput::data() const {
    if (const auto* inline_bytes = std::get_if<Inline>(&value_)) co_return inline_bytes->bytes;
    const auto& path = std::get<File>(value_).path;
    // The file is small and local; it is read whole on the runtime's thread
    // (a FIFO or a device is refused rather than waited on).
    auto text = io::read_whole_file(path);
    if (!text) co_return fail(Error(std::move(text).error()));
    co_return std::vector<std::uint8_t>(text->begin(), text->end());
}

std::string CertificateInput::display() const {
    if (const auto* file = std::get_if<File>(&value_)) return "file: " + file->path.string();
    const auto& bytes = std::get<Inline>(value_).bytes;
    return io::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

asio::awaitable<Result<PemInput, Error>> read_pem(const CertificateInput& input) {
    VORN_CO_TRY(auto bytes, co_await input.data());
    co_return PemInput{std::move(bytes), input.display()};
}

asio::awaitable<Result<BoxSocket, Error>> handshake(BoxSocket socket, const TlsClientSettings& settings) {
    VORN_CO_TRY(auto ctx, build_context(settings));

    // Square brackets of an IPv6 literal from a URL are not part of the address.
    std::string server_name(strip_brackets(settings.server_name));
    bool ip = is_ip_address(server_name);
    if (!ip && !is_dns_name(server_name))
        co_return fail(Error::tls(fmt::format("invalid DNS name: {}", settings.server_name)));

    tls::SslPtr ssl(SSL_new(ctx.get()));
    if (!ssl) co_return fail(Error::tls(openssl_message("cannot create a TLS connection")));
    if (!ip && SSL_set_tlsext_host_name(ssl.get(), server_name.c_str()) != 1)
        co_return fail(Error::tls(openssl_message("invalid server name")));
    if (!settings.skip_certificate_check && !settings.skip_hostname_check) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
        // Names come only from the certificate's subjectAltName, as web PKI
        // requires; a subject common name is never taken for a host name.
        X509_VERIFY_PARAM_set_hostflags(
            param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str())
                    : X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), server_name.size());
        if (ok != 1) co_return fail(Error::tls(openssl_message("invalid server name")));
    }

    auto tls_socket = std::make_unique<tls::TlsSocket>(std::move(ssl), std::move(socket));
    if (auto ec = co_await tls_socket->handshake()) co_return fail(Error(to_io_error(ec)));
    co_return BoxSocket(std::move(tls_socket));
}

}  // namespace vorn::core::net
