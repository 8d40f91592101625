// Connection costs against the test MariaDB server (scripts/mariadb.sh):
// opening a ready connection (login and setup statement), with and without
// TLS, and describing a statement on an open connection, which is what every
// query macro after the first pays. Skipped without the server's environment.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-core/src/rt.hpp"

namespace {

std::string url(const char* query) {
    const char* port = std::getenv("VORN_TEST_MARIADB_PORT");
    if (port == nullptr) return {};
    return fmt::format("mysql://vorn_native:native-pass@127.0.0.1:{}/vorn_test?{}", port, query);
}

void connect(benchmark::State& state, const char* query) {
    std::string text = url(query);
    if (text.empty()) return state.SkipWithError("no test MariaDB server (VORN_TEST_MARIADB_PORT unset)");
    for (auto _ : state) {
        auto connection = vorn::core::block_on(vorn::mysql::connect_url(text));
        if (!connection) return state.SkipWithError(connection.error().display().c_str());
    }
}

void BM_ConnectPlain(benchmark::State& state) {
    connect(state, "ssl-mode=disabled");
}
void BM_ConnectTls(benchmark::State& state) {
    connect(state, "ssl-mode=required");
}

void BM_DescribeOnOpenConnection(benchmark::State& state) {
    std::string text = url("ssl-mode=required");
    if (text.empty()) return state.SkipWithError("no test MariaDB server (VORN_TEST_MARIADB_PORT unset)");
    auto connection = vorn::core::block_on(vorn::mysql::connect_url(text));
    if (!connection) return state.SkipWithError(connection.error().display().c_str());
    for (auto _ : state) {
        auto described = vorn::core::block_on(
            connection->describe("SELECT id, name, note, price FROM items WHERE id = ?"));
        if (!described) return state.SkipWithError(described.error().display().c_str());
        benchmark::DoNotOptimize(described->columns().size());
    }
}

BENCHMARK(BM_ConnectPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectTls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescribeOnOpenConnection)->Unit(benchmark::kMicrosecond);

}  // namespace
