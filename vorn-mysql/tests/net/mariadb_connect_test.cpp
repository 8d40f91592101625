// Logging in, setting up, describing and running statements against the real
// MariaDB test servers started by scripts/mariadb.sh.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "vorn-core/tests/temp_dir.hpp"
#include "vorn-mysql/src/connection/establish.hpp"
#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/src/type_checking.hpp"
#include "vorn-mysql/tests/net/support.hpp"

namespace vorn::mysql {
namespace {

using connection::MySqlQueryResult;
using connection::MySqlRow;
using connection::ResultItem;
using test::MariaDb;

std::string url(const MariaDb& server, std::string_view credentials, std::string_view query = "") {
    std::string text = fmt::format("mysql://{}@{}:{}/vorn_test", credentials, server.host, server.port);
    if (!query.empty()) text += "?" + std::string(query);
    return text;
}

std::string cert(const MariaDb& server, std::string_view file) {
    return server.certs + "/" + std::string(file);
}

asio::awaitable<Result<MySqlConnection, core::Error>> open(std::string text) {
    co_return co_await connect_url(text);
}

// Every item of a text query: rows as their values, results as "ok:<rows affected>".
asio::awaitable<Result<std::vector<std::string>, core::Error>> collect(MySqlConnection& connection,
                                                                       std::string sql) {
    VORN_CO_TRY(auto results, co_await connection.fetch_many(sql));
    std::vector<std::string> out;
    for (;;) {
        VORN_CO_TRY(auto item, co_await results.next());
        if (!item) break;
        if (const auto* row = std::get_if<MySqlRow>(&*item)) {
            std::string line;
            for (std::size_t i = 0; i < row->len(); ++i)
                line += (i == 0 ? "" : "|") + std::string(row->text(i).value_or("NULL"));
            out.push_back(line);
        } else {
            out.push_back(fmt::format("ok:{}", std::get<MySqlQueryResult>(*item).rows_affected));
        }
    }
    co_return out;
}

// Connects, then runs `sql` and returns its items.
std::optional<Result<std::vector<std::string>, core::Error>> connect_and_collect(std::string text,
                                                                                 std::string sql) {
    return test::run([](std::string text,
                        std::string sql) -> asio::awaitable<Result<std::vector<std::string>, core::Error>> {
        VORN_CO_TRY(auto connection, co_await open(text));
        co_return co_await collect(connection, sql);
    }(std::move(text), std::move(sql)));
}

std::optional<Result<MySqlDescribe, core::Error>> connect_and_describe(std::string text, std::string sql) {
    return test::run(
        [](std::string text, std::string sql) -> asio::awaitable<Result<MySqlDescribe, core::Error>> {
            VORN_CO_TRY(auto connection, co_await open(text));
            co_return co_await connection.describe(sql);
        }(std::move(text), std::move(sql)));
}

const char* kTlsQuery =
    "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_version'";

struct TlsCase {
    const char* name;
    bool tls_server;
    std::string query;  // URL query; CERTS/ in it stands for the certificate directory
    const char* host;   // empty: the server's host
    // Expected: "tls" (TLS in use), "plain" (no TLS), or the start of the error's display text.
    const char* expect;
};

TEST(MariaDbTls, EveryModeAgainstTlsAndPlainServers) {
    VORN_REQUIRE_MARIADB(tls, tls_server);
    VORN_REQUIRE_MARIADB(plain, plain_server);
    const std::string io = "error communicating with database: ";
    const TlsCase cases[] = {
        {"disabled on tls server", true, "ssl-mode=disabled", "", "plain"},
        {"preferred on tls server", true, "ssl-mode=preferred", "", "tls"},
        {"required on tls server, self-signed chain unchecked", true, "ssl-mode=required", "", "tls"},
        {"verify_ca with the test CA", true, "ssl-mode=verify_ca&ssl-ca=CERTS/ca.pem", "", "tls"},
        {"verify_ca without the test CA", true, "ssl-mode=verify_ca", "",
         "error communicating with database: certificate verify failed"},
        {"verify_ca with an unrelated CA", true, "ssl-mode=verify_ca&ssl-ca=CERTS/other-ca.pem", "",
         "error communicating with database: certificate verify failed"},
        {"verify_ca ignores the host name", true, "ssl-mode=verify_ca&ssl-ca=CERTS/ca.pem", "localhost",
         "tls"},
        {"verify_identity with an IP address in the certificate", true,
         "ssl-mode=verify_identity&ssl-ca=CERTS/ca.pem", "", "tls"},
        {"verify_identity with localhost", true, "ssl-mode=verify_identity&ssl-ca=CERTS/ca.pem", "localhost",
         "tls"},
        {"ca file without certificates leaves the system roots", true,
         "ssl-mode=verify_ca&ssl-ca=CERTS/client-key.pem", "",
         "error communicating with database: certificate verify failed"},
        {"missing ca file", true, "ssl-mode=verify_ca&ssl-ca=CERTS/nope.pem", "",
         "error communicating with database: No such file or directory"},
        {"a CA file without a mode verifies the chain", true, "ssl-ca=CERTS/ca.pem", "", "tls"},
        {"a CA file without a mode refuses an unrelated chain", true, "ssl-ca=CERTS/other-ca.pem", "",
         "error communicating with database: certificate verify failed"},
        {"a misspelt mode is refused before connecting", true, "ssl_mode=verify_identity", "",
         "error with configuration: unknown TLS option `ssl_mode`"},
        {"client certificate without key", true, "ssl-cert=CERTS/client-cert.pem", "",
         "error with configuration: user auth key and certs must be given together"},
        {"disabled on plain server", false, "ssl-mode=disabled", "", "plain"},
        {"preferred on plain server", false, "", "", "plain"},
        {"required on plain server", false, "ssl-mode=required", "",
         "error occurred while attempting to establish a TLS connection: server does not support TLS"},
        {"a CA file without a mode on plain server", false, "ssl-ca=CERTS/ca.pem", "",
         "error occurred while attempting to establish a TLS connection: server does not support TLS"},
        {"verify_ca on plain server", false, "ssl-mode=verify_ca", "",
         "error occurred while attempting to establish a TLS connection: server does not support TLS"},
        {"verify_identity on plain server", false, "ssl-mode=verify_identity", "",
         "error occurred while attempting to establish a TLS connection: server does not support TLS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MariaDb server = c.tls_server ? tls : plain;
        if (*c.host) server.host = c.host;
        std::string query = c.query;
        for (auto at = query.find("CERTS/"); at != std::string::npos; at = query.find("CERTS/"))
            query.replace(at, 6, tls.certs + "/");
        auto out = connect_and_collect(url(server, "vorn_native:native-pass", query), kTlsQuery);
        ASSERT_TRUE(out);
        std::string expect = c.expect;
        if (expect == "tls" || expect == "plain") {
            ASSERT_TRUE(out->has_value()) << out->error().display();
            ASSERT_EQ(out->value().size(), 2u);
            EXPECT_EQ(out->value()[0].empty(), expect == "plain") << out->value()[0];
        } else {
            ASSERT_FALSE(out->has_value());
            EXPECT_EQ(out->error().display().substr(0, expect.size()), expect) << out->error().display();
        }
    }
    (void)io;
}

TEST(MariaDbTls, HostNameMismatchFailsOnlyVerifyIdentity) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    // Over the Unix socket the host is only the TLS server name.
    std::string base =
        fmt::format("mysql://vorn_native:native-pass@wrong.example/vorn_test?socket={}&ssl-ca={}",
                    server.socket, cert(server, "ca.pem"));
    auto ca_only = connect_and_collect(base + "&ssl-mode=verify_ca", kTlsQuery);
    ASSERT_TRUE(ca_only);
    ASSERT_TRUE(ca_only->has_value()) << ca_only->error().display();
    EXPECT_FALSE(ca_only->value()[0].empty());

    auto identity = connect_and_collect(base + "&ssl-mode=verify_identity", kTlsQuery);
    ASSERT_TRUE(identity);
    ASSERT_FALSE(identity->has_value());
    EXPECT_TRUE(identity->error().is<core::Error::Io>());
    EXPECT_NE(identity->error().display().find("hostname mismatch"), std::string::npos)
        << identity->error().display();
}

// Connections with the same settings share one TLS context; a CA file that
// changed between two connects is read again and checked with its new
// contents, in both directions.
TEST(MariaDbTls, AChangedCaFileIsPickedUp) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    test::TempDir dir;
    auto ca = dir.path() / "ca.pem";
    auto copy = [&](const char* from) {
        std::filesystem::copy_file(cert(server, from), ca, std::filesystem::copy_options::overwrite_existing);
    };
    std::string address =
        url(server, "vorn_native:native-pass", "ssl-mode=verify_identity&ssl-ca=" + ca.string());
    const char* steps[][2] = {
        {"ca.pem", "tls"},
        {"ca.pem", "tls"},
        {"other-ca.pem", "error"},
        {"ca.pem", "tls"},
    };
    for (const auto& [file, expect] : steps) {
        SCOPED_TRACE(file);
        copy(file);
        auto out = connect_and_collect(address, kTlsQuery);
        ASSERT_TRUE(out);
        if (std::string_view(expect) == "tls") {
            ASSERT_TRUE(out->has_value()) << out->error().display();
            EXPECT_FALSE(out->value()[0].empty());
        } else {
            ASSERT_FALSE(out->has_value());
            EXPECT_NE(out->error().display().find("certificate verify failed"), std::string::npos)
                << out->error().display();
        }
    }
}

TEST(MariaDbTls, UsersRequiringTlsOrAClientCertificate) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    std::string client = fmt::format("ssl-cert={}&ssl-key={}", cert(server, "client-cert.pem"),
                                     cert(server, "client-key.pem"));
    struct Case {
        const char* credentials;
        std::string query;
        const char* expect;  // "ok" or the start of the error text
    } cases[] = {
        {"vorn_ssl:ssl-pass", "ssl-mode=required", "ok"},
        {"vorn_ssl:ssl-pass", "ssl-mode=disabled",
         "error returned from database: 1045 (28000): Access denied"},
        {"vorn_x509:x509-pass", client, "ok"},
        {"vorn_x509:x509-pass", "ssl-mode=required",
         "error returned from database: 1045 (28000): Access denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.credentials) + " " + c.query);
        auto out = connect_and_collect(url(server, c.credentials, c.query), kTlsQuery);
        ASSERT_TRUE(out);
        std::string expect = c.expect;
        if (expect == "ok") {
            ASSERT_TRUE(out->has_value()) << out->error().display();
            EXPECT_FALSE(out->value()[0].empty());
        } else {
            ASSERT_FALSE(out->has_value());
            EXPECT_EQ(out->error().display().substr(0, expect.size()), expect) << out->error().display();
        }
    }
}

TEST(MariaDbLogin, ServerRefusalsAreDatabaseErrorsWithCodeAndMessage) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    struct Case {
        std::string url;
        std::uint16_t number;
        const char* state;
        const char* message_start;
    } cases[] = {
        {url(server, "vorn_native:wrong"), 1045, "28000", "Access denied for user 'vorn_native'@"},
        {url(server, "vorn_native:wrong", "ssl-mode=disabled"), 1045, "28000",
         "Access denied for user 'vorn_native'@"},
        {fmt::format("mysql://vorn_native:native-pass@{}:{}/no_such_db", server.host, server.port), 1044,
         "42000", "Access denied for user 'vorn_native'@"},
        {fmt::format("mysql://vorn_nopass@{}:{}/no_such_db", server.host, server.port), 1044, "42000",
         "Access denied for user 'vorn_nopass'@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto out = connect_and_collect(c.url, "SELECT 1");
        ASSERT_TRUE(out);
        ASSERT_FALSE(out->has_value());
        const auto* db = out->error().get<core::Error::Database>();
        ASSERT_NE(db, nullptr) << out->error().display();
        const auto& mysql_error = dynamic_cast<const MySqlDatabaseError&>(*db->error);
        EXPECT_EQ(mysql_error.number(), c.number);
        EXPECT_EQ(mysql_error.code(), std::optional<std::string_view>(c.state));
        EXPECT_EQ(std::string(mysql_error.message()).substr(0, std::strlen(c.message_start)),
                  c.message_start);
    }
}

TEST(MariaDbLogin, UnknownDatabaseForAPrivilegedUser) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    // root (no password, from the server's own socket) may see every schema,
    // so the server reports the database itself as unknown.
    auto out = connect_and_collect(fmt::format("mysql://root@localhost/no_such_db?socket={}", server.socket),
                                   "SELECT 1");
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->has_value());
    EXPECT_EQ(out->error().display(),
              "error returned from database: 1049 (42000): Unknown database 'no_such_db'");
}

