/*
 * Checks the expansion of the test attribute: given the attribute's arguments and a parsed
 * function, `expand` returns either the tokens of a plain test function or an error. Successful
 * output is compared token by token with expected Rust code, ignoring spans. Errors come in two
 * kinds, a syntax error tied to a token of the arguments and a display error with text alone, and
 * the tests check which one arrives. Cases that depend on migration files first write them into a
 * `ManifestDir`.
 */
#include "vorn-macros-core/src/test_attr.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/src/migrate.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/tests/spanned_tokens.hpp"

namespace vorn::macros::test_attr {
namespace {

using syntax::Span;
using syntax::TokenStream;
using testing::ManifestDir;
using testing::rust;
using testing::spanned;
using testing::token_at;

// A function that does not parse fails the test and yields an empty `ItemFn`, so the caller goes
// on with a valid object.
syntax::ItemFn item_fn(std::string_view text) {
    auto parsed = syntax::parse_all<syntax::ItemFn>(spanned(text));
    EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message());
    return parsed ? std::move(parsed).value() : syntax::ItemFn{};
}

// Prints both streams on a mismatch, as the comparison itself only answers yes or no.
void expect_tokens(const TokenStream& actual, std::string_view expected) {
    EXPECT_TRUE(syntax::same_tokens(actual, rust(expected)))
        << "actual:   " << syntax::to_string(actual) << "\nexpected: " << syntax::to_string(rust(expected));
}

// The span of the `occurrence`-th token printed as `text`, searching groups
// depth first in source order.
std::optional<Span> span_of(const TokenStream& stream, std::string_view text, int& occurrence) {
    for (const auto& tree : stream.trees) {
        // Groups are searched but never matched themselves, so `text` has to be a single token
        // such as `path` or `"b"`.
        if (auto* g = tree.group()) {
            // The counter is shared by reference with the nested search, so matches found inside a
            // group count towards the total. Starting from 1, the first match lowers it to 0 and
            // the second is returned.
            if (auto found = span_of(g->stream, text, occurrence)) return found;
        } else if (syntax::to_string(tree) == text && occurrence-- == 0) {
            return tree.span();
        }
    }
    return std::nullopt;
}

TEST(TestAttr, ArgumentErrorsPointAtTheirToken) {
    // A case gives the arguments, the expected message and the token to blame. `occurrence` counts
    // from zero, so 1 picks the second `path` or `migrations`. The default function takes a
    // parameter; the two cases about control attributes replace it with one that takes none, which
    // is what makes their arguments an error.
    struct Case {
        std::string args;
        std::string message;  // empty: the parser's own wording
        std::string at;       // the token the error starts at
        int occurrence = 0;   // which of several tokens printed as `at`
        std::string fn = "async fn t(pool: Pool) {}";
    };
    // The first string in `fixtures` settles the style for the rest: after `"users"` a path with a
    // slash is refused, and after `"db/users.sql"` or `"./users"` a plain name is. `migrations`
    // and `migrator` exclude each other in either order, and the later one is blamed, even when
    // the first was `false`.
    const std::vector<Case> cases = {
        {"migrations = false",
         "control attributes are not allowed unless automatic test DB management is used; see docs",
         "migrations", 0, "async fn t() {}"},
        {"fixtures(\"a\"), migrations = false",
         "control attributes are not allowed unless automatic test DB management is used; see docs",
         "fixtures", 0, "async fn t() {}"},
        {R"(fixtures("users", "db/posts.sql"))", "expected only relative path fixtures", R"("db/posts.sql")"},
        {R"(fixtures("users", "/abs/posts.sql"))", "expected only relative path fixtures",
         R"("/abs/posts.sql")"},
        {R"(fixtures("db/users.sql", "posts"))", "expected only explicit path fixtures", R"("posts")"},
        {R"(fixtures("./users", "posts"))", "expected only explicit path fixtures", R"("posts")"},
        {R"(migrations = "a", migrator = "b")", "cannot have more than one `migrations` or `migrator` arg",
         "migrator"},
        {R"(migrations = false, migrations = "x")",
         "cannot have more than one `migrations` or `migrator` arg", "migrations", 1},
        {R"(migrator = "m", migrations = false)", "cannot have more than one `migrations` or `migrator` arg",
         "migrations"},
        {"migrations = true", "`migrations = true` is redundant", "true"},
        {"migrations = 1", "expected string or `false`", "1"},
        {"migrations = b\"x\"", "expected string or `false`", "b\"x\""},
        {"migrations = some::path", "expected string or `false`", "migrations"},
        {"migrator = 5", "expected string", "migrator"},
        {"migrator = MIGRATOR", "expected string", "migrator"},
        {R"(migrator = "not a path!")", "", R"("not a path!")"},
        {"foo",
         "expected `fixtures(\"<filename>\", ...)` or `migrations = \"<path>\" | false` or `migrator = "
         "\"<rust "
         "path>\"`",
         "foo"},
        {R"(fixtures = "users")",
         "expected `fixtures(\"<filename>\", ...)` or `migrations = \"<path>\" | false` or `migrator = "
         "\"<rust "
         "path>\"`",
         "fixtures"},
        {R"(migrations("db"))",
         "expected `fixtures(\"<filename>\", ...)` or `migrations = \"<path>\" | false` or `migrator = "
         "\"<rust "
         "path>\"`",
         "migrations"},
        {R"(fixtures(scripts("a")))",
         "`scripts` must be the second argument of `fixtures` and used together with `path`", "scripts"},
        {R"(fixtures(path = "a", path = "b"))", "`path` must be the first argument of `fixtures`", "path", 1},
        {R"(fixtures(path = "a", scripts("x"), path = "b"))",
         "`path` must be the first argument of `fixtures`", "path", 1},
        {R"(fixtures(other = "a"))", "unexpected fixture meta", "other"},
        {R"(fixtures(path = 5))", "", "5"},
        {R"(fixtures(path = "a", scripts("x", y)))", "", "y"},
        {R"(fixtures("a", 5))", "expected string literal", "5"},
        {R"(fixtures("a" "b"))", "", R"("b")"},
        {R"(migrations = "nope")",
         "paths relative to the current file's directory are not currently supported; write `./nope` for a "
         "path relative to the crate root",
         R"("nope")"},
        {R"(migrations = "/abs")", "absolute paths will only work on the current machine", R"("/abs")"},
    };
    ManifestDir crate;
    for (const auto& c : cases) {
        TokenStream args = spanned(c.args);
        auto result = expand(args, item_fn(c.fn));
        ASSERT_FALSE(result) << c.args;
        const syntax::SyntaxError* error = result.error().syntax();
        // The display text is read only when there is no syntax error, which is when the error is
        // of the other kind.
        ASSERT_NE(error, nullptr) << c.args << ": " << result.error().as_display()->text;
        // With no message given, only the position below is checked.
        if (!c.message.empty()) EXPECT_EQ(error->message(), c.message) << c.args;
        // Works on a copy, because `span_of` counts its argument down and the case is const.
        int occurrence = c.occurrence;
        auto expected = span_of(args, c.at, occurrence);
        ASSERT_TRUE(expected) << "no token " << c.at << " in " << c.args;
        // Comparing with a span looked up in the same `args` stream avoids writing positions by
        // hand.
        EXPECT_EQ(error->messages.front().start, *expected)
            << c.args << ": points at " << token_at(args, error->messages.front().start);
    }
}

TEST(TestAttr, ParameterlessTestRunsOnTheBlockingExecutor) {
    // The rewritten function loses `pub`, `async` and its `where` clause but keeps its attributes,
    // return type and body. The doc comment becomes a `doc` attribute with its leading space, and
    // the test attribute goes in front of the others.
    auto result = expand(TokenStream{}, item_fn(R"(
        #[ignore]
        /// Says hello.
        pub async fn greets() -> Result<(), Error> where T: Copy { hello().await?; Ok(()) }
    )"));
    ASSERT_TRUE(result);
    expect_tokens(*result, R"(
        #[::core::prelude::v1::test]
        #[ignore]
        #[doc = r" Says hello."]
        fn greets() -> Result<(), Error> {
            ::vorn::test_block_on(async { hello().await?; Ok(()) })
        }
    )");
}

// The expansion expected for `kDbFn`, with two gaps: the statement that sets the migrator, which
// may be empty, and the list of fixtures. Doubled braces are literal braces for `fmt::format`. The
// original function moves inside a wrapper of the same name without parameters, and `fn(_, _) ->
// _` has one placeholder for each of its two parameters.
std::string advanced(std::string_view migrations, std::string_view fixtures) {
    return fmt::format(R"(
        #[should_panic]
        #[::core::prelude::v1::test]
        fn db() -> Result<(), E> {{
            async fn db(pool: Pool, mut conn: Conn,) -> Result<(), E> {{ work(pool, conn).await }}
            let mut args = ::vorn::testing::TestArgs::new(concat!(module_path!(), "::", stringify!(db)));
            {}
            args.fixtures(&[{}]);
            let f: fn(_, _) -> _ = db;
            ::vorn::testing::TestFn::run_test(f, args)
        }}
    )",
                       migrations, fixtures);
}

// Has to agree with `advanced`, which repeats its name, parameters, return type, body and
// attribute; change them together.
constexpr std::string_view kDbFn =
    "#[should_panic] async fn db(pool: Pool, mut conn: Conn,) -> Result<(), E> { work(pool, conn).await }";

// The path appears twice, as the fixture's name and as the file that `include_str!` embeds.
std::string fixture(std::string_view path) {
    return fmt::format(R"(::vorn::testing::TestFixture {{ path: "{0}", contents: include_str!("{0}"), }})",
                       path);
}

TEST(TestAttr, FixturesAreEmbeddedGroupByGroup) {
    ManifestDir crate;
    // Plain names go under `fixtures/` and get `.sql` unless they have an extension, so `users.v2`
    // stays as it is. Scripts are joined to their group's `path` in the same way. Explicit paths
    // are taken as written, so `./y` gets no extension. An empty `fixtures()` and a `path` without
    // `scripts` add nothing, and `migrations = false` keeps the migrator statement out.
    auto result = expand(spanned(R"(
        fixtures("users", "users.v2", ".hidden"),
        fixtures(path = "../shared", scripts("a", "b.sql"), scripts("c")),
        fixtures(),
        fixtures(path = "empty"),
        fixtures("db/x.sql", "./y", "db/z"),
        migrations = false,
    )"),
                         item_fn(kDbFn));
    ASSERT_TRUE(result) << result.error().syntax()->message();
    std::vector<std::string> fixtures;
    // The order matters: fixtures are listed as written, across groups and within them.
    for (auto path : {"fixtures/users.sql", "fixtures/users.v2", "fixtures/.hidden.sql", "../shared/a.sql",
                      "../shared/b.sql", "../shared/c.sql", "db/x.sql", "./y", "db/z"})
        fixtures.push_back(fixture(path));
    expect_tokens(*result, advanced("", fmt::format("{}", fmt::join(fixtures, ", "))));
}

TEST(TestAttr, MigrationsStatementFollowsTheMigrationsOption) {
    // `dir` and `expected` are two ways to state the result: a directory whose migrator is worked
    // out in the loop, or the statement itself. When both are empty, no statement may appear.
    struct Case {
        std::string name;
        std::function<void(const ManifestDir&)> setup;
        std::string args;
        // The migrator the statement should hand over, as a directory under
        // the crate ("" for a path expression in `expected`), or no statement.
        std::string dir;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"default directory present",
         [](const ManifestDir& c) { c.write("migrations/1_a.sql", "SELECT 1;"); }, "", "migrations", ""},
        {"default directory absent", [](const ManifestDir&) {}, "", "", ""},
        {"default path is a file", [](const ManifestDir& c) { c.write("migrations", "not a dir"); }, "", "",
         ""},
        {"explicit directory",
         [](const ManifestDir& c) {
             // The default directory exists too and holds different SQL, so the case fails if the
             // explicit path does not win.
             c.write("migrations/1_a.sql", "SELECT 1;");
             c.write("db/m/7_b.sql", "SELECT 2;");
         },
         R"(migrations = "db/m")", "db/m", ""},
        {"migrator path", [](const ManifestDir& c) { c.write("migrations/1_a.sql", "SELECT 1;"); },
         R"(migrator = "crate::MIGRATOR")", "", "args.migrator(&crate::MIGRATOR);"},
        {"no migrations", [](const ManifestDir& c) { c.write("migrations/1_a.sql", "SELECT 1;"); },
         "migrations = false", "", ""},
    };
    for (const auto& c : cases) {
        // A fresh directory per case keeps the files of one from being found as the default
        // migrations of the next.
        ManifestDir crate;
        c.setup(crate);
        auto result = expand(spanned(c.args), item_fn(kDbFn));
        ASSERT_TRUE(result) << c.name;
        std::string statement = c.expected;
        if (!c.dir.empty()) {
            // The expected migrator comes from the same function that serves migrations, so this
            // test shows which directory was chosen, not that its contents are expanded correctly.
            auto migrator = migrate::expand_migrator(crate.path() / c.dir);
            ASSERT_TRUE(migrator) << c.name;
            statement = fmt::format("args.migrator(& {});", syntax::to_string(*migrator));
        }
        expect_tokens(*result, advanced(statement, ""));
        // `expect_tokens` does not know the case, so this adds its name and stops at the first one
        // that fails.
        if (HasFailure()) FAIL() << c.name;
    }
}

