// Prints what the query macro expands to, for many invocations, from saved
// query data: the same entry point the compiler calls, without the compiler.
// benches/offline_macros.sh uses it to paste every expansion into a crate as
// plain code, and to time the handler over a crate's worth of macros.
//
//   expand_offline INPUTS
//
// INPUTS holds one `expand_query!` input per line (what the `query!` family
// passes on, e.g. `source = "SELECT 1", args = []`). The crate is the one
// named by CARGO_MANIFEST_DIR, with VORN_OFFLINE=true, as in an offline
// build. Each expansion is printed on one line of standard output, in input
// order; the time of all expansions goes to standard error. A failed
// expansion prints its error and the program exits with status 1.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "vorn-macros-core/src/entry.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace {

using namespace vorn::macros;

int run(const char* inputs_path) {
    std::ifstream file(inputs_path);
    if (!file) {
        fmt::print(stderr, "cannot open {}\n", inputs_path);
        return 1;
    }
    std::vector<syntax::TokenStream> inputs;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        auto tokens = syntax::lex(line, syntax::Span{2});
        if (!tokens) {
            fmt::print(stderr, "line {}: does not lex\n", inputs.size() + 1);
            return 1;
        }
        inputs.push_back(std::move(*tokens));
    }

    std::vector<std::string> expansions;
    expansions.reserve(inputs.size());
    auto start = std::chrono::steady_clock::now();
    // As the compiler's entry point expands (bridge/abi.cpp); the printer
    // reads template text runs as their tokens.
    syntax::TextRunScope text_runs;
    for (const auto& input : inputs) {
        bridge::Output out = entry::expand_query(input);
        if (const auto* stop = std::get_if<bridge::Stop>(&out)) {
            fmt::print(stderr, "expansion {} stopped: {}\n", expansions.size() + 1, stop->message);
            return 1;
        }
        expansions.push_back(syntax::to_string(std::get<syntax::TokenStream>(out)));
    }
    std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;

    for (const auto& text : expansions) {
        // Errors come back as tokens too; they must not pass for code.
        if (text.find("compile_error") != std::string::npos) {
            fmt::print(stderr, "an expansion failed: {}\n", text);
            return 1;
        }
        fmt::print("{}\n", text);
    }
    fmt::print(stderr, "expanded {} queries in {:.0f} us ({:.1f} us per query)\n", expansions.size(),
               elapsed.count(), expansions.empty() ? 0.0 : elapsed.count() / expansions.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fmt::print(stderr, "usage: {} INPUTS\n", argv[0]);
        return 2;
    }
    return run(argv[1]);
}
