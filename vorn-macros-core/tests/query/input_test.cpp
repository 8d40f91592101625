/*
 * Checks how the query macro's input becomes SQL text, arguments, a record choice and flags, and
 * which message and token an error carries. Input text is lexed, passed through the bridge's
 * encoder and decoder so that its tokens get spans of their own, and then has its `$( )` marks
 * turned into invisible groups. The parser works on that stream, and `token_at` leads a span in
 * its result back to the token's text. Query file paths depend on CARGO_MANIFEST_DIR at the time
 * of the call, so the fixture points it at a fresh directory before each test and restores it
 * afterwards.
 */
#include "vorn-macros-core/src/query/input.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-macros-core/src/bridge/codec.hpp"
#include "vorn-macros-core/src/common.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"

namespace vorn::macros::query {
namespace {

namespace fs = std::filesystem;
using syntax::Delimiter;
using syntax::Span;
using syntax::TokenStream;

// `$( ... )` in the text becomes an invisible group, as a declarative macro
// passes an `$x:expr`, `$x:ty` or `$x:path` fragment on.
TokenStream fragments_to_invisible_groups(TokenStream in) {
    // A `$` counts as a mark only when a group follows directly; otherwise it is passed on like
    // any other token. For example `$((x as i8))` becomes an invisible group that still holds the
    // parenthesised `(x as i8)`.
    TokenStream out;
    for (std::size_t i = 0; i < in.trees.size(); ++i) {
        auto& tree = in.trees[i];
        if (auto* g = tree.group()) g->stream = fragments_to_invisible_groups(std::move(g->stream));
        auto* dollar = tree.punct();
        if (dollar && dollar->ch == '$' && i + 1 < in.trees.size() && in.trees[i + 1].group()) {
            // `++i` consumes the group together with its `$`, so the loop never visits it. That is
            // why its content has to be converted here as well, or nested marks would survive.
            auto group = std::move(*in.trees[++i].group());
            group.delimiter = Delimiter::None;
            group.stream = fragments_to_invisible_groups(std::move(group.stream));
            out.push(std::move(group));
            continue;
        }
        out.push(std::move(tree));
    }
    return out;
}

// The text lexed, every token with its own span as the bridge numbers them.
TokenStream tokens(std::string_view text) {
    auto lexed = syntax::lex(text, Span::call_site());
    EXPECT_TRUE(lexed) << text;
    // EXPECT_TRUE records the failure and carries on, so an empty stream is returned before the
    // missing value could be used.
    if (!lexed) return {};
    // The lexer was given the call site as span for the text; the round trip replaces that with
    // numbered spans. One stream goes in, so the result is `streams[0]`.
    auto numbered = bridge::decode_input(bridge::encode_input({std::move(lexed).value()}));
    return fragments_to_invisible_groups(std::move(numbered->streams[0]));
}

// The text of the token that `span` belongs to ("<call site>" for id 0).
std::string token_at(const TokenStream& stream, Span span) {
    // This comes before the search because an error at the end of input has no token to point to.
    if (span == Span::call_site()) return "<call site>";
    for (const auto& tree : stream.trees) {
        // A group can be hit by its own span or by that of its first or last token. The text
        // returned is then that of the whole group.
        if (tree.span() == span || tree.first_span() == span || tree.last_span() == span) {
            return syntax::to_string(tree);
        }
        if (auto* g = tree.group()) {
            // An empty string means the span was not found in this group, and the search goes on
            // with the next tree.
            auto inner = token_at(g->stream, span);
            if (!inner.empty()) return inner;
        }
    }
    return "";
}

// Several tests pass a temporary stream and read the result after it is gone, so the result must
// not refer into the stream.
syntax::ParseResult<QueryMacroInput> parse(const TokenStream& input) {
    return syntax::parse_all<QueryMacroInput>(input);
}

// A manifest directory with query files, set as CARGO_MANIFEST_DIR for the
// test.
class ManifestDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run side by side apart. A
        // parameterised test has a slash in its name, which adds a directory level;
        // `create_directories` below copes with that.
        dir_ = fs::temp_directory_path() / ("vorn-query-input-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // `dir.sql` is a directory despite its name, for the case where a path exists but cannot
        // be read as a file. This call also creates `queries`, which the writes below need.
        fs::create_directories(dir_ / "queries" / "dir.sql");
        write("queries/users.sql", "SELECT * FROM users\n");
        // The byte 0xE9 followed by a quote is not valid UTF-8, so this file can be read but not
        // accepted as text.
        write("queries/latin1.sql", "SELECT '\xe9'");
        // An empty optional records that the variable was unset, which TearDown has to tell apart
        // from a variable set to an empty string.
        if (const char* old = std::getenv("CARGO_MANIFEST_DIR")) saved_ = old;
        ::setenv("CARGO_MANIFEST_DIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("CARGO_MANIFEST_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("CARGO_MANIFEST_DIR");
        }
        fs::remove_all(dir_);
    }
    // Creates no directories, so the parent must exist. Binary mode keeps the bytes exactly as
    // given.
    void write(const std::string& name, const std::string& contents) {
        std::ofstream(dir_ / name, std::ios::binary) << contents;
    }

