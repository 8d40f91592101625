#include "vorn-mysql/src/options/mod.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-core/src/io/utf8.hpp"

namespace vorn::mysql {
namespace {

using core::BoxDynError;
using core::Error;

// Why a text is not an unsigned integer, worded as Rust's `ParseIntError`.
class ParseIntError final : public core::StdError {
public:
    enum class Kind : std::uint8_t { Empty, InvalidDigit, PosOverflow };
    explicit ParseIntError(Kind kind) : kind_(kind) {}

    std::string display() const override {
        switch (kind_) {
            case Kind::Empty:
                return "cannot parse integer from empty string";
            case Kind::InvalidDigit:
                return "invalid digit found in string";
            case Kind::PosOverflow:
                return "number too large to fit in target type";
        }
        return "invalid integer";
    }
    std::string debug() const override {
        std::string_view names[] = {"Empty", "InvalidDigit", "PosOverflow"};
        return fmt::format("ParseIntError {{ kind: {} }}", names[static_cast<int>(kind_)]);
    }

private:
    Kind kind_;
};

// A decimal unsigned machine word; a leading "+" is accepted.
Result<std::size_t, Error> parse_unsigned(std::string_view text) {
    if (text.empty()) return fail(Error::config(BoxDynError(ParseIntError(ParseIntError::Kind::Empty))));
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty())
        return fail(Error::config(BoxDynError(ParseIntError(ParseIntError::Kind::InvalidDigit))));
    std::size_t value = 0;
    bool overflow = false;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return fail(Error::config(BoxDynError(ParseIntError(ParseIntError::Kind::InvalidDigit))));
        }
        std::size_t digit = std::size_t(c - '0');
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) overflow = true;
        value = value * 10 + digit;
    }
    if (overflow) return fail(Error::config(BoxDynError(ParseIntError(ParseIntError::Kind::PosOverflow))));
    return value;
}

// A timeout in seconds ("5", "0.25"); 0 means none.
Result<std::optional<Seconds>, Error> parse_seconds(std::string_view key, std::string_view text) {
    auto refuse = [&] {
        return fail(Error::config(fmt::format(
            "invalid value {} for `{}`: expected a number of seconds from 0 to 1000000000, such as 5 or 0.5",
            core::debug_str(text), key)));
    };
    std::size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    auto digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) ||
        (dot != std::string_view::npos && fraction.empty()) || whole.size() > 10)
        return refuse();
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 1e9) return refuse();
    if (value == 0) return std::optional<Seconds>{};
    return std::optional<Seconds>(Seconds(value));
}

// Every TLS key this parser knows, for the message about one it does not.
constexpr std::string_view kTlsKeys =
    "ssl-mode (or sslmode), ssl-ca (or sslca), ssl-cert (or sslcert), ssl-key (or sslkey)";

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

// A percent-encoded URL component as UTF-8 text.
Result<std::string, Error> decode_component(std::string_view encoded) {
    std::string decoded = core::percent_decode(encoded);
    if (auto checked = core::io::check_utf8(decoded); !checked)
        return fail(Error::config(BoxDynError(std::move(checked).error())));
    return decoded;
}

}  // namespace

Result<MySqlSslMode, Error> ssl_mode_from_str(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (lower == "disabled") return MySqlSslMode::Disabled;
    if (lower == "preferred") return MySqlSslMode::Preferred;
    if (lower == "required") return MySqlSslMode::Required;
    if (lower == "verify_ca") return MySqlSslMode::VerifyCa;
    if (lower == "verify_identity") return MySqlSslMode::VerifyIdentity;
    return fail(Error::config(fmt::format("unknown value {} for `ssl_mode`", core::debug_str(text))));
}

Result<MySqlConnectOptions, Error> MySqlConnectOptions::from_str(std::string_view text) {
    auto url = core::Url::parse(text);
    if (!url) return fail(Error::config(BoxDynError(core::UrlParseError(url.error()))));
    return parse_from_url(*url);
}

