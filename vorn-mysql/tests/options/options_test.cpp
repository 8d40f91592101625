#include <gtest/gtest.h>

#include "vorn-mysql/src/options/mod.hpp"

namespace vorn::mysql {
namespace {

std::optional<std::string> file_of(const std::optional<CertificateInput>& input) {
    if (!input) return std::nullopt;
    const auto* file = std::get_if<CertificateInput::File>(&input->value());
    return file != nullptr ? std::optional(file->path.string()) : std::nullopt;
}

TEST(ConnectOptions, DefaultsFromTheBareUrl) {
    auto options = MySqlConnectOptions::from_str("mysql://localhost");
    ASSERT_TRUE(options.has_value()) << options.error().display();
    EXPECT_EQ(options->host(), "localhost");
    EXPECT_EQ(options->port(), 3306);
    EXPECT_EQ(options->username(), "root");
    EXPECT_EQ(options->password(), std::nullopt);
    EXPECT_EQ(options->database(), std::nullopt);
    EXPECT_EQ(options->socket(), std::nullopt);
    EXPECT_EQ(options->ssl_mode(), MySqlSslMode::Preferred);
    EXPECT_EQ(options->statement_cache_capacity(), 100u);
    EXPECT_EQ(options->timezone(), "+00:00");
    EXPECT_EQ(options->charset(), "utf8mb4");
    EXPECT_EQ(options->collation(), std::nullopt);
    EXPECT_TRUE(options->sql_mode_pipes_as_concat());
    EXPECT_TRUE(options->sql_mode_no_engine_substitution());
    EXPECT_TRUE(options->set_names_on_connect());
    EXPECT_FALSE(options->allow_cleartext_plugin());
    EXPECT_EQ(options->log_settings().statements_level, core::LevelFilter::Debug);
    EXPECT_EQ(options->connect_timeout(), Seconds(10));
    EXPECT_EQ(options->read_timeout(), std::nullopt);
    EXPECT_EQ(options->write_timeout(), std::nullopt);
    EXPECT_EQ(options->max_packet_size(), std::size_t{1} << 30);
}

TEST(ConnectOptions, TimeoutsAreSecondsWithFractionsAndZeroMeansNone) {
    struct Case {
        std::string_view query;
        std::optional<Seconds> connect, read, write;
    };
    const Case cases[] = {
        {"connect-timeout=5", Seconds(5), std::nullopt, std::nullopt},
        {"read-timeout=0.25&write-timeout=1.5", Seconds(10), Seconds(0.25), Seconds(1.5)},
        {"connect-timeout=0&read-timeout=000", std::nullopt, std::nullopt, std::nullopt},
        {"connect-timeout=.5&read-timeout=1000000000", Seconds(0.5), Seconds(1e9), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto options = MySqlConnectOptions::from_str("mysql://h/?" + std::string(c.query));
        ASSERT_TRUE(options.has_value()) << options.error().display();
        EXPECT_EQ(options->connect_timeout(), c.connect);
        EXPECT_EQ(options->read_timeout(), c.read);
        EXPECT_EQ(options->write_timeout(), c.write);
    }
    auto sized = MySqlConnectOptions::from_str("mysql://h/?max-packet-size=65536");
    ASSERT_TRUE(sized.has_value());
    EXPECT_EQ(sized->max_packet_size(), 65536u);
}

TEST(ConnectOptions, UrlPartsArePercentDecoded) {
    struct Case {
        std::string_view url;
        std::string_view host;
        std::uint16_t port;
        std::string_view user;
        std::optional<std::string> password;
        std::optional<std::string> database;
    };
    const Case cases[] = {
        {"mysql://a%2Bb:p%2Fw@dbhost:3307/my%20db", "dbhost", 3307, "a+b", "p/w", "my db"},
        {"mysql://u@h///", "h", 3306, "u", std::nullopt, std::nullopt},
        {"mysql://u@h/a/b", "h", 3306, "u", std::nullopt, "a/b"},
        {"mysql://u@h//a", "h", 3306, "u", std::nullopt, "a"},
        {"mysql://:pw@h/db", "h", 3306, "root", "pw", "db"},
        {"mysql://u:@h", "h", 3306, "u", std::nullopt, std::nullopt},
        {"mysql://u:p%40ss@h", "h", 3306, "u", "p@ss", std::nullopt},
        {"mysql://[::1]:3310/db", "[::1]", 3310, "root", std::nullopt, "db"},
        {"mariadb://DB.Example:0/x", "DB.Example", 0, "root", std::nullopt, "x"},
        {"mysql://h%41st/d%C3%A9j%C3%A0", "h%41st", 3306, "root", std::nullopt, "d\xC3\xA9j\xC3\xA0"},
        {"mysql:///db?socket=/run/mysqld.sock", "localhost", 3306, "root", std::nullopt, "db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto options = MySqlConnectOptions::from_str(c.url);
        ASSERT_TRUE(options.has_value()) << options.error().display();
        EXPECT_EQ(options->host(), c.host);
        EXPECT_EQ(options->port(), c.port);
        EXPECT_EQ(options->username(), c.user);
        EXPECT_EQ(options->password(), c.password);
        EXPECT_EQ(options->database(), c.database);
    }
}

TEST(ConnectOptions, QueryParametersApplyInOrderAndLastWins) {
    auto options = MySqlConnectOptions::from_str(
        "mysql://h/db?sslmode=disabled&sslmode=required&unknown=1"
        "&sslca=/ca.pem&ssl-cert=/c%20ert.pem&sslkey=/key+1.pem&charset=latin1&collation=latin1_bin"
        "&statement-cache-capacity=0&socket=/tmp/my.sock&time-zone=&x=y");
    ASSERT_TRUE(options.has_value()) << options.error().display();
    EXPECT_EQ(options->ssl_mode(), MySqlSslMode::Required);
    EXPECT_EQ(file_of(options->ssl_ca()), "/ca.pem");
    EXPECT_EQ(file_of(options->ssl_client_cert()), "/c ert.pem");
    EXPECT_EQ(file_of(options->ssl_client_key()), "/key 1.pem");
    EXPECT_EQ(options->charset(), "latin1");
    EXPECT_EQ(options->collation(), "latin1_bin");
    EXPECT_EQ(options->statement_cache_capacity(), 0u);
    EXPECT_EQ(options->socket(), std::filesystem::path("/tmp/my.sock"));
    EXPECT_EQ(options->timezone(), "");

    const std::pair<std::string_view, MySqlSslMode> modes[] = {
        {"ssl-mode=VERIFY_CA", MySqlSslMode::VerifyCa},
        {"sslmode=Verify_Identity", MySqlSslMode::VerifyIdentity},
        {"sslmode=disabled", MySqlSslMode::Disabled},
        {"ssl-mode=PREFERRED", MySqlSslMode::Preferred},
        // A CA file without a mode asks for the certificate to be verified.
        {"timezone=%2B01:00&sslca=a&ssl-ca=b", MySqlSslMode::VerifyCa},
        {"ssl-ca=a&ssl-mode=required", MySqlSslMode::Required},
        {"ssl-mode=preferred&ssl-ca=a", MySqlSslMode::Preferred},
    };
    for (auto [query, mode] : modes) {
        auto parsed = MySqlConnectOptions::from_str("mysql://h/?" + std::string(query));
        ASSERT_TRUE(parsed.has_value()) << query;
        EXPECT_EQ(parsed->ssl_mode(), mode) << query;
    }
    auto later = MySqlConnectOptions::from_str("mysql://h/?timezone=%2B01:00&sslca=a&ssl-ca=b");
    EXPECT_EQ(later->timezone(), "+01:00");
    EXPECT_EQ(file_of(later->ssl_ca()), "b");
}

TEST(ConnectOptions, FailuresAreConfigurationErrors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"mysql://h/db?sslmode=strict",
         "error with configuration: error with configuration: unknown value \"strict\" for `ssl_mode`"},
        {"mysql://h/db?ssl-mode=Str%22ict",
         "error with configuration: error with configuration: unknown value \"Str\\\"ict\" for `ssl_mode`"},
        {"mysql://h/db?statement-cache-capacity=-1",
         "error with configuration: invalid digit found in string"},
        {"mysql://h/db?statement-cache-capacity=abc",
         "error with configuration: invalid digit found in string"},
        {"mysql://h/db?statement-cache-capacity=",
         "error with configuration: cannot parse integer from empty string"},
        {"mysql://h/db?statement-cache-capacity=99999999999999999999",
         "error with configuration: number too large to fit in target type"},
        {"mysql://%FF@h/db", "error with configuration: invalid utf-8 sequence of 1 bytes from index 0"},
        {"mysql://u:a%C3@h/db", "error with configuration: incomplete utf-8 byte sequence from index 1"},
        {"mysql://h/x%FFy", "error with configuration: invalid utf-8 sequence of 1 bytes from index 1"},
        {"mysql://h:99999/db", "error with configuration: invalid port number"},
        {"localhost/db", "error with configuration: relative URL without a base"},
        {"mysql://u@/db", "error with configuration: empty host"},
        {"mysql://h/?connect-timeout=5s",
         "error with configuration: invalid value \"5s\" for `connect-timeout`: expected a number of seconds from 0 to 1000000000, such as 5 or 0.5"},
        {"mysql://h/?read-timeout=-1",
         "error with configuration: invalid value \"-1\" for `read-timeout`: expected a number of seconds from 0 to 1000000000, such as 5 or 0.5"},
        {"mysql://h/?write-timeout=1.",
         "error with configuration: invalid value \"1.\" for `write-timeout`: expected a number of seconds from 0 to 1000000000, such as 5 or 0.5"},
        {"mysql://h/?read-timeout=1000000001",
         "error with configuration: invalid value \"1000000001\" for `read-timeout`: expected a number of seconds from 0 to 1000000000, such as 5 or 0.5"},
        {"mysql://h/?read-timeout=",
         "error with configuration: invalid value \"\" for `read-timeout`: expected a number of seconds from 0 to 1000000000, such as 5 or 0.5"},
        {"mysql://h/?max-packet-size=0",
         "error with configuration: invalid value \"0\" for `max-packet-size`: expected a number of bytes above 0"},
        {"mysql://h/?max-packet-size=1G", "error with configuration: invalid digit found in string"},
        // Misspelt TLS keys are refused; other unknown keys are ignored.
        {"mysql://h/?ssl_mode=VERIFY_IDENTITY",
         "error with configuration: unknown TLS option `ssl_mode`: the accepted keys are ssl-mode (or sslmode), ssl-ca (or sslca), ssl-cert (or sslcert), ssl-key (or sslkey)"},
        {"mysql://h/?ssl-mod=required",
         "error with configuration: unknown TLS option `ssl-mod`: the accepted keys are ssl-mode (or sslmode), ssl-ca (or sslca), ssl-cert (or sslcert), ssl-key (or sslkey)"},
        {"mysql://h/?SSL-MODE=required",
         "error with configuration: unknown TLS option `SSL-MODE`: the accepted keys are ssl-mode (or sslmode), ssl-ca (or sslca), ssl-cert (or sslcert), ssl-key (or sslkey)"},
        {"mysql://h/?tls-ca=/ca.pem",
         "error with configuration: unknown TLS option `tls-ca`: the accepted keys are ssl-mode (or sslmode), ssl-ca (or sslca), ssl-cert (or sslcert), ssl-key (or sslkey)"},
    };
    for (auto [url, message] : cases) {
        SCOPED_TRACE(url);
        auto options = MySqlConnectOptions::from_str(url);
        ASSERT_FALSE(options.has_value());
        EXPECT_TRUE(options.error().is<core::Error::Configuration>());
        EXPECT_EQ(options.error().display(), message);
    }
    // Parsing stops at the first failure, in URL order: the user before the query.
    auto first = MySqlConnectOptions::from_str("mysql://%FF@h/db?sslmode=strict");
    EXPECT_EQ(first.error().display(),
              "error with configuration: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(ConnectOptions, SslModeErrorIsWrappedOnceMore) {
    auto options = MySqlConnectOptions::from_str("mysql://h/?sslmode=strict");
    ASSERT_FALSE(options.has_value());
    const auto* outer = options.error().get<core::Error::Configuration>();
    ASSERT_NE(outer, nullptr);
    const auto* inner = outer->error.downcast_ref<core::Error>();
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->is<core::Error::Configuration>());
    EXPECT_EQ(inner->display(), "error with configuration: unknown value \"strict\" for `ssl_mode`");
    EXPECT_EQ(ssl_mode_from_str("Strict").error().display(),
              "error with configuration: unknown value \"Strict\" for `ssl_mode`");
}

TEST(ConnectOptions, BuildersReplaceOneField) {
    auto options = MySqlConnectOptions()
                       .host("db")
                       .port(3307)
                       .username("u")
                       .password("p")
                       .database("d")
                       .ssl_mode(MySqlSslMode::VerifyIdentity)
                       .ssl_ca("/ca")
                       .statement_cache_capacity(5)
                       .connect_timeout(Seconds(2.5))
                       .read_timeout(Seconds(1))
                       .write_timeout(std::nullopt)
                       .max_packet_size(4096)
                       .charset("latin1")
                       .collation("latin1_bin")
                       .timezone(std::nullopt)
                       .socket("/s");
    EXPECT_EQ(options.host(), "db");
    EXPECT_EQ(options.port(), 3307);
    EXPECT_EQ(options.username(), "u");
    EXPECT_EQ(options.password(), "p");
    EXPECT_EQ(options.database(), "d");
    EXPECT_EQ(options.ssl_mode(), MySqlSslMode::VerifyIdentity);
    EXPECT_EQ(file_of(options.ssl_ca()), "/ca");
    EXPECT_EQ(options.statement_cache_capacity(), 5u);
    EXPECT_EQ(options.connect_timeout(), Seconds(2.5));
    EXPECT_EQ(options.read_timeout(), Seconds(1));
    EXPECT_EQ(options.write_timeout(), std::nullopt);
    EXPECT_EQ(options.max_packet_size(), 4096u);
    EXPECT_EQ(MySqlConnectOptions().ssl_ca("/ca").ssl_mode(), MySqlSslMode::VerifyCa);
    EXPECT_EQ(options.timezone(), std::nullopt);
    EXPECT_EQ(options.socket(), std::filesystem::path("/s"));
    EXPECT_LT(MySqlSslMode::Preferred, MySqlSslMode::Required);
}

TEST(ConnectOptions, CharsetResolvesToItsDefaultCollationUnlessOneIsGiven) {
    struct Case {
        std::string_view url;
        std::optional<std::pair<CharSet, Collation>> resolved;
        std::string_view error;
    };
    const Case cases[] = {
        {"mysql://h", std::pair{CharSet::utf8mb4, Collation::utf8mb4_unicode_ci}, ""},
        {"mysql://h?charset=latin1", std::pair{CharSet::latin1, Collation::latin1_swedish_ci}, ""},
        {"mysql://h?charset=latin1&collation=utf8mb4_bin", std::pair{CharSet::latin1, Collation::utf8mb4_bin},
         ""},
        {"mysql://h?charset=LATIN1", std::nullopt,
         "error with configuration: unsupported MySQL charset: LATIN1"},
        {"mysql://h?collation=nope", std::nullopt,
         "error with configuration: unsupported MySQL collation: nope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto options = MySqlConnectOptions::from_str(c.url);
        ASSERT_TRUE(options.has_value());
        auto resolved = resolve_charset(*options);
        ASSERT_EQ(resolved.has_value(), c.resolved.has_value());
        if (c.resolved) {
            EXPECT_EQ(*resolved, *c.resolved);
        } else {
            EXPECT_EQ(resolved.error().display(), c.error);
        }
    }
}

}  // namespace
}  // namespace vorn::mysql