    fs::path dir_;
    std::optional<std::string> saved_;
};

struct ErrorCase {
    const char* input;
    const char* message;
    const char* at;  // the token the error starts at
};

class QueryInputErrors : public ManifestDir, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(QueryInputErrors, AreSyntaxErrorsAtTheOffendingToken) {
    const auto input = tokens(GetParam().input);
    auto parsed = parse(input);
    ASSERT_FALSE(parsed) << GetParam().input;
    // Only the first message is compared, though a syntax error can hold several.
    const auto& message = parsed.error().messages.front();
    EXPECT_EQ(message.text, GetParam().message);
    EXPECT_EQ(token_at(input, message.start), GetParam().at);
}

// Errors at the end of input sit at the call site. A collision is reported at the second value and
// not at its key: `record = T, record = U` points to `U`. A trailing comma after the last key is
// not allowed, since another identifier must follow it. The empty path gets no `./` hint, as there
// is no name to suggest. Cases are named by index because the inputs contain characters that test
// names may not have.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueryInputErrors,
    ::testing::Values(
        ErrorCase{"", "unexpected end of input, expected `source` or `source_file` key", "<call site>"},
        ErrorCase{"checked = false", "unexpected end of input, expected `source` or `source_file` key",
                  "<call site>"},
        ErrorCase{"scalar = _, record = T, source = \"x\"", "colliding `scalar` or `record` key", "T"},
        ErrorCase{"record = T, record = U", "colliding `scalar` or `record` key", "U"},
        ErrorCase{"record = T, scalar = _", "colliding `scalar` or `record` key", "_"},
        ErrorCase{"scalar = x", "expected `_`", "x"},
        ErrorCase{"sql = \"SELECT 1\"", "unexpected input key: sql", "sql"},
        ErrorCase{"source = \"x\",", "unexpected end of input, expected identifier", "<call site>"},
        ErrorCase{"source = \"x\" checked = true", "expected `,`", "checked"},
        ErrorCase{"source = \"x\",, checked = true", "expected identifier", ","},
        ErrorCase{"source \"x\"", "expected `=`", "\"x\""},
        ErrorCase{"source = 1", "expected string literal", "1"},
        ErrorCase{"source = \"a\" +", "unexpected end of input, expected string literal", "<call site>"},
        ErrorCase{"source = \"a\" + b", "expected string literal", "b"},
        ErrorCase{"source = \"x\", checked = 1", "expected boolean literal", "1"},
        ErrorCase{"source = \"x\", args = a", "expected square brackets", "a"},
        ErrorCase{"source_file = \"users.sql\"",
                  "paths relative to the current file's directory are not currently supported; write "
                  "`./users.sql` for a path relative to the crate root",
                  "\"users.sql\""},
        ErrorCase{"source_file = \"\"",
                  "paths relative to the current file's directory are not currently supported", "\"\""},
        ErrorCase{"source_file = \"/etc/q.sql\"", "absolute paths will only work on the current machine",
                  "\"/etc/q.sql\""},
        // Keys are compared by exact text.
        ErrorCase{"Source = \"x\"", "unexpected input key: Source", "Source"},
        ErrorCase{"r#source = \"x\"", "unexpected input key: r#source", "r#source"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ManifestDir, SourceLiteralsAreJoinedAndSpannedAtTheFirst) {
    // Plain and raw literals can be mixed in one sum: "SELECT ", "1" and an empty raw string join
    // to "SELECT 1".
    const auto input = tokens(R"(source = "SELECT " + "1" + r"")");
    auto parsed = parse(input);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->sql, "SELECT 1");
    EXPECT_EQ(token_at(input, parsed->src_span), "\"SELECT \"");
    // The values from here on are the defaults when the input has nothing but a `source`: a
    // generated record, no arguments, checking on and no file path.
    EXPECT_TRUE(parsed->record_type.is_generated());
    EXPECT_TRUE(parsed->arg_exprs.empty());
    EXPECT_TRUE(parsed->checked);
    EXPECT_FALSE(parsed->file_path);
}

TEST_F(ManifestDir, RepeatedSourceKeysLetTheLastWin) {
    struct Case {
        const char* input;
        const char* sql;
        const char* span_at;
    };
    // The span moves along with the text, to the first literal of the key that won. In the first
    // case the SQL holds a real newline, while the token prints with its escape. A repeated
    // `source` is thus accepted, unlike a repeated `record`.
    const Case cases[] = {
        {R"(source = "a", source = "b\n" + "c")", "b\nc", "\"b\\n\""},
        // An invalid path is never looked at once replaced.
        {R"(source_file = "bare.sql", source = "x")", "x", "\"x\""},
        {R"(source = "x", source_file = "queries/users.sql")", "SELECT * FROM users\n",
         "\"queries/users.sql\""},
    };
    for (const auto& c : cases) {
        const auto input = tokens(c.input);
        auto parsed = parse(input);
        ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message();
        EXPECT_EQ(parsed->sql, c.sql) << c.input;
        EXPECT_EQ(token_at(input, parsed->src_span), c.span_at) << c.input;
    }
}

TEST_F(ManifestDir, UncheckedWithoutArgumentsHasAnEmptyArgumentList) {
    auto parsed = parse(tokens(R"(source = "SELECT 1", checked = false)"));
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_FALSE(parsed->checked);
    // Leaving out `args` gives the same empty list as `args = []`, so later code has one case to
    // handle.
    EXPECT_TRUE(parsed->arg_exprs.empty());
    // A later `checked` replaces an earlier one.
    auto again = parse(tokens(R"(checked = false, source = "x", checked = true)"));
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(again->checked);
}

// The shapes the runtime's macro_rules forms produce: fragments in invisible
// groups.
TEST_F(ManifestDir, MacroFragmentsAreReadThroughInvisibleGroups) {
    // The groups stand for a type, a literal and three expressions. The third expression has
    // parentheses of its own inside the invisible group, which decides whether its cast is seen.
    const auto input = tokens(
        R"(record = $(my::Row<'static>), source = $("SELECT ?, ?"), args = [$(id), $(name as &str), $((x as i8))])");
    auto parsed = parse(input);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->sql, "SELECT ?, ?");
    EXPECT_EQ(token_at(input, parsed->src_span), "\"SELECT ?, ?\"");
    ASSERT_NE(parsed->record_type.given(), nullptr);
    // The type's tokens come without the surrounding invisible group. Both sides go through the
    // printer, so spacing cannot make them differ.
    EXPECT_EQ(syntax::to_string(parsed->record_type.given()->tokens),
              syntax::to_string(tokens("my::Row<'static>")));
    ASSERT_EQ(parsed->arg_exprs.size(), 3u);
    EXPECT_EQ(parsed->arg_exprs[0].as_cast(), nullptr);
    // A cast is recognised through an invisible group, but not through real parentheses: `$(name
    // as &str)` counts as one and `$((x as i8))` does not.
    ASSERT_NE(parsed->arg_exprs[1].as_cast(), nullptr);
    EXPECT_EQ(syntax::to_string(parsed->arg_exprs[1].as_cast()->ty.tokens), "& str");
    EXPECT_EQ(parsed->arg_exprs[2].as_cast(), nullptr);