Result<MySqlConnectOptions, Error> MySqlConnectOptions::parse_from_url(const core::Url& url) {
    MySqlConnectOptions options;

    // An empty host (mysql:///db) names no server; the default stays.
    if (auto host = url.host_str(); host && !host->empty()) options.host_ = std::string(*host);
    if (auto port = url.port()) options.port_ = *port;
    if (!url.username().empty()) {
        VORN_TRY(options.username_, decode_component(url.username()));
    }
    if (auto password = url.password()) {
        VORN_TRY(options.password_, decode_component(*password));
    }
    std::string_view path = url.path();
    while (path.starts_with('/')) path.remove_prefix(1);
    if (!path.empty()) {
        VORN_TRY(options.database_, decode_component(path));
    }

    for (auto& [key, value] : url.query_pairs()) {
        if (key == "sslmode" || key == "ssl-mode") {
            auto mode = ssl_mode_from_str(value);
            if (!mode) return fail(Error::config(BoxDynError(std::move(mode).error())));
            options.ssl_mode_ = *mode;
        } else if (key == "sslca" || key == "ssl-ca") {
            options.ssl_ca_ = CertificateInput::file(value);
        } else if (key == "charset") {
            options.charset_ = value;
        } else if (key == "collation") {
            options.collation_ = value;
        } else if (key == "sslcert" || key == "ssl-cert") {
            options.ssl_client_cert_ = CertificateInput::file(value);
        } else if (key == "sslkey" || key == "ssl-key") {
            options.ssl_client_key_ = CertificateInput::file(value);
        } else if (key == "statement-cache-capacity") {
            VORN_TRY(options.statement_cache_capacity_, parse_unsigned(value));
        } else if (key == "socket") {
            options.socket_ = std::filesystem::path(value);
        } else if (key == "timezone" || key == "time-zone") {
            options.timezone_ = value;
        } else if (key == "connect-timeout") {
            VORN_TRY(options.connect_timeout_, parse_seconds(key, value));
        } else if (key == "read-timeout") {
            VORN_TRY(options.read_timeout_, parse_seconds(key, value));
        } else if (key == "write-timeout") {
            VORN_TRY(options.write_timeout_, parse_seconds(key, value));
        } else if (key == "max-packet-size") {
            VORN_TRY(options.max_packet_size_, parse_unsigned(value));
            if (options.max_packet_size_ == 0)
                return fail(Error::config(
                    "invalid value \"0\" for `max-packet-size`: expected a number of bytes above 0"));
        } else if (starts_with_ascii_ci(key, "ssl") || starts_with_ascii_ci(key, "tls")) {
            return fail(Error::config(
                fmt::format("unknown TLS option `{}`: the accepted keys are {}", key, kTlsKeys)));
        }
    }
    return options;
}

#define VORN_OPTION_SETTER(name, type, field, store)              \
    MySqlConnectOptions MySqlConnectOptions::name(type value)&& { \
        field = store;                                            \
        return std::move(*this);                                  \
    }

VORN_OPTION_SETTER(host, std::string, host_, std::move(value))
VORN_OPTION_SETTER(port, std::uint16_t, port_, value)
VORN_OPTION_SETTER(socket, std::filesystem::path, socket_, std::move(value))
VORN_OPTION_SETTER(username, std::string, username_, std::move(value))
VORN_OPTION_SETTER(password, std::string, password_, std::move(value))
VORN_OPTION_SETTER(database, std::string, database_, std::move(value))

MySqlConnectOptions MySqlConnectOptions::without_database() && {
    database_.reset();
    return std::move(*this);
}
VORN_OPTION_SETTER(ssl_mode, MySqlSslMode, ssl_mode_, value)
VORN_OPTION_SETTER(ssl_ca, std::filesystem::path, ssl_ca_, CertificateInput::file(std::move(value)))
VORN_OPTION_SETTER(ssl_client_cert, std::filesystem::path, ssl_client_cert_,
                   CertificateInput::file(std::move(value)))
VORN_OPTION_SETTER(ssl_client_key, std::filesystem::path, ssl_client_key_,
                   CertificateInput::file(std::move(value)))
VORN_OPTION_SETTER(statement_cache_capacity, std::size_t, statement_cache_capacity_, value)
VORN_OPTION_SETTER(charset, std::string, charset_, std::move(value))
VORN_OPTION_SETTER(collation, std::string, collation_, std::move(value))
VORN_OPTION_SETTER(timezone, std::optional<std::string>, timezone_, std::move(value))
VORN_OPTION_SETTER(connect_timeout, std::optional<Seconds>, connect_timeout_, value)
VORN_OPTION_SETTER(read_timeout, std::optional<Seconds>, read_timeout_, value)
VORN_OPTION_SETTER(write_timeout, std::optional<Seconds>, write_timeout_, value)
VORN_OPTION_SETTER(max_packet_size, std::size_t, max_packet_size_, value)

#undef VORN_OPTION_SETTER

Result<std::pair<CharSet, Collation>, Error> resolve_charset(const MySqlConnectOptions& options) {
    VORN_TRY(auto charset, charset_from_str(options.charset()));
    if (!options.collation()) return std::pair{charset, default_collation(charset)};
    VORN_TRY(auto collation, collation_from_str(*options.collation()));
    return std::pair{charset, collation};
}

}  // namespace vorn::mysql
