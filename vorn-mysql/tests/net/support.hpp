#pragma once
// Helpers shared by the connection tests: the test servers started by
// scripts/mariadb.sh (found through its environment variables), and running a
// coroutine to completion with a deadline so that no test can hang.

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "vorn-core/src/rt.hpp"

namespace vorn::test {

struct MariaDb {
    std::string host;
    std::uint16_t port = 0;
    std::string socket;
    std::string certs;  // directory with ca.pem, client-cert.pem, client-key.pem, other-ca.pem
};

inline std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The TLS-enabled server, or nothing when the test scripts did not start one.
inline std::optional<MariaDb> tls_server() {
    auto port = env("VORN_TEST_MARIADB_PORT");
    if (!port) return std::nullopt;
    return MariaDb{env("VORN_TEST_MARIADB_HOST").value_or("127.0.0.1"),
                   static_cast<std::uint16_t>(std::stoi(*port)), env("VORN_TEST_MARIADB_SOCKET").value_or(""),
                   env("VORN_TEST_CERTS").value_or("")};
}

// The server without TLS.
inline std::optional<MariaDb> plain_server() {
    auto port = env("VORN_TEST_MARIADB_PLAIN_PORT");
    if (!port) return std::nullopt;
    return MariaDb{env("VORN_TEST_MARIADB_HOST").value_or("127.0.0.1"),
                   static_cast<std::uint16_t>(std::stoi(*port)),
                   env("VORN_TEST_MARIADB_PLAIN_SOCKET").value_or(""), env("VORN_TEST_CERTS").value_or("")};
}

#define VORN_REQUIRE_MARIADB(var, which)                                           \
    auto var##_found = ::vorn::test::which();                                      \
    if (!var##_found)                                                              \
        GTEST_SKIP() << "no test MariaDB server (run through scripts/test.sh, or " \
                        "eval \"$(scripts/mariadb.sh start)\")";                   \
    const ::vorn::test::MariaDb& var = *var##_found

// How a test drives its connections: on the process runtime (sockets wait on
// its reactor, as at run time) or blocking the test's thread (sockets wait in
// poll(2), as the query macros do). Tests of waits and their limits run on
// both, as value-parameterized tests named ".../Runtime" and ".../Blocking".
enum class Drive { Runtime, Blocking };

inline auto both_drives() {
    return testing::Values(Drive::Runtime, Drive::Blocking);
}

inline std::string drive_name(const testing::TestParamInfo<Drive>& info) {
    return info.param == Drive::Runtime ? "Runtime" : "Blocking";
}

// Runs `task` to completion as `drive` says; nothing when it did not finish
// in time (the test is marked failed). Blocking, a wait in progress is not cut
// off by the time limit: only the waits' own limits end it.
template <class T>
std::optional<T> run(asio::awaitable<T> task, std::chrono::seconds timeout = std::chrono::seconds(20),
                     Drive drive = Drive::Runtime) {
    using namespace asio::experimental::awaitable_operators;
    auto race = [](asio::awaitable<T> task,
                   std::chrono::seconds timeout) -> asio::awaitable<std::optional<T>> {
        asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
        auto winner = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
        if (winner.index() == 0) co_return std::optional<T>(std::move(std::get<0>(winner)));
        co_return std::nullopt;
    };
    auto out = drive == Drive::Runtime ? core::block_on(race(std::move(task), timeout))
                                       : core::run_blocking(race(std::move(task), timeout));
    if (!out) ADD_FAILURE() << "timed out after " << timeout.count() << " s";
    return out;
}

}  // namespace vorn::test