    // `query!("a" + "b")` passes the whole sum as one fragment.
    const auto joined = tokens(R"(source = $("SELECT " + "1"), args = [])");
    auto sum = parse(joined);
    ASSERT_TRUE(sum) << sum.error().message();
    EXPECT_EQ(sum->sql, "SELECT 1");
    // The span is that of the first literal inside the fragment, not of the group around the sum.
    EXPECT_EQ(token_at(joined, sum->src_span), "\"SELECT \"");
}

TEST_F(ManifestDir, ArgumentArraysAllowATrailingCommaAndNothing) {
    struct Case {
        const char* input;
        std::size_t count;
    };
    // In the last case the second `args` replaces the first, so the count is 2 and not 3. The
    // middle case ends in a comma, which adds no fourth argument.
    for (const Case c :
         {Case{R"(source = "x", args = [])", 0}, Case{R"(source = "x", args = [a, b + 1, f(c),])", 3},
          Case{R"(args = [a], source = "x", args = [b, c])", 2}}) {
        auto parsed = parse(tokens(c.input));
        ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().message();
        EXPECT_EQ(parsed->arg_exprs.size(), c.count) << c.input;
    }
}

TEST_F(ManifestDir, ScalarAndRecordChoices) {
    auto scalar = parse(tokens(R"(scalar = _, source = "SELECT 1")"));
    ASSERT_TRUE(scalar) << scalar.error().message();
    EXPECT_TRUE(scalar->record_type.is_scalar());
    // The commas inside the tuple type must not end the value. The choice may also come after
    // `source`, whereas `scalar` above stands before it.
    auto record = parse(tokens(R"(source = "SELECT 1", record = (i32, Vec<u8>))"));
    ASSERT_TRUE(record) << record.error().message();
    ASSERT_NE(record->record_type.given(), nullptr);
}

