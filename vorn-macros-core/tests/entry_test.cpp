/*
 * Tests the outermost layer of the macro library, where token streams or encoded buffers go in and
 * one output value comes out. That output is a variant: plain tokens, a stop message, or tokens
 * paired with the directories to watch. The first tests turn errors into tokens and pin the span
 * ids, the next sends byte buffers through `expand_encoded`, and the last two call the entry
 * functions directly on lexed text. Expected dumps write a token's span id after `@`, with 0 for
 * the call site and three ids after a group's opening delimiter.
 */
#include "vorn-macros-core/src/entry.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "vorn-macros-core/src/bridge/codec.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/tests/bridge/token_text.hpp"
#include "vorn-macros-core/tests/spanned_tokens.hpp"

namespace vorn::macros::entry {
namespace {

using syntax::Span;
using syntax::SyntaxError;
using syntax::TokenStream;
using testing::dump;

// Handles the stop and plain-token alternatives. For an output that carries watched directories,
// `std::get` throws `std::bad_variant_access`, and gtest reports that as a failure.
std::string dump_output(const bridge::Output& output) {
    if (auto* stop = std::get_if<bridge::Stop>(&output)) return "stop: " + stop->message;
    return dump(std::get<TokenStream>(output));
}

// The first message runs from span 5 to span 9, so the path and the `!` take 5 while the braces
// and the literal take 9. The second has a single span, so 7 is used at both ends. Combined
// messages become separate `compile_error!` calls, one after the other.
TEST(ErrorTokens, SyntaxErrorPutsPathAtStartAndMessageAtEndOncePerMessage) {
    SyntaxError error("expected `,`", Span{5}, Span{9});
    error.combine(SyntaxError("second", Span{7}));
    EXPECT_EQ(dump(syntax_error_tokens(error)),
              ":~@5 :@5 core@5 :~@5 :@5 compile_error@5 !@5 {@9/9/9 str<expected `,`>@9 } "
              ":~@7 :@7 core@7 :~@7 :@7 compile_error@7 !@7 {@7/7/7 str<second>@7 }");
}

// A display error carries no span, so the whole call sits at span 0. It also differs from a syntax
// error in shape: the path starts with `std` and the delimiter is a parenthesis. The dump shows
// the literal's unescaped text, which is why the quotes and the backslash appear bare.
TEST(ErrorTokens, DisplayErrorIsStdCompileErrorAtTheCallSite) {
    EXPECT_EQ(dump(display_error_tokens("a \"quoted\" \\ text")),
              ":~@0 :@0 std@0 :~@0 :@0 compile_error@0 !@0 (@0/0/0 str<a \"quoted\" \\ text>@0 )");
}

TEST(ErrorTokens, ReportRendersEachKindOfMacroError) {
    EXPECT_EQ(dump_output(report(SyntaxError("bad", Span{3}))),
              ":~@3 :@3 core@3 :~@3 :@3 compile_error@3 !@3 {@3/3/3 str<bad>@3 }");
    EXPECT_EQ(dump_output(report(MacroError::display("no database"))),
              ":~@0 :@0 std@0 :~@0 :@0 compile_error@0 !@0 (@0/0/0 str<no database>@0 )");
    EXPECT_EQ(dump_output(report(MacroError::stop("runtime failed to start"))),
              "stop: runtime failed to start");
}

TEST(ExpandEncoded, BadBuffersAndKindsBecomeInternalErrorsAtTheCallSite) {
    struct Case {
        const char* name;
        std::uint32_t kind;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    // The garbage row's text ends at the colon because the check is a substring search, which
    // leaves the decoder's own reason open. The middle rows pair a kind with a stream count that
    // it does not accept, and the last passes 0x40 as the feature bits of an otherwise well-formed
    // buffer.
    const Case cases[] = {
        {"garbage", 0, {0xde, 0xad}, "internal error in vorn-macros: malformed input buffer: "},
        {"unknown kind", 7, bridge::encode_input({TokenStream{}}),
         "internal error in vorn-macros: macro kind 7 with 1 input streams"},
        {"attribute with one stream", 6, bridge::encode_input({TokenStream{}}),
         "internal error in vorn-macros: macro kind 6 with 1 input streams"},
        {"derive with two streams", 1, bridge::encode_input({TokenStream{}, TokenStream{}}),
         "internal error in vorn-macros: macro kind 1 with 2 input streams"},
        {"feature bit of no feature", 0, bridge::encode_input({TokenStream{}}, 0x40),
         "internal error in vorn-macros: unknown feature bits 0x40"},
    };
    for (const auto& c : cases) {
        auto out = expand_encoded(c.kind, c.bytes);
        ASSERT_TRUE(std::holds_alternative<TokenStream>(out)) << c.name;
        auto text = dump(std::get<TokenStream>(out));
        // `rfind` with position 0 can match nowhere but at the start, so this is a prefix test. It
        // pins both the `std` form of the error and its place at the call site.
        EXPECT_EQ(text.rfind(":~@0 :@0 std@0", 0), 0u) << c.name << ": " << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
    }
}

// Puts span 9 on the lexed text. Text that does not lex records a failure and yields an empty
// stream, so the calling test carries on.
TokenStream lex(std::string_view text) {
    auto tokens = syntax::lex(text, Span{9});
    EXPECT_TRUE(tokens) << text;
    return tokens ? std::move(tokens).value() : TokenStream{};
}

// Malformed input stops at the parser: the output is its error alone, so no
// handler ran and nothing partial is emitted.
TEST(EntryPoints, MalformedInputYieldsOnlyTheParserError) {
    // Calls are wrapped in functions so that they run inside the loop, under the row's name. A
    // null `message` means the wording is left open and the shape of the output alone is checked.
    struct Case {
        const char* name;
        std::function<bridge::Output()> run;
        const char* message;
    };
    const Case cases[] = {
        {"migrate!()", [] { return migrate(lex("")); }, "unexpected end of input, expected string literal"},
        {"migrate!(1)", [] { return migrate(lex("1")); }, "expected string literal"},
        {"migrate!(\"a\" \"b\")", [] { return migrate(lex("\"a\" \"b\"")); }, "unexpected token"},
        {"#[test] on a struct", [] { return test(lex("migrations = false"), lex("struct S;")); }, nullptr},
        {"derive on a function", [] { return derive_from_row(lex("fn f() {}")); }, nullptr},
        {"derive on a broken struct", [] { return derive_type(lex("struct S { a: }")); }, nullptr},
    };
    for (const auto& c : cases) {
        auto out = c.run();
        ASSERT_TRUE(std::holds_alternative<TokenStream>(out)) << c.name;
        const auto& tokens = std::get<TokenStream>(out);
        // Eight trees are exactly one error: `:`, `:`, `core`, `:`, `:`, `compile_error`, `!` and
        // the brace group at index 7. A second message or any handler output would raise the
        // count.
        ASSERT_EQ(tokens.size(), 8u) << c.name << ": " << syntax::to_string(tokens);
        EXPECT_EQ(syntax::to_string(tokens).rfind(":: core :: compile_error !", 0), 0u)
            << syntax::to_string(tokens);
        const auto& message = tokens.trees[7].group()->stream.trees[0].literal()->text;
        if (c.message) EXPECT_EQ(message, c.message) << c.name;
        EXPECT_EQ(message.find("not available yet"), std::string::npos) << c.name << ": " << message;
    }
}

// `migrate!` and `#[vorn::test]` hand back the migrations directory they read
// (canonical), so that the compiler can watch it for new files; a directory
// that is not there, or an expansion that reads none, adds nothing.
TEST(WatchedDirectories, MigrationDirectoriesTravelBesideTheTokens) {
    testing::ManifestDir crate;
    crate.write("migrations/1_init.sql", "SELECT 1;");
    crate.write("db/1_init.sql", "SELECT 1;");
    // Expected paths are made canonical because the handlers report them that way: `./db/.` below
    // must come back as the plain path of `db`, and the temporary directory may itself lie behind
    // a symbolic link.
    const std::string migrations = std::filesystem::canonical(crate.path() / "migrations").native();
    const std::string db = std::filesystem::canonical(crate.path() / "db").native();
    auto dirs_of = [](const bridge::Output& out) {
        if (auto* watched = std::get_if<bridge::Watched>(&out)) return watched->dirs;
        EXPECT_TRUE(std::holds_alternative<TokenStream>(out));
        return std::vector<std::string>{};
    };
    const std::string item = "async fn t(conn: u32) {}";
    EXPECT_EQ(dirs_of(migrate(lex("\"./migrations\""))), std::vector<std::string>{migrations});
    EXPECT_EQ(dirs_of(migrate(lex("\"./db/.\""))), std::vector<std::string>{db});
    EXPECT_EQ(dirs_of(test(lex("migrations = \"./db\""), lex(item))), std::vector<std::string>{db});
    // With no `migrations` argument the test macro falls back to the crate's `migrations`
    // directory, while `migrations = false` switches the lookup off.
    EXPECT_EQ(dirs_of(test(lex(""), lex(item))), std::vector<std::string>{migrations});
    EXPECT_EQ(dirs_of(test(lex("migrations = false"), lex(item))), std::vector<std::string>{});
    EXPECT_EQ(dirs_of(migrate(lex("\"./missing\""))), std::vector<std::string>{});
    // Has to come after the rows that expect this directory. The call below is the same as the one
    // with empty arguments above, and it now reports nothing because the default directory is
    // gone.
    std::filesystem::remove_all(crate.path() / "migrations");
    EXPECT_EQ(dirs_of(test(lex(""), lex(item))), std::vector<std::string>{});

    // Through the buffer format and back.
    auto decoded = bridge::decode_output(bridge::encode_output(migrate(lex("\"./db\""))));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(dirs_of(*decoded), std::vector<std::string>{db});
    EXPECT_NE(dump(std::get<bridge::Watched>(*decoded).tokens).find("Migrator"), std::string::npos);
}

}  // namespace
}  // namespace vorn::macros::entry