TEST(MariaDbLogin, PasswordlessUserAndUnixSocket) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    VORN_REQUIRE_MARIADB(plain, plain_server);
    const std::string urls[] = {
        url(server, "vorn_nopass"),
        fmt::format("mysql://vorn_native:native-pass@localhost/vorn_test?socket={}", server.socket),
        fmt::format("mysql://vorn_native:native-pass@localhost/vorn_test?socket={}", plain.socket),
    };
    for (const auto& text : urls) {
        SCOPED_TRACE(text);
        auto out = connect_and_collect(text, "SELECT name FROM items ORDER BY id");
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->has_value()) << out->error().display();
        EXPECT_EQ(out->value(), (std::vector<std::string>{"a", "b", "ok:0"}));
    }
}

TEST(MariaDbLogin, PluginThisClientDoesNotSpeakIsAProtocolError) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    auto out = connect_and_collect(url(server, "vorn_ed:ed-pass"), "SELECT 1");
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->has_value());
    EXPECT_EQ(out->error().display(),
              "encountered unexpected or invalid data: unknown authentication plugin: client_ed25519 "
              "(vorn_mysql::protocol::auth:36)");
}

TEST(MariaDbSetup, DefaultStatementIsExactAndTakesEffect) {
    auto options = MySqlConnectOptions::from_str("mysql://localhost");
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(setup_statement(*options, CharSet::utf8mb4, Collation::utf8mb4_unicode_ci),
              "SET sql_mode=(SELECT CONCAT(@@sql_mode, ',PIPES_AS_CONCAT,NO_ENGINE_SUBSTITUTION')),"
              "time_zone='+00:00',NAMES utf8mb4 COLLATE utf8mb4_unicode_ci;");

    VORN_REQUIRE_MARIADB(server, tls_server);
    auto out = connect_and_collect(url(server, "vorn_native:native-pass"),
                                   "SELECT @@time_zone, @@character_set_connection, @@collation_connection, "
                                   "FIND_IN_SET('PIPES_AS_CONCAT', @@sql_mode) > 0, "
                                   "FIND_IN_SET('NO_ENGINE_SUBSTITUTION', @@sql_mode) > 0");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    EXPECT_EQ(out->value()[0], "+00:00|utf8mb4|utf8mb4_unicode_ci|1|1");
}

