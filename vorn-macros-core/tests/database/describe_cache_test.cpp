// The describe cache against the real MariaDB test server: one connection per
// URL text for the whole process, counted on the server.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vorn-macros-core/src/database/mod.hpp"
#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/tests/net/support.hpp"

namespace vorn::macros::database {
namespace {

// Sessions of the user that only this test logs in as.
std::optional<std::string> count_sessions(const test::MariaDb& server) {
    auto out = test::run([&]() -> asio::awaitable<Result<std::string, core::Error>> {
        // root over the server's socket sees every session.
        VORN_CO_TRY(auto connection, co_await mysql::connect_url(
                                         fmt::format("mysql://root@localhost/?socket={}", server.socket)));
        VORN_CO_TRY(auto results,
                    co_await connection.fetch_many(
                        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'vorn_count'"));
        VORN_CO_TRY(auto item, co_await results.next());
        const auto* row = std::get_if<mysql::connection::MySqlRow>(&*item);
        co_return row ? std::string(row->text(0).value_or("NULL")) : std::string("none");
    }());
    if (!out || !out->has_value()) return std::nullopt;
    return out->value();
}

TEST(DescribeCache, OneConnectionPerUrlTextReusedAcrossDescribes) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    std::string base = fmt::format("mysql://vorn_count:count-pass@{}:{}/vorn_test", server.host, server.port);
    std::string a = base + "?ssl-mode=required&charset=utf8mb4";
    std::string b = base + "?charset=utf8mb4&ssl-mode=required";
    // Relative to the sessions open before (none, unless another process lingers).
    auto before = count_sessions(server);
    ASSERT_TRUE(before);
    auto count = [&] { return std::stoi(count_sessions(server).value_or("-100")) - std::stoi(*before); };

    auto first = describe_blocking("SELECT id FROM items", a);
    ASSERT_TRUE(first.has_value()) << first.error().as_display()->text;
    EXPECT_EQ(first->columns().size(), 1u);
    EXPECT_EQ(count(), 1);

    // A failed describe keeps the connection.
    auto bad = describe_blocking("SELEKT", a);
    ASSERT_FALSE(bad.has_value());
    ASSERT_NE(bad.error().as_display(), nullptr);
    EXPECT_EQ(bad.error().as_display()->text.substr(0, 44), "error returned from database: 1064 (42000): ");
    auto again = describe_blocking("SELECT name, note FROM items", a);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->columns().size(), 2u);
    EXPECT_EQ(count(), 1);

    // The same URL written differently is another connection.
    ASSERT_TRUE(describe_blocking("SELECT 1", b).has_value());
    EXPECT_EQ(count(), 2);
}

TEST(DescribeCache, FailedConnectLeavesNoEntry) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    // Not the counted user: the server lists a login under its user name while it checks the password,
    // which the other test would count when the two run side by side.
    std::string url = fmt::format("mysql://vorn_native:wrong@{}:{}/vorn_test", server.host, server.port);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto out = describe_blocking("SELECT 1", url);
        ASSERT_FALSE(out.has_value());
        ASSERT_NE(out.error().as_display(), nullptr);
        EXPECT_EQ(out.error().as_display()->text.substr(0, 44),
                  "error returned from database: 1045 (28000): ");
    }
    auto unparsable = describe_blocking("SELECT 1", "mysql://[oops");
    ASSERT_FALSE(unparsable.has_value());
    ASSERT_NE(unparsable.error().as_display(), nullptr);
    EXPECT_EQ(unparsable.error().as_display()->text.substr(0, 26), "error with configuration: ");
}

// A server that cannot be reached is named after the error: its host and
// port, or its socket path.
TEST(DescribeCache, AFailedConnectNamesTheServer) {
    // A port that was free a moment ago: bind, read it, close.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const unsigned port = ntohs(address.sin_port);
    ::close(probe);

    const std::pair<std::string, std::string> cases[] = {
        {fmt::format("mysql://u:secret@127.0.0.1:{}/db", port),
         fmt::format("error communicating with database: Connection refused (os error 111) (connecting to "
                     "127.0.0.1:{})",
                     port)},
        {"mysql://u@localhost/db?socket=/nonexistent/vorn.sock",
         "error communicating with database: No such file or directory (os error 2) (connecting to the socket "
         "/nonexistent/vorn.sock)"},
    };
    for (const auto& [url, message] : cases) {
        auto out = describe_blocking("SELECT 1", url);
        ASSERT_FALSE(out.has_value()) << url;
        ASSERT_NE(out.error().as_display(), nullptr);
        EXPECT_EQ(out.error().as_display()->text, message);
    }
}

TEST(DescribeCacheDeathTest, ProcessExitsCleanlyWithOpenConnections) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    // A fresh process whose first runtime use is a describe, as in the
    // compiler: the cached connections must be torn down before the runtime.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string url =
        fmt::format("mysql://vorn_native:native-pass@{}:{}/vorn_test", server.host, server.port);
    EXPECT_EXIT(
        {
            bool ok = describe_blocking("SELECT 1", url).has_value();
            std::exit(ok ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn::macros::database
