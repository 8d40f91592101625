#pragma once
// Opening an authenticated MySQL connection: connect the socket, read the
// greeting, negotiate capabilities, upgrade to TLS when the mode asks for it,
// send the login request and follow the server through plugin switches and
// extra authentication exchanges until it accepts the login.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/net/tls/mod.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/collation.hpp"
#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/connection/stream.hpp"
#include "vorn-mysql/src/options/mod.hpp"

namespace vorn::mysql::connection {

// What the login needs from the connection options, with the character set
// and collation already resolved.
struct LoginOptions {
    std::string host = "localhost";
    std::uint16_t port = 3306;
    std::optional<std::string> socket;
    std::string username = "root";
    std::optional<std::string> password;
    std::optional<std::string> database;
    MySqlSslMode ssl_mode = MySqlSslMode::Preferred;
    std::optional<core::net::CertificateInput> ssl_ca;
    std::optional<core::net::CertificateInput> ssl_client_cert;
    std::optional<core::net::CertificateInput> ssl_client_key;
    CharSet charset = CharSet::utf8mb4;
    Collation collation = Collation::utf8mb4_unicode_ci;
    bool allow_cleartext_plugin = false;
    std::optional<Seconds> connect_timeout;
    std::optional<Seconds> read_timeout;
    std::optional<Seconds> write_timeout;
    std::size_t max_packet_size = MySqlStream::kDefaultMaxPacketSize;
};

// The bound of a login: "connecting to the server timed out after 10 s (connect-timeout)".
std::optional<TimeLimit> connect_limit(const std::optional<Seconds>& connect_timeout);

// The login view of the options: resolves the character set and collation
// (their parse errors are returned unchanged) and warns when the clear-text
// plugin is allowed without requiring TLS.
Result<LoginOptions, core::Error> login_options(const MySqlConnectOptions& options);

// Logs in with the options and wraps the stream into a connection. The
// connect timeout counts from `since`.
asio::awaitable<Result<MySqlConnection, core::Error>> establish(
    const MySqlConnectOptions& options, core::net::Clock::time_point since = core::net::Clock::now());

// The capabilities a client asks for (CONNECT_WITH_DB only with a database).
protocol::Capabilities requested_capabilities(bool with_database);

// Connects (Unix socket when named, else TCP) and logs in, all of it within
// the connect timeout counted from `since`. The stream comes back with the
// options' read and write timeouts and packet limit, under no exchange limit.
asio::awaitable<Result<MySqlStream, core::Error>> establish(
    const LoginOptions& options, core::net::Clock::time_point since = core::net::Clock::now());

// The login exchange on an open socket, within the connect timeout from `since`.
asio::awaitable<Result<MySqlStream, core::Error>> do_handshake(
    core::net::BoxSocket socket, const LoginOptions& options,
    core::net::Clock::time_point since = core::net::Clock::now());

// The TLS decision and upgrade, right after the capability negotiation.
asio::awaitable<Result<void, core::Error>> maybe_upgrade(MySqlStream& stream, const LoginOptions& options);

}  // namespace vorn::mysql::connection