TEST(MariaDbSetup, UrlParametersChangeTheStatement) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    struct Case {
        const char* query;
        const char* expect;  // first row, or the start of the error
    } cases[] = {
        {"charset=latin1", "+00:00|latin1|latin1_swedish_ci"},
        {"timezone=%2B02:00&collation=utf8mb4_bin", "+02:00|utf8mb4|utf8mb4_bin"},
        {"timezone=", "error returned from database: 1298 (HY000): Unknown or incorrect time zone: ''"},
        {"timezone=%27%3B%20DROP%20TABLE%20items%3B--", "error with configuration: "},
        {"timezone=a%5Cb", "error with configuration: "},
        {"charset=klingon", "error with configuration: unsupported MySQL charset: klingon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto out =
            connect_and_collect(url(server, "vorn_native:native-pass", c.query),
                                "SELECT @@time_zone, @@character_set_connection, @@collation_connection");
        ASSERT_TRUE(out);
        std::string expect = c.expect;
        if (out->has_value()) {
            EXPECT_EQ(out->value()[0], expect);
        } else {
            EXPECT_EQ(out->error().display().substr(0, expect.size()), expect) << out->error().display();
        }
    }
}

TEST(MariaDbDescribe, StatementsOfEveryShape) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    struct Case {
        const char* sql;
        std::vector<std::string> names;
        std::vector<std::optional<bool>> nullable;
        std::size_t parameters;
    } cases[] = {
        {"INSERT INTO items (name, note) VALUES (?, ?)", {}, {}, 2},
        {"SELECT 1", {"1"}, {false}, 0},
        {"SELECT id, name, note, price FROM items",
         {"id", "name", "note", "price"},
         {false, false, true, true},
         0},
        {"SELECT id AS a, id + ? AS b, CONCAT(name, ?) FROM items WHERE note = ?",
         {"a", "b", "CONCAT(name, ?)"},
         {false, true, true},
         3},
        {"UPDATE items SET note = ? WHERE id = ?", {}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto out = connect_and_describe(url(server, "vorn_native:native-pass"), c.sql);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->has_value()) << out->error().display();
        std::vector<std::string> names;
        for (const auto& column : out->value().columns()) names.emplace_back(column.get_name());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(out->value().nullable_list(), c.nullable);
        ASSERT_TRUE(out->value().parameters().has_value());
        EXPECT_EQ(out->value().parameter_count(), c.parameters);
    }
}