TEST_F(ManifestDir, QueryFileIsReadAndItsCanonicalPathKept) {
    // The detour through `..` makes the written path differ from the canonical one, so the check
    // on `file_path` cannot pass with the path merely joined.
    auto parsed = parse(tokens(R"(source_file = "./queries/../queries/users.sql")"));
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(parsed->sql, "SELECT * FROM users\n");
    ASSERT_TRUE(parsed->file_path);
    // The expected value is made canonical too, because the temporary directory may itself be
    // reached through a symbolic link.
    EXPECT_EQ(*parsed->file_path, fs::canonical(dir_ / "queries/users.sql").string());
}

TEST_F(ManifestDir, UnreadableQueryFilesNameTheResolvedPath) {
    struct Case {
        const char* input;
        std::string message;
    };
    // The first two paths exist but give no usable text; their messages put the path before the
    // reason. The other two put the reason first and print the path in debug form. In the last
    // input `\0` is an escape for the macro's lexer to decode. Its expected path needs the
    // explicit length of 22, 17 bytes up to the NUL, the NUL and 4 after it, as a plain C string
    // would stop at 17.
    const Case cases[] = {
        {R"(source_file = "queries/latin1.sql")", "failed to read query file at " +
                                                      (dir_ / "queries/latin1.sql").string() +
                                                      ": stream did not contain valid UTF-8"},
        {R"(source_file = "queries/dir.sql")", "failed to read query file at " +
                                                   (dir_ / "queries/dir.sql").string() +
                                                   ": Is a directory (os error 21)"},
        {R"(source_file = "queries/missing.sql")",
         "No such file or directory (os error 2): " + core::debug_path(dir_ / "queries/missing.sql")},
        // The file system would read the path only up to the NUL, the file
        // queries/users.sql.
        {R"(source_file = "queries/users.sql\0.txt")",
         "file name contained an unexpected NUL byte: " +
             core::debug_path(dir_ / std::string("queries/users.sql\0.txt", 22))},
    };
    for (const auto& c : cases) {
        const auto input = tokens(c.input);
        auto parsed = parse(input);
        ASSERT_FALSE(parsed) << c.input;
        EXPECT_EQ(parsed.error().message(), c.message);
        // A match at position 0 means the error starts at the path literal, and not at the key or
        // the call site.
        EXPECT_EQ(token_at(input, parsed.error().messages.front().start).rfind("\"queries/", 0), 0u);
    }
}

