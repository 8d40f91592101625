// Arbitrary attribute arguments for `#[vorn::test]` on a function with a
// database parameter: every input must expand or fail with an error, never
// crash. The manifest directory is empty, so migrations come only from what
// the input names.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "vorn-macros-core/src/bridge/stack.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/test_attr.hpp"

namespace {

const vorn::macros::syntax::ItemFn& database_test() {
    static const auto item = [] {
        auto tokens = vorn::macros::syntax::lex("async fn t(db: u32) {}", vorn::macros::syntax::Span{2});
        auto parsed = vorn::macros::syntax::parse_all<vorn::macros::syntax::ItemFn>(*tokens);
        if (!parsed) std::abort();
        return std::move(parsed).value();
    }();
    return item;
}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        auto dir = std::filesystem::temp_directory_path() / "vorn-fuzz-test-attr";
        std::filesystem::create_directories(dir);
        ::setenv("CARGO_MANIFEST_DIR", dir.c_str(), 1);
        return true;
    }();
    (void)ready;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tokens = vorn::macros::syntax::lex(text, vorn::macros::syntax::Span{3});
    if (!tokens) return 0;
    auto result = vorn::macros::test_attr::expand(std::move(tokens).value(), database_test());
    (void)result;
    return 0;
}

}  // namespace

// The compiler runs an expansion on a stack of its own (bridge/stack.hpp),
// deep enough for the parsers' 256 levels of nesting even under the
// sanitizers; so does the fuzzer, except for inputs too short to nest deeply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 128) return fuzz_one(data, size);
    return vorn::macros::bridge::on_own_stack([&] { return fuzz_one(data, size); }).value_or(0);
}
