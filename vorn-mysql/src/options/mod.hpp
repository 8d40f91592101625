#pragma once
// Everything needed to open one MySQL connection, built from a URL such as
//   mysql://user:password@host:3306/database?ssl-mode=required&charset=utf8mb4
// Every field no URL query parameter reaches keeps its default. Unknown query
// keys are ignored (URLs written for other tools carry their own), except
// those starting with "ssl" or "tls": a misspelt TLS setting is refused
// rather than leaving the connection weaker than asked.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/logger.hpp"
#include "vorn-core/src/net/tls/mod.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-core/src/url.hpp"
#include "vorn-mysql/src/collation.hpp"

namespace vorn::mysql {

using core::net::CertificateInput;
using core::net::Seconds;

// TLS policy. The order matters: modes below Required let a connection go on
// without TLS.
enum class MySqlSslMode : std::uint8_t {
    Disabled = 0,
    Preferred = 1,
    Required = 2,
    VerifyCa = 3,
    VerifyIdentity = 4
};

// "disabled", "preferred", "required", "verify_ca", "verify_identity", in any
// ASCII case; anything else is the configuration error
// "unknown value \"<text>\" for `ssl_mode`".
Result<MySqlSslMode, core::Error> ssl_mode_from_str(std::string_view text);

class MySqlConnectOptions {
public:
    // Connects to root@localhost:3306 with the defaults of each field.
    MySqlConnectOptions() = default;

    // Parses the text as a URL, then parse_from_url.
    static Result<MySqlConnectOptions, core::Error> from_str(std::string_view text);
    // Applies the URL's host, port, user, password, database and query
    // parameters, in that order; the first failure is returned.
    static Result<MySqlConnectOptions, core::Error> parse_from_url(const core::Url& url);

    // Builders: each returns the options with one field replaced.
    MySqlConnectOptions host(std::string value) &&;
    MySqlConnectOptions port(std::uint16_t value) &&;
    MySqlConnectOptions socket(std::filesystem::path value) &&;
    MySqlConnectOptions username(std::string value) &&;
    MySqlConnectOptions password(std::string value) &&;
    MySqlConnectOptions database(std::string value) &&;
    // Connects without selecting a database (to create or drop one).
    MySqlConnectOptions without_database() &&;
    MySqlConnectOptions ssl_mode(MySqlSslMode value) &&;
    MySqlConnectOptions ssl_ca(std::filesystem::path file) &&;
    MySqlConnectOptions ssl_client_cert(std::filesystem::path file) &&;
    MySqlConnectOptions ssl_client_key(std::filesystem::path file) &&;
    MySqlConnectOptions statement_cache_capacity(std::size_t value) &&;
    MySqlConnectOptions charset(std::string value) &&;
    MySqlConnectOptions collation(std::string value) &&;
    MySqlConnectOptions timezone(std::optional<std::string> value) &&;
    // Nothing: no bound.
    MySqlConnectOptions connect_timeout(std::optional<Seconds> value) &&;
    MySqlConnectOptions read_timeout(std::optional<Seconds> value) &&;
    MySqlConnectOptions write_timeout(std::optional<Seconds> value) &&;
    MySqlConnectOptions max_packet_size(std::size_t value) &&;

    // TCP host name or address; also the TLS server name.
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    // When present, the connection goes over this Unix-domain socket.
    const std::optional<std::filesystem::path>& socket() const { return socket_; }
    const std::string& username() const { return username_; }
    const std::optional<std::string>& password() const { return password_; }
    const std::optional<std::string>& database() const { return database_; }
    const std::string& charset() const { return charset_; }
    const std::optional<std::string>& collation() const { return collation_; }
    // The mode set, else VERIFY_CA when a CA file is given, else PREFERRED.
    MySqlSslMode ssl_mode() const {
        if (ssl_mode_) return *ssl_mode_;
        return ssl_ca_ ? MySqlSslMode::VerifyCa : MySqlSslMode::Preferred;
    }
    const std::optional<CertificateInput>& ssl_ca() const { return ssl_ca_; }
    const std::optional<CertificateInput>& ssl_client_cert() const { return ssl_client_cert_; }
    const std::optional<CertificateInput>& ssl_client_key() const { return ssl_client_key_; }
    std::size_t statement_cache_capacity() const { return statement_cache_capacity_; }
    const core::LogSettings& log_settings() const { return log_settings_; }
    bool sql_mode_pipes_as_concat() const { return sql_mode_pipes_as_concat_; }
    bool allow_cleartext_plugin() const { return allow_cleartext_plugin_; }
    bool sql_mode_no_engine_substitution() const { return sql_mode_no_engine_substitution_; }
    const std::optional<std::string>& timezone() const { return timezone_; }
    bool set_names_on_connect() const { return set_names_on_connect_; }
    // The TCP connect, TLS handshake, login and setup statement together.
    const std::optional<Seconds>& connect_timeout() const { return connect_timeout_; }
    // Each packet received, each message sent.
    const std::optional<Seconds>& read_timeout() const { return read_timeout_; }
    const std::optional<Seconds>& write_timeout() const { return write_timeout_; }
    // The largest packet of a result accepted; other packets stop at 16 MiB.
    std::size_t max_packet_size() const { return max_packet_size_; }

private:
    std::string host_ = "localhost";
    std::uint16_t port_ = 3306;
    std::optional<std::filesystem::path> socket_;
    std::string username_ = "root";
    std::optional<std::string> password_;
    std::optional<std::string> database_;
    std::string charset_ = "utf8mb4";
    std::optional<std::string> collation_;
    std::optional<MySqlSslMode> ssl_mode_;
    std::optional<CertificateInput> ssl_ca_;
    std::optional<CertificateInput> ssl_client_cert_;
    std::optional<CertificateInput> ssl_client_key_;
    std::size_t statement_cache_capacity_ = 100;
    core::LogSettings log_settings_;
    bool sql_mode_pipes_as_concat_ = true;
    bool allow_cleartext_plugin_ = false;
    bool sql_mode_no_engine_substitution_ = true;
    std::optional<std::string> timezone_ = std::string("+00:00");
    bool set_names_on_connect_ = true;
    std::optional<Seconds> connect_timeout_ = Seconds(10);
    std::optional<Seconds> read_timeout_;
    std::optional<Seconds> write_timeout_;
    std::size_t max_packet_size_ = std::size_t{1} << 30;
};

// The character set and collation a connection speaks: `charset` parsed, and
// `collation` parsed when present, else the character set's default. The
// parse errors are returned unchanged.
Result<std::pair<CharSet, Collation>, core::Error> resolve_charset(const MySqlConnectOptions& options);

}  // namespace vorn::mysql
