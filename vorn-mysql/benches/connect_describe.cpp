// What a crate's build pays the server for its query macros: opening a ready
// connection (TCP, handshake, login, the session setup statement) and
// describing statements on it (prepare, read the definitions, close).
//
// The servers come from the environment (benches/connect_describe.sh sets it):
//   VORN_BENCH_URL        the database URL (mysql://user:pass@127.0.0.1:port/db)
//   VORN_BENCH_SOCKET_URL the same server through its Unix socket, for
//                         BM_ConnectSocket
//   VORN_BENCH_TLS_URL    a URL with TLS and certificate verification, for
//                         BM_ConnectTls
//   VORN_BENCH_TABLE      the table the described statements read (default items)
// A benchmark whose URL is not set is skipped. Everything runs as the query
// macros run it: `run_blocking` on the calling thread, whose connections wait
// by blocking.
//
// The counts are fixed so that a run does a bounded amount of work:
// BM_Connect, BM_ConnectSocket and BM_ConnectTls open and drop `kConnects`
// connections each (VORN_BENCH_CONNECTS overrides it: 1 with a filter on one
// benchmark measures the first connect of a process), BM_Describe1000
// describes the same 1,000 distinct statements on one connection per
// iteration, `kDescribeRounds` times (VORN_BENCH_ROUNDS overrides it).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "vorn-core/src/rt.hpp"
#include "vorn-mysql/src/options/connect.hpp"

namespace {

using vorn::mysql::MySqlConnection;

constexpr int kConnects = 200;
constexpr int kStatements = 1000;
constexpr int kDescribeRounds = 5;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Statement `i` of the set: distinct text, the same shape (three columns, two
// parameters), so every describe does the same work on the server.
std::vector<std::string> statements() {
    std::string table = env("VORN_BENCH_TABLE").value_or("items");
    std::vector<std::string> out;
    out.reserve(kStatements);
    for (int i = 0; i < kStatements; ++i) {
        out.push_back(fmt::format(
            "SELECT id AS id_{0}, name, note FROM {1} WHERE id > ? AND name <> ? LIMIT {0}", i + 1, table));
    }
    return out;
}

// The count in environment variable `name`, or `fallback`.
int count(const char* name, int fallback) {
    auto value = env(name);
    int n = value ? std::atoi(value->c_str()) : 0;
    return n > 0 ? n : fallback;
}

vorn::Result<MySqlConnection, vorn::core::Error> open(const std::string& url) {
    return vorn::core::run_blocking(vorn::mysql::connect_url(url));
}

// The URL is parsed once, as a pool or the describe cache does (the C
// connector is handed its parameters ready); each iteration connects.
void connect_loop(benchmark::State& state, const char* url_variable) {
    auto url = env(url_variable);
    if (!url) {
        state.SkipWithError(fmt::format("{} is not set", url_variable).c_str());
        return;
    }
    auto options = vorn::mysql::MySqlConnectOptions::from_str(*url);
    if (!options) {
        state.SkipWithError(options.error().display().c_str());
        return;
    }
    for (auto _ : state) {
        auto connection = vorn::core::run_blocking(vorn::mysql::connect(*options));
        if (!connection) {
            state.SkipWithError(connection.error().display().c_str());
            break;
        }
        benchmark::DoNotOptimize(connection);
    }
}
void BM_Connect(benchmark::State& state) {
    connect_loop(state, "VORN_BENCH_URL");
}
BENCHMARK(BM_Connect)->Iterations(count("VORN_BENCH_CONNECTS", kConnects))->Unit(benchmark::kMicrosecond);

// The same through the server's Unix socket.
void BM_ConnectSocket(benchmark::State& state) {
    connect_loop(state, "VORN_BENCH_SOCKET_URL");
}
BENCHMARK(BM_ConnectSocket)
    ->Iterations(count("VORN_BENCH_CONNECTS", kConnects))
    ->Unit(benchmark::kMicrosecond);

// The same with the TLS upgrade and the server's certificate verified.
void BM_ConnectTls(benchmark::State& state) {
    connect_loop(state, "VORN_BENCH_TLS_URL");
}
BENCHMARK(BM_ConnectTls)->Iterations(count("VORN_BENCH_CONNECTS", kConnects))->Unit(benchmark::kMicrosecond);

void BM_Describe1000(benchmark::State& state) {
    auto url = env("VORN_BENCH_URL");
    if (!url) {
        state.SkipWithError("VORN_BENCH_URL is not set");
        return;
    }
    auto connection = open(*url);
    if (!connection) {
        state.SkipWithError(connection.error().display().c_str());
        return;
    }
    const std::vector<std::string> sql = statements();
    for (auto _ : state) {
        for (const auto& text : sql) {
            // One blocking call per statement, as the query macro makes it.
            auto described = vorn::core::run_blocking(connection->describe(text));
            if (!described) {
                state.SkipWithError(described.error().display().c_str());
                return;
            }
            if (described->columns().size() != 3) {
                state.SkipWithError("unexpected column count");
                return;
            }
            benchmark::DoNotOptimize(described);
        }
    }
    state.SetItemsProcessed(state.iterations() * kStatements);
}
BENCHMARK(BM_Describe1000)
    ->Iterations(count("VORN_BENCH_ROUNDS", kDescribeRounds))
    ->Unit(benchmark::kMillisecond);

}  // namespace
