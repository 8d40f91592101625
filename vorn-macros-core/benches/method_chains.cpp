// Parsing and printing cost against the length of one argument: a chain of N
// method calls (`x.m().m()…`), the shape whose cost once grew with N². Each
// size is one benchmark; peak memory is measured per process, one size each:
//   vorn-macros-core-bench-method_chains --benchmark_filter='/4000$'
#include <benchmark/benchmark.h>

#include <string>

#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"

namespace {

using namespace vorn::macros;

std::string chain_input(std::int64_t calls) {
    std::string text = "source = \"SELECT ?\", args = [x";
    for (std::int64_t i = 0; i < calls; ++i) text += ".m()";
    return text + "]";
}

// Lex, parse the macro input, print the argument back: what an expansion
// does with user tokens.
void BM_MethodChain(benchmark::State& state) {
    const std::string text = chain_input(state.range(0));
    for (auto _ : state) {
        auto tokens = syntax::lex(text, syntax::Span{2});
        auto input = syntax::parse_all<query::QueryMacroInput>(*tokens);
        if (!input) {
            state.SkipWithError("the chain does not parse");
            return;
        }
        syntax::TokenStream printed;
        for (const auto& arg : input->arg_exprs) syntax::to_tokens(arg, printed);
        benchmark::DoNotOptimize(syntax::to_string(printed));
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_MethodChain)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