TEST_F(ManifestDir, ResolvePathJoinsUnderTheManifestDirectory) {
    struct Case {
        const char* path;
        const char* error;  // null when the path resolves
    };
    const char* relative = "paths relative to the current file's directory are not currently supported";
    const char* relative_file =
        "paths relative to the current file's directory are not currently supported; write `./q.sql` for a "
        "path relative to the crate root";
    const char* relative_dir =
        "paths relative to the current file's directory are not currently supported; write `./queries/` for "
        "a path relative to the crate root";
    // A path needs a directory part: `./q.sql` has one and `q.sql` does not. Trailing slashes do
    // not count as one, so `queries/` is refused as a bare name. Leading `..` is accepted, and
    // none of the accepted files exist, so resolving must not touch the file system. For an empty
    // path or `.` the hint is left out.
    const Case cases[] = {
        {"queries/q.sql", nullptr},
        {"./q.sql", nullptr},
        {"../up/q.sql", nullptr},
        {"q.sql", relative_file},
        {"", relative},
        {".", relative},
        {"queries/", relative_dir},
        {"queries//",
         "paths relative to the current file's directory are not currently supported; write `./queries//` "
         "for a path relative to the crate root"},
        {"/abs/q.sql", "absolute paths will only work on the current machine"},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_path(c.path, Span{7});
        if (c.error == nullptr) {
            ASSERT_TRUE(resolved) << c.path << ": " << resolved.error().message();
            // The path is joined and not normalised, so `./q.sql` keeps its dot in the result.
            EXPECT_EQ(resolved->string(), (dir_ / c.path).string());
        } else {
            ASSERT_FALSE(resolved) << c.path;
            EXPECT_EQ(resolved.error().message(), c.error) << c.path;
            // The span is an arbitrary value passed in above; it has to come back unchanged as the
            // place of the error.
            EXPECT_EQ(resolved.error().messages.front().start, Span{7});
        }
    }
}

TEST_F(ManifestDir, ResolvePathNeedsAUnicodeManifestDirectory) {
    // An unset variable and one with the byte 0xFF, which cannot occur in UTF-8, must give the
    // same message. The path itself is acceptable, so the variable is the sole cause of the
    // failure.
    for (bool set : {false, true}) {
        if (set) {
            ::setenv("CARGO_MANIFEST_DIR", "/tmp/\xff", 1);
        } else {
            ::unsetenv("CARGO_MANIFEST_DIR");
        }
        auto resolved = resolve_path("queries/q.sql", Span{4});
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message(), "CARGO_MANIFEST_DIR is not set; please use Cargo to build");
        EXPECT_EQ(resolved.error().messages.front().start, Span{4});
    }
}

}  // namespace
}  // namespace vorn::macros::query
