// Logging in and describing statements against the real MariaDB test servers.

#include <gtest/gtest.h>

#include "connection/establish.hpp"
#include "connection/executor.hpp"
#include "net/support.hpp"

namespace vorn::mysql::connection {
namespace {

using test::MariaDb;

LoginOptions login(const MariaDb& server, std::string user, std::optional<std::string> password) {
    LoginOptions options;
    options.host = server.host;
    options.port = server.port;
    options.username = std::move(user);
    options.password = std::move(password);
    options.database = "vorn_test";
    return options;
}

asio::awaitable<Result<MySqlConnection, core::Error>> open(LoginOptions options) {
    auto stream = co_await establish(options);
    if (!stream) co_return fail(std::move(stream).error());
    co_return MySqlConnection(std::move(*stream), 100, core::LogSettings{});
}

TEST(MariaDbConnect, NativePasswordLoginOverPreferredTlsDescribesSelect) {
    VORN_REQUIRE_MARIADB(server, tls_server);
    auto outcome = test::run([&]() -> asio::awaitable<Result<MySqlDescribe, core::Error>> {
        auto connection = co_await open(login(server, "vorn_native", "native-pass"));
        if (!connection) co_return fail(std::move(connection).error());
        EXPECT_TRUE(connection->stream.is_tls);
        co_return co_await connection->describe("SELECT id, name, note, price + 1 AS p FROM items WHERE id = ?");
    }());
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->has_value()) << outcome->error().display();
    const MySqlDescribe& d = outcome->value();
    ASSERT_EQ(d.columns().size(), 4u);
    EXPECT_EQ(d.columns()[0].get_name(), "id");
    EXPECT_EQ(d.columns()[3].get_name(), "p");
    EXPECT_EQ(d.nullable_list(), (std::vector<std::optional<bool>>{false, false, true, true}));
    EXPECT_EQ(d.parameter_count(), 1u);
}

}  // namespace
}  // namespace vorn::mysql::connection
