// The describe cache against the real MariaDB test server: one connection per
// URL text for the whole process, counted on the server.

#include <fmt/format.h>
#include <gtest/gtest.h>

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
    std::string url = fmt::format("mysql://vorn_count:wrong@{}:{}/vorn_test", server.host, server.port);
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
