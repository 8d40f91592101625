// Feeds arbitrary bytes to the query macro input parser, two ways: as source
// text lexed into tokens, and as a bridge input buffer decoded into tokens;
// and to the decoder of bridge output buffers.
// Neither may crash, hang or read out of bounds; every failure must be an
// error value. The lexed tokens, all at the call site, also go through the
// output side of the bridge, which sends them as text: they must come back
// the same; and so must the text quoted as a template with text runs.

#include <stdlib.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vorn-core/src/io/utf8.hpp"
#include "vorn-macros-core/src/bridge/codec.hpp"
#include "vorn-macros-core/src/bridge/stack.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Without a manifest directory `source_file` stops at path resolution, so
    // the fuzzer never reads files.
    ::unsetenv("CARGO_MANIFEST_DIR");
    return 0;
}

namespace {

using vorn::macros::syntax::TokenStream;

// Gives every third tree, depth first, the span 2 (a group all three of its
// spans, as the bridge sends groups back with one).
void mark_every_third(TokenStream& stream, std::uint32_t& next) {
    for (auto& tree : stream.trees) {
        const bool mark = next++ % 3 == 2;
        if (auto* g = tree.group()) {
            if (mark) g->span = g->open = g->close = vorn::macros::syntax::Span{2};
            mark_every_third(g->stream, next);
        } else if (mark) {
            std::visit([](auto& t) { t.span = vorn::macros::syntax::Span{2}; },
                       static_cast<vorn::macros::syntax::TokenTree::variant&>(tree));
        }
    }
}

void collect_spans(const TokenStream& stream, std::vector<std::uint32_t>& out) {
    for (const auto& tree : stream.trees) {
        out.push_back(tree.span().id);
        if (auto* g = tree.group()) collect_spans(g->stream, out);
    }
}

// The text as a quote template, built with and without text runs: the
// compiler is handed the same tokens, spacing and spans either way.
bool same_as_text_runs(std::string_view text) {
    using namespace vorn::macros;
    const TokenStream trees = syntax::quote(syntax::Span::call_site(), text);
    TokenStream runs;
    {
        syntax::TextRunScope scope;
        runs = syntax::quote(syntax::Span::call_site(), text);
    }
    auto from_trees = bridge::decode_output(bridge::encode_output(bridge::Output{trees}));
    auto from_runs = bridge::decode_output(bridge::encode_output(bridge::Output{runs}));
    if (!from_trees || !from_runs) return false;
    const auto& a = std::get<TokenStream>(*from_trees);
    const auto& b = std::get<TokenStream>(*from_runs);
    std::vector<std::uint32_t> spans_a, spans_b;
    collect_spans(a, spans_a);
    collect_spans(b, spans_b);
    return syntax::same_tokens(a, b) && spans_a == spans_b;
}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::macros;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto lexed = syntax::lex(text, syntax::Span::call_site())) {
        (void)syntax::parse_all<query::QueryMacroInput>(*lexed);
        // Source text from the compiler is always UTF-8; the lexer tolerates
        // other bytes inside comments, whose doc strings then cannot travel
        // as text, so only UTF-8 input must come back token for token.
        if (vorn::core::io::check_utf8(text)) {
            auto back = bridge::decode_output(bridge::encode_output(bridge::Output{*lexed}));
            if (!back || !syntax::same_tokens(std::get<syntax::TokenStream>(*back), *lexed)) abort();
            if (!same_as_text_runs(text)) abort();
            // Again with every third tree at a span of its own, so that runs
            // break inside groups: the tokens and their spans come back.
            std::uint32_t next = 0;
            mark_every_third(*lexed, next);
            back = bridge::decode_output(bridge::encode_output(bridge::Output{*lexed}));
            if (!back || !syntax::same_tokens(std::get<syntax::TokenStream>(*back), *lexed)) abort();
            std::vector<std::uint32_t> want, got;
            collect_spans(*lexed, want);
            collect_spans(std::get<syntax::TokenStream>(*back), got);
            if (want != got) abort();
        }
    }

    // The same bytes as an output buffer (tokens, a stop, or tokens with the
    // directories they depend on).
    (void)bridge::decode_output(std::span<const std::uint8_t>(data, size));

    if (auto input = bridge::decode_input(std::span<const std::uint8_t>(data, size))) {
        for (const auto& stream : input->streams) (void)syntax::parse_all<query::QueryMacroInput>(stream);
        // What goes back must decode too.
        if (!input->streams.empty()) {
            auto bytes = bridge::encode_output(bridge::Output{input->streams.front()});
            if (!bridge::decode_output(bytes)) abort();
        }
    }
    return 0;
}

}  // namespace

// Long inputs run on the expansion's own stack, as the C entry point runs
// everything, so that inputs at the nesting limits are in reach. Each level
// of nesting takes at least one byte, so short inputs fit the fuzzer's own
// stack even under the sanitizers, and skip the cost of a thread.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 128) return fuzz_one(data, size);
    return vorn::macros::bridge::on_own_stack([&] { return fuzz_one(data, size); }).value_or(0);
}
