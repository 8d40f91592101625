#include "vorn-core/src/net/tls/mod.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>

#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/io/utf8.hpp"
#include "vorn-core/src/net/tls/context.hpp"
#include "vorn-core/src/net/tls/socket.hpp"

namespace vorn::core::net {

namespace {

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
    VORN_CO_TRY(auto ctx, tls::client_context(settings));

    // Square brackets of an IPv6 literal from a URL are not part of the address.
    std::string server_name(strip_brackets(settings.server_name));
    bool ip = is_ip_address(server_name);
    if (!ip && !is_dns_name(server_name))
        co_return fail(Error::tls(fmt::format("invalid DNS name: {}", settings.server_name)));

    tls::SslPtr ssl(SSL_new(ctx.get()));
    if (!ssl) co_return fail(Error::tls(tls::openssl_message("cannot create a TLS connection")));
    if (!ip && SSL_set_tlsext_host_name(ssl.get(), server_name.c_str()) != 1)
        co_return fail(Error::tls(tls::openssl_message("invalid server name")));
    if (!settings.skip_certificate_check && !settings.skip_hostname_check) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
        // Names come only from the certificate's subjectAltName, as web PKI
        // requires; a subject common name is never taken for a host name.
        X509_VERIFY_PARAM_set_hostflags(
            param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, server_name.c_str())
                    : X509_VERIFY_PARAM_set1_host(param, server_name.c_str(), server_name.size());
        if (ok != 1) co_return fail(Error::tls(tls::openssl_message("invalid server name")));
    }

    auto tls_socket = std::make_unique<tls::TlsSocket>(std::move(ssl), std::move(socket));
    if (auto ec = co_await tls_socket->handshake()) co_return fail(Error(to_io_error(ec)));
    co_return BoxSocket(std::move(tls_socket));
}

}  // namespace vorn::core::net
