// Every ssl-mode against a MariaDB server whose certificates this test makes
// itself (tls_server.sh): a chain through an intermediate CA, a leaf sent
// without its intermediate, a certificate only for client use, an expired one
// and a self-signed one, each checked with matching and non-matching CAs and
// host names.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/tests/net/support.hpp"

namespace vorn::mysql {
namespace {

const std::string kScript = std::string(VORN_SOURCE_DIR) + "/vorn-mysql/tests/live_compare/tls_server.sh";

int shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class IndependentTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (shell("command -v openssl >/dev/null && command -v mariadb-install-db >/dev/null && "
                  "(command -v mariadbd >/dev/null || test -x /usr/sbin/mariadbd)") != 0)
            return;
        tools_ = true;
        dir_ = (std::filesystem::temp_directory_path() / fmt::format("vorn-tls-{}", ::getpid())).string();
        std::string out = dir_ + ".port", log = dir_ + ".log";
        int status = shell(fmt::format("bash '{}' start '{}' > '{}' 2> '{}'", kScript, dir_, out, log));
        if (FILE* file = std::fopen(out.c_str(), "r")) {
            unsigned port = 0;
            if (status == 0 && std::fscanf(file, "%u", &port) == 1) port_ = static_cast<std::uint16_t>(port);
            std::fclose(file);
        }
        if (port_ == 0) {
            std::ifstream text(log);
            start_log_.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
        }
        std::filesystem::remove(out);
        std::filesystem::remove(log);
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) shell(fmt::format("bash '{}' stop '{}'", kScript, dir_));
    }
    void SetUp() override {
        if (!tools_) GTEST_SKIP() << "no MariaDB server or openssl to make an independent TLS server with";
        ASSERT_NE(port_, 0) << "the TLS test server did not start:\n" << start_log_;
    }

    static bool tools_;
    static std::string dir_;
    static std::uint16_t port_;
    static std::string start_log_;
};
bool IndependentTls::tools_ = false;
std::string IndependentTls::dir_;
std::uint16_t IndependentTls::port_ = 0;
std::string IndependentTls::start_log_;

const char* kTlsQuery =
    "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_version'";

// The Ssl_version the server reports for the session ("" without TLS).
std::optional<Result<std::string, core::Error>> session_tls(std::string url) {
    return test::run([](std::string url) -> asio::awaitable<Result<std::string, core::Error>> {
        VORN_CO_TRY(auto connection, co_await connect_url(url));
        VORN_CO_TRY(auto results, co_await connection.fetch_many(kTlsQuery));
        std::string version;
        for (;;) {
            VORN_CO_TRY(auto item, co_await results.next());
            if (!item) break;
            if (const auto* row = std::get_if<connection::MySqlRow>(&*item))
                version = std::string(row->text(0).value_or(""));
        }
        co_return version;
    }(std::move(url)));
}