TEST(TestAttr, DefaultMigrationsDirectoryErrorsEndTheExpansion) {
    ManifestDir crate;
    // The part before the underscore is `x`, not an integer, so the file name cannot give a
    // version.
    crate.write("migrations/x_y.sql", "SELECT 1;");
    auto result = expand(TokenStream{}, item_fn(kDbFn));
    ASSERT_FALSE(result);
    // The directory was found by default and the arguments are empty, so there is no token to
    // point at and the error is plain text.
    ASSERT_NE(result.error().as_display(), nullptr);
    EXPECT_EQ(
        result.error().as_display()->text,
        "error parsing migration filename \"x_y.sql\"; expected integer version prefix (e.g. `01_foo.sql`)");
}

TEST(TestAttr, SqlExtensionIsAddedOnlyWhenTheLastComponentHasNone) {
    // Only the last component counts, so the dot in `a.b/users` is no extension. A leading dot is
    // none either, which turns `.hidden` into `.hidden.sql`, but a trailing dot is enough to leave
    // `users.` alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"users", "users.sql"},     {"users.v2", "users.v2"},
        {"users.sql", "users.sql"}, {"a.b/users", "a.b/users.sql"},
        {".hidden", ".hidden.sql"}, {"dir/.hidden", "dir/.hidden.sql"},
        {"users.", "users."},       {"../shared/x", "../shared/x.sql"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(add_sql_extension_if_missing(name), expected) << name;
}

}  // namespace
}  // namespace vorn::macros::test_attr
