/*
 * Opens a logged-in connection in stages: the options are reduced to LoginOptions, a Unix or TCP
 * socket is connected, do_handshake logs in over it, and the resulting stream is wrapped in a
 * MySqlConnection. One start time is handed through the stages, so connecting and logging in share
 * a single timeout. Inside the handshake the order matters: the greeting supplies the nonce and
 * capabilities, TLS is settled next, and only then is a password answer computed. The current
 * plugin and nonce are replaced whenever the server asks for a switch.
 */
#include "vorn-mysql/src/connection/establish.hpp"

#include <fmt/format.h>

#include "vorn-core/src/log.hpp"
#include "vorn-mysql/src/connection/auth.hpp"
#include "vorn-mysql/src/protocol/connect/auth_switch.hpp"
#include "vorn-mysql/src/protocol/connect/handshake.hpp"
#include "vorn-mysql/src/protocol/connect/handshake_response.hpp"
#include "vorn-mysql/src/protocol/response/ok.hpp"

namespace vorn::mysql::connection {

using core::Error;
using protocol::AuthPlugin;
using protocol::Capabilities;

// This is only the wish list; do_handshake later cuts it down to what the server's greeting also
// offers.
Capabilities requested_capabilities(bool with_database) {
    Capabilities caps = Capabilities::from_bits_truncate(
        Capabilities::FOUND_ROWS | Capabilities::IGNORE_SPACE | Capabilities::PROTOCOL_41 |
        Capabilities::SSL | Capabilities::TRANSACTIONS | Capabilities::SECURE_CONNECTION |
        Capabilities::MULTI_STATEMENTS | Capabilities::MULTI_RESULTS | Capabilities::PS_MULTI_RESULTS |
        Capabilities::PLUGIN_AUTH | Capabilities::PLUGIN_AUTH_LENENC_DATA | Capabilities::DEPRECATE_EOF |
        // MariaDB's: a statement's result leaves out the column definitions
        // when they are the ones it sent last for the statement.
        Capabilities::MARIADB_CLIENT_CACHE_METADATA);
    if (with_database) caps.insert(Capabilities::CONNECT_WITH_DB);
    return caps;
}

Result<LoginOptions, Error> login_options(const MySqlConnectOptions& options) {
    // Resolved first, so that a bad character set or collation fails before the warning is logged
    // or a socket is opened.
    VORN_TRY(auto resolved, resolve_charset(options));
    // The comparison depends on the declaration order of MySqlSslMode: the values before Required
    // are the ones that do not insist on TLS.
    if (options.allow_cleartext_plugin() && options.ssl_mode() < MySqlSslMode::Required) {
        core::LogField message{
            "message", std::string("Security warning: sending cleartext passwords without requiring SSL")};
        core::log_event(core::Level::Warn, "vorn_mysql::connection::establish", std::span(&message, 1));
    }
    LoginOptions login;
    login.host = options.host();
    login.port = options.port();
    if (options.socket()) login.socket = options.socket()->string();
    login.username = options.username();
    login.password = options.password();
    login.database = options.database();
    login.ssl_mode = options.ssl_mode();
    login.ssl_ca = options.ssl_ca();
    login.ssl_client_cert = options.ssl_client_cert();
    login.ssl_client_key = options.ssl_client_key();
    login.charset = resolved.first;
    login.collation = resolved.second;
    login.allow_cleartext_plugin = options.allow_cleartext_plugin();
    login.connect_timeout = options.connect_timeout();
    login.read_timeout = options.read_timeout();
    login.write_timeout = options.write_timeout();
    login.max_packet_size = options.max_packet_size();
    return login;
}

// Used both to bound the login exchange and to word the error when connecting the socket runs out
// of time. Without a timeout there is no limit.
std::optional<TimeLimit> connect_limit(const std::optional<Seconds>& connect_timeout) {
    if (!connect_timeout) return std::nullopt;
    return TimeLimit{"connecting to the server", *connect_timeout, "connect-timeout"};
}

asio::awaitable<Result<MySqlConnection, Error>> establish(const MySqlConnectOptions& options,
                                                          core::net::Clock::time_point since) {
    VORN_CO_TRY(auto login, login_options(options));
    VORN_CO_TRY(auto stream, co_await establish(login, since));
    co_return MySqlConnection(std::move(stream), options.statement_cache_capacity(), options.log_settings());
}

asio::awaitable<Result<MySqlStream, Error>> establish(const LoginOptions& options,
                                                      core::net::Clock::time_point since) {
    // An absolute point in time, not a duration per step: if the socket takes 4 s of a 10 s
    // timeout, the login has 6 s left. It stays empty when no timeout is set.
    core::net::Deadline deadline;
    if (options.connect_timeout)
        deadline = since + std::chrono::duration_cast<core::net::Clock::duration>(*options.connect_timeout);
    // A placeholder that one of the two branches below overwrites.
    core::net::IoResult<core::net::BoxSocket> socket = fail(std::error_code());
    if (options.socket)
        socket = co_await core::net::connect_uds(*options.socket, deadline);
    else
        socket = co_await core::net::connect_tcp(options.host, options.port, deadline);
    if (!socket) {
        // The operating system can report a timeout of its own before the deadline, and that one
        // is passed on as an ordinary I/O error. Only an expired deadline is blamed on
        // connect-timeout. The limit can be dereferenced because a deadline exists only when the
        // timeout is set.
        if (socket.error() == core::net::timed_out() && deadline && core::net::Clock::now() >= *deadline)
            co_return fail(timeout_error(*connect_limit(options.connect_timeout)));
        co_return fail(Error(core::net::to_io_error(socket.error())));
    }
    co_return co_await do_handshake(std::move(*socket), options, since);
}

asio::awaitable<Result<MySqlStream, Error>> do_handshake(core::net::BoxSocket socket,
                                                         const LoginOptions& options,
                                                         core::net::Clock::time_point since) {
    MySqlStream stream(std::move(socket), requested_capabilities(options.database.has_value()),
                       options.charset, options.collation);
    stream.read_timeout = options.read_timeout;
    stream.write_timeout = options.write_timeout;
    stream.max_packet_size = options.max_packet_size;
    // Counts from `since` rather than from now, so the time already spent on the socket is
    // included. It has to be set before the first read, or a silent server would not be held to
    // it.
    stream.limit_exchange(connect_limit(options.connect_timeout), since);

    VORN_CO_TRY(auto greeting_packet, co_await stream.recv_packet());
    VORN_CO_TRY(auto greeting, protocol::connect::Handshake::decode(greeting_packet));

    std::optional<AuthPlugin> plugin = greeting.auth_plugin;
    std::vector<std::uint8_t> nonce = greeting.auth_plugin_data;
    stream.server_version = protocol::connect::parse_server_version(greeting.server_version);
    // A flag survives only if both sides have it: a server that does not offer SSL removes that
    // bit before maybe_upgrade runs. PROTOCOL_41 is then set whatever the greeting said.
    stream.capabilities = stream.capabilities & greeting.server_capabilities;
    stream.capabilities.insert(Capabilities::PROTOCOL_41);

    // Must come before the first scramble, which sends a sha256_password in clear or encrypted
    // depending on the stream's TLS flag, and before the login request, so that the user name and
    // answer travel inside TLS once upgraded.
    VORN_CO_CHECK(co_await maybe_upgrade(stream, options));

    std::optional<std::vector<std::uint8_t>> first_response;
    // With no password or no plugin in the greeting, the login request carries no answer.
    if (plugin && options.password) {
        if (*plugin == AuthPlugin::MySqlClearPassword && !options.allow_cleartext_plugin)
            co_return fail(Error::protocol(
                "mysql_cleartext_plugin disabled (vorn_mysql::protocol::connect::auth_switch:30)"));
        VORN_CO_TRY(auto response, co_await scramble(*plugin, stream, *options.password, nonce));
        first_response = std::move(response);
    }

    protocol::connect::HandshakeResponse login;
    login.max_packet_size = 1024;
    login.collation = number(stream.collation);
    login.username = options.username;
    login.database = options.database;
    login.auth_plugin = plugin;
    login.auth_response = std::move(first_response);
    // The encoder receives the negotiated capabilities, not the requested ones, so the request's
    // layout fits what both sides agreed on.
    VORN_CO_CHECK(stream.write_packet(
        [&](std::vector<std::uint8_t>& out, Capabilities caps) { return login.encode_with(out, caps); }));
    VORN_CO_CHECK(co_await stream.flush());

    // Each turn reads one packet: 0x00 accepts the login, 0xFE switches the plugin, and anything
    // else goes to the current plugin's handler. The number of turns is not fixed; the exchange
    // limit bounds their total time when one is set.
    for (;;) {
        VORN_CO_TRY(auto packet, co_await stream.recv_packet());
        std::uint8_t first = packet[0];
        if (first == 0x00) {
            VORN_CO_CHECK(protocol::response::OkPacket::decode(packet));
            break;
        }
        if (first == 0xFE) {
            VORN_CO_TRY(auto request, protocol::connect::AuthSwitchRequest::decode_with(
                                          packet, options.allow_cleartext_plugin));
            // Plugin and nonce change together and outlive this turn, because a later handle call
            // must mask the password with the nonce of the switch, not the greeting's.
            plugin = request.plugin;
            nonce = std::move(request.data);
            VORN_CO_TRY(auto response,
                        co_await scramble(*plugin, stream, options.password.value_or(""), nonce));
            VORN_CO_CHECK(stream.write_packet([&](std::vector<std::uint8_t>& out, Capabilities) {
                out.insert(out.end(), response.begin(), response.end());
            }));
            VORN_CO_CHECK(co_await stream.flush());
            continue;
        }
        // For example, 0x01 0x04 from caching_sha2_password makes handle send the full password,
        // and the next turn reads the server's verdict. The returned bool is not needed, as both
        // values lead to another read.
        if (plugin && options.password) {
            VORN_CO_CHECK(co_await handle(*plugin, stream, packet, *options.password, nonce));
            // After a fast-authentication success the server still sends its
            // OK packet; it is read here so that it is not mistaken for the
            // answer to the first command.
            continue;
        }
        co_return fail(Error::protocol(fmt::format(
            "unexpected packet 0x{:02x} during authentication (vorn_mysql::connection::establish:176)",
            first)));
    }
    // Lifts the login's time limit, so that later commands are not measured against the connect
    // timeout; the read and write timeouts set above stay.
    stream.limit_exchange(std::nullopt);
    co_return std::move(stream);
}

}  // namespace vorn::mysql::connection