TEST_F(IndependentTls, EveryModeWithMatchingAndMismatchedCasAndHostNames) {
    struct Case {
        const char* server_set;  // certificate set the server presents
        const char* mode;
        const char* ca;    // file in the certificate directory, or "" for none
        const char* host;  // "" is 127.0.0.1 over TCP; "unix:NAME" is the Unix socket with NAME as host
        // "tls", "plain", or a part of the I/O error's text.
        const char* expect;
    } cases[] = {
        {"chain", "disabled", "", "", "plain"},
        {"chain", "preferred", "", "", "tls"},
        {"chain", "required", "", "", "tls"},
        {"chain", "required", "unrelated.pem", "", "tls"},
        {"chain", "verify_ca", "root.pem", "", "tls"},
        {"chain", "verify_ca", "root.pem", "localhost", "tls"},
        {"chain", "verify_ca", "root.pem", "unix:wrong.example", "tls"},
        {"chain", "verify_ca", "intermediate.pem", "", "tls"},
        {"chain", "verify_ca", "", "", "certificate verify failed"},
        {"chain", "verify_ca", "unrelated.pem", "", "certificate verify failed"},
        {"chain", "verify_identity", "root.pem", "", "tls"},
        {"chain", "verify_identity", "root.pem", "unix:db.vorn.test", "tls"},
        {"chain", "verify_identity", "root.pem", "unix:DB.Vorn.Test", "tls"},
        {"chain", "verify_identity", "root.pem", "unix:x.wild.vorn.test", "tls"},
        {"chain", "verify_identity", "root.pem", "unix:a.x.wild.vorn.test", "hostname mismatch"},
        {"chain", "verify_identity", "root.pem", "unix:wild.vorn.test", "hostname mismatch"},
        {"chain", "verify_identity", "root.pem", "unix:wrong.example", "hostname mismatch"},
        {"chain", "verify_identity", "root.pem", "localhost", "hostname mismatch"},
        {"chain", "verify_identity", "root.pem", "unix:127.0.0.2", "IP address mismatch"},
        {"chain", "verify_identity", "unrelated.pem", "unix:db.vorn.test", "certificate verify failed"},
        {"leaf-only", "required", "", "", "tls"},
        {"leaf-only", "verify_ca", "root.pem", "", "certificate verify failed"},
        {"leaf-only", "verify_ca", "bundle.pem", "", "tls"},
        {"leaf-only", "verify_identity", "bundle.pem", "unix:db.vorn.test", "tls"},
        {"cn-only", "verify_ca", "root.pem", "unix:db.vorn.test", "tls"},
        {"cn-only", "verify_identity", "root.pem", "unix:db.vorn.test", "hostname mismatch"},
        {"client-eku", "required", "", "", "tls"},
        {"client-eku", "verify_ca", "root.pem", "", "unsuitable certificate purpose"},
        {"expired", "required", "", "", "tls"},
        {"expired", "verify_ca", "root.pem", "", "certificate has expired"},
        {"expired", "verify_identity", "root.pem", "unix:db.vorn.test", "certificate has expired"},
        {"selfsigned", "preferred", "", "", "tls"},
        {"selfsigned", "required", "root.pem", "", "tls"},
        {"selfsigned", "verify_ca", "root.pem", "", "certificate verify failed"},
        {"selfsigned", "verify_ca", "selfsigned.pem", "", "tls"},
        {"selfsigned", "verify_identity", "selfsigned.pem", "", "tls"},
        {"selfsigned", "verify_identity", "selfsigned.pem", "unix:db.vorn.test", "hostname mismatch"},
    };
    std::string current;
    for (const auto& c : cases) {
        SCOPED_TRACE(
            fmt::format("server {} ssl-mode={} ssl-ca={} host={}", c.server_set, c.mode, c.ca, c.host));
        if (current != c.server_set) {
            ASSERT_EQ(shell(fmt::format("bash '{}' use '{}' '{}'", kScript, dir_, c.server_set)), 0);
            current = c.server_set;
        }
        std::string host = c.host;
        std::string query = fmt::format("ssl-mode={}", c.mode);
        if (*c.ca) query += fmt::format("&ssl-ca={}/certs/{}", dir_, c.ca);
        std::string url;
        if (host.rfind("unix:", 0) == 0)
            url = fmt::format("mysql://vorn_tls:tls-pass@{}/?socket={}/mysqld.sock&{}", host.substr(5), dir_,
                              query);
        else
            url = fmt::format("mysql://vorn_tls:tls-pass@{}:{}/?{}", host.empty() ? "127.0.0.1" : host, port_,
                              query);

        auto out = session_tls(url);
        ASSERT_TRUE(out);
        std::string expect = c.expect;
        if (expect == "tls" || expect == "plain") {
            ASSERT_TRUE(out->has_value()) << out->error().display();
            EXPECT_EQ(out->value().empty(), expect == "plain") << out->value();
        } else {
            ASSERT_FALSE(out->has_value()) << "connected with " << out->value();
            EXPECT_TRUE(out->error().is<core::Error::Io>()) << out->error().display();
            EXPECT_NE(out->error().display().find(expect), std::string::npos) << out->error().display();
        }
    }
}

