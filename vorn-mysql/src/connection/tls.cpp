// The TLS decision: whether to upgrade by the mode and what the server
// offers, and the upgrade itself (TLS request, handshake, fresh buffers).

#include "vorn-core/src/log.hpp"
#include "vorn-core/src/net/tls/mod.hpp"
#include "vorn-mysql/src/connection/establish.hpp"
#include "vorn-mysql/src/protocol/connect/handshake_response.hpp"

namespace vorn::mysql::connection {

using core::Error;
using protocol::Capabilities;

namespace {

// An absent input counts as success with an empty optional, so callers can pass unset options
// without testing them first; an input that is set but cannot be read ends the upgrade with that
// error.
asio::awaitable<Result<std::optional<core::net::PemInput>, Error>> read_optional(
    const std::optional<core::net::CertificateInput>& input) {
    if (!input) co_return std::optional<core::net::PemInput>{};
    VORN_CO_TRY(auto pem, co_await core::net::read_pem(*input));
    co_return std::optional<core::net::PemInput>(std::move(pem));
}

}  // namespace

asio::awaitable<Result<void, Error>> maybe_upgrade(MySqlStream& stream, const LoginOptions& options) {
    bool offered = stream.capabilities.contains(Capabilities::SSL);
    // Clearing the flag keeps a connection that stays in plain text from still carrying SSL among
    // its capabilities.
    if (options.ssl_mode == MySqlSslMode::Disabled) {
        stream.capabilities.remove(Capabilities::SSL);
        co_return Result<void, Error>{};
    }
    if (!offered) {
        // Preferred is the one mode that carries on in plain text when the server offers no TLS;
        // the modes left after it get an error.
        if (options.ssl_mode == MySqlSslMode::Preferred) {
            core::LogField message{"message",
                                   std::string("not performing TLS upgrade: unsupported by server")};
            core::log_event(core::Level::Debug, "vorn_mysql::connection::tls", std::span(&message, 1));
            co_return Result<void, Error>{};
        }
        co_return fail(Error::tls("server does not support TLS"));
    }

    core::net::TlsClientSettings settings;
    // The two flags loosen step by step: VerifyIdentity skips nothing, VerifyCa skips only the
    // host name, and Preferred, for one, skips both and so encrypts without authenticating the
    // server.
    settings.skip_certificate_check =
        options.ssl_mode != MySqlSslMode::VerifyCa && options.ssl_mode != MySqlSslMode::VerifyIdentity;
    settings.skip_hostname_check = options.ssl_mode != MySqlSslMode::VerifyIdentity;
    settings.server_name = options.host;
    if (!settings.skip_certificate_check) {
        VORN_CO_TRY(auto ca, co_await read_optional(options.ssl_ca));
        settings.ca_certificates = std::move(ca);
    }
    VORN_CO_TRY(auto cert, co_await read_optional(options.ssl_client_cert));
    settings.client_certificate = std::move(cert);
    VORN_CO_TRY(auto key, co_await read_optional(options.ssl_client_key));
    settings.client_key = std::move(key);

    protocol::connect::SslRequest request{1024, number(stream.collation)};
    VORN_CO_CHECK(stream.write_packet(
        [&](std::vector<std::uint8_t>& out, Capabilities caps) { request.encode_with(out, caps); }));
    // The request has to leave in plain text on the old socket before the handshake starts, since
    // it is what tells the server to expect TLS next.
    if (auto flushed = co_await stream.flush(); !flushed) co_return flushed;

    // The handshake waits for the server under the login's bounds.
    stream.arm(MySqlStream::Wait::Read);
    // The socket is moved out of the stream for the handshake, so the stream cannot read or write
    // until replace_socket puts the encrypted one in.
    auto tls_socket = co_await core::net::handshake(std::move(stream).take_socket(), settings);
    if (!tls_socket) co_return fail(stream.failure(std::move(tls_socket).error()));
    stream.replace_socket(std::move(*tls_socket));
    stream.is_tls = true;
    co_return Result<void, Error>{};
}

}  // namespace vorn::mysql::connection
