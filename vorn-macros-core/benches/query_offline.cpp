// Time the query handler takes for one offline expansion: crate settings
// already known, the query data file already in the process cache, so what
// is measured is the work every further query macro of a crate repeats
// (hashing, file lookup, typing the description, generating the code).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "vorn-macros-core/src/query/data.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/query/mod.hpp"
#include "vorn-macros-core/src/query/store.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn::macros;
namespace mysql = vorn::mysql;

// Spliced between double quotes into the macro input below, so it must hold no quote or backslash.
// Its two placeholders match the two arguments given there.
constexpr std::string_view kSql = "SELECT id, name, email, created FROM users WHERE id = ? AND status = ?";

// Builds the description by hand, so no database server is needed. The lists go by position and
// must stay in step with `kSql`: four columns with zero-based ordinals, two parameters for the two
// placeholders, and four entries in the last list, one for each column.
mysql::MySqlDescribe describe() {
    using mysql::ColumnFlags;
    using mysql::ColumnType;
    auto col = [](std::size_t i, const char* name, ColumnType t, std::uint16_t f) {
        return mysql::MySqlColumn{i, vorn::core::ext::UStr::make(name),
                                  mysql::MySqlTypeInfo::from_column(t, ColumnFlags{f}, 255), std::nullopt};
    };
    return mysql::MySqlDescribe(
        {col(0, "id", ColumnType::LongLong, 0x1003), col(1, "name", ColumnType::VarString, 0),
         col(2, "email!", ColumnType::VarString, 0), col(3, "created", ColumnType::Long, 1)},
        std::vector<mysql::MySqlTypeInfo>{mysql::MySqlTypeInfo::binary(ColumnType::LongLong),
                                          mysql::MySqlTypeInfo::text()},
        {false, true, true, false});
}

// Makes a temporary crate directory holding the data file for `kSql`, and points the environment
// at it. The variables belong to the whole process and are overwritten on each call, so the latest
// crate is the one in force. The caller removes the directory.
fs::path prepare_crate() {
    // `mkdtemp` writes the final name over the X's, so it needs a writable string of our own.
    std::string pattern = (fs::temp_directory_path() / "vorn-bench-XXXXXX").native();
    fs::path crate = ::mkdtemp(pattern.data());
    fs::create_directories(crate / ".vorn");
    auto data = query::QueryData::from_describe(std::string(kSql), describe());
    (void)query::save_data_file(data, crate / ".vorn");
    ::setenv("CARGO_MANIFEST_DIR", crate.c_str(), 1);
    ::setenv("VORN_OFFLINE", "true", 1);
    return crate;
}

void BM_OfflineExpansion(benchmark::State& state) {
    // The crate and the tokens are made before the loop, which keeps writing the data file and
    // lexing out of the measured time.
    fs::path crate = prepare_crate();
    auto tokens =
        syntax::lex(fmt::format("source = \"{}\", args = [user_id, status]", kSql), syntax::Span{2});
    if (!tokens) {
        state.SkipWithError("lexer unavailable");
        return;
    }
    for (auto _ : state) {
        // Parsed anew in each iteration because `expand_input` takes the input by move; the
        // parsing is therefore part of the figure, and `BM_ParseInput` shows its share.
        auto input = syntax::parse_all<query::QueryMacroInput>(*tokens);
        if (!input) {
            state.SkipWithError("parser unavailable");
            // Leaves the loop with `break`, not `return`, so that the directory is still removed
            // below.
            break;
        }
        auto out = query::expand_input(std::move(input).value());
        if (!out) {
            state.SkipWithError("expansion failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    // With an error code, a removal that fails does not throw out of the benchmark.
    std::error_code ec;
    fs::remove_all(crate, ec);
}
BENCHMARK(BM_OfflineExpansion)->Unit(benchmark::kMicrosecond);

// The parts of one expansion, to see where the time goes.
void BM_ParseInput(benchmark::State& state) {
    // Lexed once, so the loop times the parser alone.
    auto tokens =
        syntax::lex(fmt::format("source = \"{}\", args = [user_id, status]", kSql), syntax::Span{2});
    for (auto _ : state) {
        auto input = syntax::parse_all<query::QueryMacroInput>(*tokens);
        benchmark::DoNotOptimize(input);
    }
}
BENCHMARK(BM_ParseInput)->Unit(benchmark::kMicrosecond);

// Hashes the same constant text each time; `DoNotOptimize` keeps the unused result from being
// optimised away.
void BM_HashString(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(query::hash_string(kSql));
}
BENCHMARK(BM_HashString)->Unit(benchmark::kMicrosecond);

void BM_ReadCachedData(benchmark::State& state) {
    fs::path crate = prepare_crate();
    // The file name is derived from the query text, so this finds the file `prepare_crate` saved
    // only because both use `kSql`.
    const fs::path file = crate / ".vorn" / query::data_file_name(kSql);
    for (auto _ : state) {
        auto dyn = query::load_data_file(file, kSql);
        // Turning the loaded data into its typed form is timed together with the load.
        auto data = query::QueryData::from_dyn_data(std::move(dyn).value());
        benchmark::DoNotOptimize(data);
    }
    std::error_code ec;
    fs::remove_all(crate, ec);
}
BENCHMARK(BM_ReadCachedData)->Unit(benchmark::kMicrosecond);

void BM_GenerateCode(benchmark::State& state) {
    auto tokens =
        syntax::lex(fmt::format("source = \"{}\", args = [user_id, status]", kSql), syntax::Span{2});
    auto input = syntax::parse_all<query::QueryMacroInput>(*tokens);
    // The description is built in memory and reused by every iteration, so this benchmark needs no
    // crate directory and its loop leaves out parsing the input and loading the data file.
    auto data = query::QueryData::from_describe(std::string(kSql), describe());
    ::unsetenv("VORN_OFFLINE_DIR");
    for (auto _ : state) {
        // The generator consumes its input, so each iteration works on a copy; the cost of copying
        // is included in the time.
        query::QueryMacroInput copy = *input;
        auto out = query::expand_with_data(std::move(copy), data, true);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_GenerateCode)->Unit(benchmark::kMicrosecond);

}  // namespace