TEST(MariaDbDescribe, SyntaxErrorIsTheServerErrorAndTheConnectionStaysUsable) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    auto out = test::run([&]() -> asio::awaitable<Result<std::vector<std::string>, core::Error>> {
        VORN_CO_TRY(auto connection, co_await open(url(server, "vorn_native:native-pass")));
        auto bad = co_await connection.describe("SELEKT 1");
        EXPECT_FALSE(bad.has_value());
        if (!bad)
            EXPECT_EQ(bad.error().display().substr(0, 45), "error returned from database: 1064 (42000): Y");
        auto good = co_await connection.describe("SELECT name FROM items");
        EXPECT_TRUE(good.has_value());
        co_return co_await collect(connection, "SELECT COUNT(*) FROM items");
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    EXPECT_EQ(out->value(), (std::vector<std::string>{"2", "ok:0"}));
}

// What the type table picks for columns as the server describes them: the
// integer that holds every value of MEDIUMINT, YEAR and BIT(n), text for
// binary collations (the character set tells them from binary strings), and
// the optional features' date, time and decimal types.
TEST(MariaDbDescribe, HostTypesFollowWidthAndCharacterSet) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    const char* table =
        "CREATE TEMPORARY TABLE typed (m MEDIUMINT, mu MEDIUMINT UNSIGNED, y YEAR, b1 BIT(1), b12 BIT(12), "
        "b40 BIT(40), vc VARCHAR(10) COLLATE utf8mb4_bin, tx TEXT COLLATE utf8mb4_bin, ch CHAR(3) COLLATE "
        "utf8mb4_bin, js JSON, vb VARBINARY(4), bl BLOB, bn BINARY(16), u UUID, d DATE, dt DATETIME(6), ts "
        "TIMESTAMP(6) NULL, tm TIME(6), de DECIMAL(65,30))";
    auto out = test::run([&]() -> asio::awaitable<Result<MySqlDescribe, core::Error>> {
        auto connection = co_await open(url(server, "vorn_native:native-pass"));
        if (!connection) co_return fail(std::move(connection).error());
        auto created = co_await collect(*connection, table);
        if (!created) co_return fail(std::move(created).error());
        co_return co_await connection->describe("SELECT * FROM typed");
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    const std::vector<std::optional<std::string_view>> all_features = {"i32",
                                                                       "u32",
                                                                       "u16",
                                                                       "u8",
                                                                       "u16",
                                                                       "u64",
                                                                       "String",
                                                                       "String",
                                                                       "String",
                                                                       "String",
                                                                       "Vec<u8>",
                                                                       "Vec<u8>",
                                                                       "Vec<u8>",
                                                                       "String",
                                                                       "vorn::types::time::Date",
                                                                       "vorn::types::time::PrimitiveDateTime",
                                                                       "vorn::types::time::OffsetDateTime",
                                                                       "vorn::types::time::Time",
                                                                       "vorn::types::bigdecimal::BigDecimal"};
    const auto& columns = out->value().columns();
    ASSERT_EQ(columns.size(), all_features.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const MySqlTypeInfo& info = columns[i].type_info;
        SCOPED_TRACE(fmt::format("{}: {}", columns[i].get_name(), info.debug()));
        EXPECT_EQ(return_type_for_id(info, TypeFeatures{TypeFeatures::ALL}), all_features[i]);
        EXPECT_EQ(info.charset.has_value(), info.is_string_code());
        if (i >= 14) EXPECT_EQ(return_type_for_id(info), std::nullopt);
    }
}

TEST(MariaDbExecute, ResultStreams) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    struct Case {
        const char* sql;
        std::vector<std::string> items;
    } cases[] = {
        {"DO 1", {"ok:0"}},
        {"SELECT id, note FROM items ORDER BY id", {"1|NULL", "2|x", "ok:0"}},
        {"SELECT 1; SELECT 2, 3; DO 4", {"1", "ok:0", "2|3", "ok:0", "ok:0"}},
        {"SELECT 1 AS a, 2 AS a", {"1|2", "ok:0"}},
        {"CREATE TEMPORARY TABLE t (x INT); INSERT INTO t VALUES (1), (2), (3); UPDATE t SET x = x + 1",
         {"ok:0", "ok:3", "ok:3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto out = connect_and_collect(url(server, "vorn_native:native-pass"), c.sql);
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->has_value()) << out->error().display();
        EXPECT_EQ(out->value(), c.items);
    }
}

TEST(MariaDbExecute, ErrorInALaterStatementEndsTheStreamAndLeavesTheConnectionReady) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    auto out = test::run([&]() -> asio::awaitable<Result<std::vector<std::string>, core::Error>> {
        VORN_CO_TRY(auto connection, co_await open(url(server, "vorn_native:native-pass")));
        auto failed = co_await collect(connection, "SELECT 1; SELEKT 2; SELECT 3");
        EXPECT_FALSE(failed.has_value());
        if (!failed)
            EXPECT_EQ(failed.error().display().substr(0, 44), "error returned from database: 1064 (42000): ");
        EXPECT_TRUE(connection.stream.waiting.empty());
        co_return co_await collect(connection, "SELECT 'next'");
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    EXPECT_EQ(out->value(), (std::vector<std::string>{"next", "ok:0"}));
}

TEST(MariaDbExecute, SameLabelTwiceMapsToTheLaterColumn) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    auto out = test::run([&]() -> asio::awaitable<Result<std::size_t, core::Error>> {
        VORN_CO_TRY(auto connection, co_await open(url(server, "vorn_native:native-pass")));
        VORN_CO_TRY(auto results, co_await connection.fetch_many("SELECT 1 AS a, 2 AS a"));
        VORN_CO_TRY(auto item, co_await results.next());
        const auto& row = std::get<MySqlRow>(*item);
        EXPECT_EQ(row.columns->size(), 2u);
        co_return row.column_names->at("a");
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    EXPECT_EQ(out->value(), 1u);
}

TEST(MariaDbExecute, DroppedStreamIsDrainedBeforeTheNextStatement) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    auto out = test::run([&]() -> asio::awaitable<Result<std::vector<std::string>, core::Error>> {
        VORN_CO_TRY(auto connection, co_await open(url(server, "vorn_native:native-pass")));
        {
            VORN_CO_TRY(auto results,
                        co_await connection.fetch_many("SELECT seq FROM seq_1_to_1000; SELECT 'second'"));
            auto first = co_await results.next();
            EXPECT_TRUE(first.has_value() && first->has_value());
        }
        auto described = co_await connection.describe("SELECT name FROM items");
        EXPECT_TRUE(described.has_value());
        VORN_CO_TRY(auto executed,
                    co_await connection.execute(
                        "CREATE TEMPORARY TABLE u (x INT); INSERT INTO u VALUES (1), (2), (3)"));
        EXPECT_EQ(executed.rows_affected, 3u);
        co_return co_await collect(connection, "SELECT 'after'");
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    EXPECT_EQ(out->value(), (std::vector<std::string>{"after", "ok:0"}));
}

TEST(MariaDbExecute, StreamsDroppedBeforeTheirFirstPullSendNothingAndOweNothing) {
    // A statement whose consumer left before it ran (a dropped future) must
    // not leave an answer owed that was never asked for: the next command
    // would wait for it forever.
    VORN_REQUIRE_MARIADB(server, tls_server);
    using connection::PreparedArguments;
    auto out = test::run([&]() -> asio::awaitable<Result<std::vector<std::string>, core::Error>> {
        VORN_CO_TRY(auto connection, co_await open(url(server, "vorn_native:native-pass")));
        VORN_CO_CHECK(co_await connection.execute("CREATE TEMPORARY TABLE dropped (x INT)"));
        const std::string insert = "INSERT INTO dropped VALUES (1)";
        {
            // Run once in full, so that the next one finds it in the cache.
            VORN_CO_TRY(auto results, co_await connection.fetch_prepared(insert, PreparedArguments{}));
            while (true) {
                VORN_CO_TRY(auto item, co_await results.next());
                if (!item) break;
            }
        }
        struct Dropped {
            std::string sql;
            bool prepared;
        } cases[] = {
            {"INSERT INTO dropped VALUES (2)", false},
            {insert, true},
            {"INSERT INTO dropped VALUES (3)", true},
        };
        for (const auto& c : cases) {
            {
                // (Not a conditional expression: GCC 12 miscompiles co_await inside one.)
                Result<connection::ResultStream, core::Error> results =
                    fail(core::Error::protocol(std::string()));
                if (c.prepared)
                    results = co_await connection.fetch_prepared(c.sql, PreparedArguments{});
                else
                    results = co_await connection.fetch_many(c.sql);
                if (!results) co_return fail(std::move(results).error());
            }
            if (!connection.stream.waiting.empty() ||
                connection.stream.socket().write_buffer().has_unflushed())
                co_return fail(core::Error::protocol(c.sql + ": dropped unpulled, it left an answer owed"));
        }
        co_return co_await collect(connection, "SELECT CAST(GROUP_CONCAT(x) AS CHAR) FROM dropped");
    }());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->has_value()) << out->error().display();
    EXPECT_EQ(out->value(), (std::vector<std::string>{"1", "ok:0"}));
}

}  // namespace
}  // namespace vorn::mysql