TEST_F(IndependentTls, ClientCertificatesInEveryKeyFormatAndAForeignOne) {
    ASSERT_EQ(shell(fmt::format("bash '{}' use '{}' chain", kScript, dir_)), 0);
    struct Case {
        const char* mode;
        const char* cert;  // files in the certificate directory
        const char* key;
        // "tls", or a part of the error's text.
        const char* expect;
    } cases[] = {
        {"required", "client-cert.pem", "client-key.pem", "tls"},
        {"verify_identity", "client-cert.pem", "client-key.pem", "tls"},
        {"preferred", "client-cert.pem", "client-sec1-key.pem", "tls"},
        {"verify_ca", "client-rsa-cert.pem", "client-rsa-key.pem", "tls"},
        // The server does not trust the unrelated CA and refuses the handshake
        // or the login.
        {"required", "rogue.pem", "rogue-key.pem", "error communicating with database: "},
        // A key that does not belong to the certificate never reaches the server.
        {"required", "client-cert.pem", "rogue-key.pem",
         "error occurred while attempting to establish a TLS connection: error:05800074:x509 certificate "
         "routines::key values mismatch"},
        {"required", "client-cert.pem", "client-cert.pem", "no keys found pem file"},
        {"required", "", "", "Access denied for user 'vorn_cert'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("ssl-mode={} ssl-cert={} ssl-key={}", c.mode, c.cert, c.key));
        std::string query = fmt::format("ssl-mode={}&ssl-ca={}/certs/root.pem", c.mode, dir_);
        if (*c.cert)
            query += fmt::format("&ssl-cert={0}/certs/{1}&ssl-key={0}/certs/{2}", dir_, c.cert, c.key);
        auto out = session_tls(fmt::format("mysql://vorn_cert@127.0.0.1:{}/?{}", port_, query));
        ASSERT_TRUE(out);
        std::string expect = c.expect;
        if (expect == "tls") {
            ASSERT_TRUE(out->has_value()) << out->error().display();
            EXPECT_FALSE(out->value().empty());
        } else {
            ASSERT_FALSE(out->has_value()) << "connected with " << out->value();
            EXPECT_NE(out->error().display().find(expect), std::string::npos) << out->error().display();
        }
    }
}

// Payloads at and around the 16 MiB packet limit, both ways, through TLS: a
// payload of exactly 0xFFFFFF bytes is followed by an empty packet, a larger
// one continues in further packets.
TEST_F(IndependentTls, PayloadsAroundThePacketSizeLimitBothWays) {
    ASSERT_EQ(shell(fmt::format("bash '{}' use '{}' chain", kScript, dir_)), 0);
    constexpr std::size_t kPart = 0xFFFFFF;
    // Row payloads: a length prefix of 4 bytes below 16 MiB, 9 bytes above.
    const std::size_t values[] = {kPart - 4 - 1, kPart - 4, kPart - 4 + 1, kPart + 9, 20'000'000};
    // Query payloads: the command byte and the SQL text.
    const std::size_t queries[] = {kPart - 1, kPart, kPart + 1, 2 * kPart, 20'000'000};
    auto out = test::run(
        [&]() -> asio::awaitable<Result<std::vector<std::string>, core::Error>> {
            VORN_CO_TRY(auto connection,
                        co_await connect_url(
                            fmt::format("mysql://vorn_tls:tls-pass@127.0.0.1:{}/?ssl-mode=required", port_)));
            std::vector<std::string> seen;
            auto first_value = [&](std::string sql) -> asio::awaitable<Result<std::string, core::Error>> {
                VORN_CO_TRY(auto results, co_await connection.fetch_many(sql));
                std::string value;
                for (;;) {
                    VORN_CO_TRY(auto item, co_await results.next());
                    if (!item) break;
                    if (const auto* row = std::get_if<connection::MySqlRow>(&*item))
                        value = std::string(row->text(0).value_or("NULL"));
                }
                co_return value;
            };
            for (std::size_t n : values) {
                VORN_CO_TRY(auto value,
                            co_await first_value(fmt::format("SELECT CONCAT(REPEAT('a', {}), 'b')", n - 1)));
                bool pattern =
                    !value.empty() && value.back() == 'b' && value.find_first_not_of('a') == value.size() - 1;
                seen.push_back(fmt::format("{}:{}", value.size(), pattern));
            }
            for (std::size_t payload : queries) {
                // SELECT LENGTH('xxx...') with the literal filling the payload.
                std::string head = "SELECT LENGTH('", tail = "')";
                std::size_t literal = payload - 1 - head.size() - tail.size();
                VORN_CO_TRY(auto value, co_await first_value(head + std::string(literal, 'x') + tail));
                seen.push_back(value);
            }
            co_return seen;
        }(),
        std::chrono::seconds(120));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    std::vector<std::string> expect;
    for (std::size_t n : values) expect.push_back(fmt::format("{}:true", n));
    for (std::size_t payload : queries) expect.push_back(std::to_string(payload - 1 - 17));
    EXPECT_EQ(out->value(), expect);
}

}  // namespace
}  // namespace vorn::mysql
