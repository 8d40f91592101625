/*
 * Tests how a directory of migration files becomes the Rust expression for a migrator. A test
 * builds a temporary crate, writes files into it, runs the expansion and compares the tokens with
 * Rust text put together by `expected_migrator` and `expected_migration`. Checksums in that text
 * come from the `sha384sum` command, so they are computed independently of the expansion. The
 * remaining tests cover the errors: some fail the whole expansion, while a path that cannot be
 * included turns into a `compile_error!` inside otherwise complete output.
 */
#include "vorn-macros-core/src/migrate.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/tests/spanned_tokens.hpp"

namespace vorn::macros::migrate {
namespace {

namespace fs = std::filesystem;
using syntax::LitStr;
using syntax::Span;
using testing::ManifestDir;
using testing::rust;

// The file's SHA-384 as `sha384sum` computes it, written as the `u8`
// literals the expansion holds.
std::string checksum_literals(const fs::path& file) {
    std::string command = fmt::format("sha384sum '{}'", file.string());
    // The pipe is owned with `pclose` as its deleter, so the child process is reaped on return,
    // after the digits have been read.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    EXPECT_TRUE(pipe);
    // A SHA-384 digest is 48 bytes, hence 96 hex digits and one more byte for the terminator.
    // Reading exactly 96 characters leaves the file name that `sha384sum` prints after the digest
    // in the pipe.
    char hex[97] = {};
    EXPECT_EQ(std::fread(hex, 1, 96, pipe.get()), 96u);
    std::string out;
    // Two digits make one byte, parsed in base 16 and written in decimal: `0a` becomes `10u8`.
    for (int i = 0; i < 96; i += 2) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{}u8", std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return out;
}

// The result includes the surrounding quotes, so it can be put straight between the parentheses of
// `include_str!`.
std::string quoted(const fs::path& path) {
    return syntax::escape_debug_string(path.string());
}

// `description` is placed between quotes here, while `version` and `sql` are inserted as code: the
// caller passes `1i64` with its suffix and a full `include_str!(...)` expression. The file must
// still exist, since its checksum is computed at this point. Doubled braces are how fmt writes a
// literal brace.
std::string expected_migration(std::string_view version, std::string_view description, std::string_view type,
                               std::string_view sql, bool no_tx, const fs::path& file) {
    return fmt::format(R"(
        ::vorn::migrate::Migration {{
            version: {},
            description: ::std::borrow::Cow::Borrowed("{}"),
            migration_type: ::vorn::migrate::MigrationType::{},
            sql: ::std::borrow::Cow::Borrowed({}),
            no_tx: {},
            checksum: ::std::borrow::Cow::Borrowed(&[{}]),
        }})",
                       version, description, type, sql, no_tx ? "true" : "false", checksum_literals(file));
}

// Joining an empty vector gives an empty string, so the list reads `&[]`, the form expected for a
// directory without migrations.
std::string expected_migrator(const std::vector<std::string>& migrations) {
    return fmt::format(R"(
        ::vorn::migrate::Migrator {{
            migrations: ::std::borrow::Cow::Borrowed(&[{}]),
            ..::vorn::migrate::Migrator::DEFAULT
        }})",
                       fmt::join(migrations, ","));
}

// The expected text is lexed before the comparison, so its line breaks and indentation do not
// matter.
void expect_tokens(const syntax::TokenStream& actual, const std::string& expected) {
    EXPECT_TRUE(syntax::same_tokens(actual, rust(expected)))
        << "actual:   " << syntax::to_string(actual) << "\nexpected: " << syntax::to_string(rust(expected));
}

TEST(ExpandMigrator, EmbedsEveryMigrationInVersionOrder) {
    ManifestDir crate;
    // Version 2 is written before version 1, so creation order cannot pass for version order.
    auto second = crate.write("migrations/2_more.sql", "ALTER TABLE t ADD c INT;");
    auto first = crate.write("migrations/1_init.sql", "CREATE TABLE t (id INT);");
    auto up = crate.write("migrations/3_add_index.up.sql", "-- no-transaction\nCREATE INDEX i ON t (c);");
    auto down = crate.write("migrations/3_add_index.down.sql", "DROP INDEX i ON t;");
    // This name has no underscore after a version, and the file is passed over without an error,
    // as the README is. Compare `x_y.sql` in the error cases, which has the underscore but no
    // integer and fails the expansion.
    crate.write("migrations/notes.sql", "not a migration");
    crate.write("migrations/README.md", "# migrations");

    auto result = expand_migrator_from_lit_dir(LitStr{"./migrations", "", Span{7}});
    // gtest evaluates the streamed text just when the assertion fails, so `error()` is not called
    // on a successful result.
    ASSERT_TRUE(result) << result.error().as_display()->text;

    auto include = [](const fs::path& p) {
        return fmt::format("include_str!({})", quoted(fs::canonical(p)));
    };
    // Up and down of one version keep the directory's listing order.
    std::vector<fs::path> threes;
    // The order of `directory_iterator` is unspecified, so the test cannot assume that up comes
    // before down. It lists the same unchanged directory again and takes whatever order it finds.
    for (const auto& entry : fs::directory_iterator(crate.path() / "migrations"))
        if (entry.path().filename().string().starts_with("3_")) threes.push_back(entry.path());
    ASSERT_EQ(threes.size(), 2u);
    std::vector<std::string> migrations = {
        expected_migration("1i64", "init", "Simple", include(first), false, first),
        expected_migration("2i64", "more", "Simple", include(second), false, second),
    };
    // `is_up` also serves as the expected `no_tx`, because the up file alone starts with `--
    // no-transaction`. The description shows the underscore of `add_index` turned into a space.
    for (const auto& p : threes) {
        bool is_up = p == up;
        migrations.push_back(expected_migration("3i64", "add index",
                                                is_up ? "ReversibleUp" : "ReversibleDown", include(p), is_up,
                                                is_up ? up : down));
    }
    expect_tokens(*result, expected_migrator(migrations));
}

TEST(ExpandMigrator, EmptyDirectoryGivesAnEmptyMigrator) {
    ManifestDir crate;
    // The directory has to exist: an empty one gives an empty migrator, while an absent one is an
    // error, as the `./nope` case shows.
    crate.mkdir("migrations");
    auto result = expand_migrator_from_lit_dir(LitStr{"./migrations", "", Span{7}});
    ASSERT_TRUE(result);
    expect_tokens(*result, expected_migrator({}));
}

TEST(ExpandMigrator, NegativeVersionsAreOneLiteralToken) {
    ManifestDir crate;
    crate.write("db/-1_neg.sql", "SELECT 1;");
    auto result = expand_migrator_from_dir("./db", Span{7});
    ASSERT_TRUE(result) << (result ? "" : result.error().syntax()->message());
    // `version: -1i64` with the sign inside the literal, as the compiler's own
    // suffixed-literal constructor makes it.
    auto has_literal = [](auto& self, const syntax::TokenStream& stream, std::string_view text) -> bool {
        // Searches depth first, because the version is nested inside the groups of the migrator
        // and its list. The lambda receives itself as `self`, since it has no name of its own to
        // call. A sign split off as separate punctuation would leave a literal `1i64` and find no
        // match.
        for (const auto& tree : stream.trees) {
            if (auto* l = tree.literal(); l && l->text == text) return true;
            if (auto* g = tree.group(); g && self(self, g->stream, text)) return true;
        }
        return false;
    };
    EXPECT_TRUE(has_literal(has_literal, *result, "-1i64")) << syntax::to_string(*result);
}

TEST(ExpandMigrator, DirectoryErrors) {
    struct Case {
        // Held as `std::string` so that one case can contain a NUL. That case gives its length
        // explicitly, 12 characters for `./migrations`, 1 for the NUL and 5 for `/more`, making
        // 18; without the length, construction would end at the NUL.
        std::string literal;
        std::function<void(const ManifestDir&)> setup;
        bool syntax;  // a syntax error at the literal, else a message at the invocation
        std::function<std::string(const ManifestDir&)> message;
    };
    const std::vector<Case> cases = {
        {"migrations", [](const ManifestDir&) {}, true,
         [](const ManifestDir&) {
             return std::string(
                 "paths relative to the current file's directory are not currently supported; write "
                 "`./migrations` for a path relative to the crate root");
         }},
        {"/var/migrations", [](const ManifestDir&) {}, true,
         [](const ManifestDir&) {
             return std::string("absolute paths will only work on the current machine");
         }},
        {"./nope", [](const ManifestDir&) {}, false,
         [](const ManifestDir& c) {
             // Canonicalizing fails here, so the message shows the path as it was joined, with
             // `/./` still in it.
             return fmt::format(
                 "error canonicalizing migration directory {}/./nope: No such file or directory (os error 2)",
                 c.path().string());
         }},
        {"./m", [](const ManifestDir& c) { c.write("m", "a file, not a directory"); }, false,
         [](const ManifestDir& c) {
             // Canonicalizing a regular file succeeds and the failure comes later, on reading it
             // as a directory. The message therefore shows the resolved path, without the `./`.
             return fmt::format("error reading migration directory {}/m: Not a directory (os error 20)",
                                fs::canonical(c.path()).string());
         }},
        // Cut at the NUL, the path would name the directory ./migrations.
        {std::string("./migrations\0/more", 18),
         [](const ManifestDir& c) { c.write("migrations/1_ok.sql", "SELECT 1;"); }, false,
         [](const ManifestDir& c) {
             return fmt::format(
                 "error canonicalizing migration directory {}/./migrations{}/more: file name contained an "
                 "unexpected NUL byte",
                 c.path().string(), std::string(1, '\0'));
         }},
        {"./migrations",
         [](const ManifestDir& c) {
             c.write("migrations/1_ok.sql", "SELECT 1;");
             c.write("migrations/x_y.sql", "SELECT 1;");
         },
         false,
         [](const ManifestDir&) {
             // The valid `1_ok.sql` beside it changes nothing: one name with a non-integer prefix
             // fails the whole expansion.
             return std::string(
                 "error parsing migration filename \"x_y.sql\"; expected integer version prefix (e.g. "
                 "`01_foo.sql`)");
         }},
    };
    for (const auto& c : cases) {
        // A fresh crate per case keeps one case's files out of the next. `message` is called while
        // the crate still exists, since one of the expected texts canonicalizes its path.
        ManifestDir crate;
        c.setup(crate);
        auto result = expand_migrator_from_lit_dir(LitStr{c.literal, "", Span{42}});
        ASSERT_FALSE(result) << c.literal;
        if (c.syntax) {
            ASSERT_NE(result.error().syntax(), nullptr) << c.literal;
            EXPECT_EQ(result.error().syntax()->message(), c.message(crate));
            EXPECT_EQ(result.error().syntax()->messages.front().start, Span{42});
        } else {
            ASSERT_NE(result.error().as_display(), nullptr) << c.literal;
            EXPECT_EQ(result.error().as_display()->text, c.message(crate));
        }
    }
}

TEST(ExpandMigrator, MissingManifestDirectoryIsReportedAtTheLiteral) {
    ManifestDir crate;
    ::unsetenv("CARGO_MANIFEST_DIR");
    // The literal is well formed, but without the variable there is no crate root to resolve it
    // against. Unlike a directory that cannot be read, this is a syntax error and not a display
    // error.
    auto result = expand_migrator_from_lit_dir(LitStr{"./migrations", "", Span{42}});
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().syntax(), nullptr);
    EXPECT_EQ(result.error().syntax()->message(), "CARGO_MANIFEST_DIR is not set; please use Cargo to build");
}

TEST(QuoteMigration, PathsThatCannotBeIncludedBecomeCompileErrorsInPlace) {
    ManifestDir crate;
    const core::migrate::Migration m(5, "x", core::migrate::MigrationType::Simple, "SELECT 1;", false);
    // `gone` is not created, so canonicalizing fails. The other file does exist, but the byte 0xff
    // in its name is not valid UTF-8, so it fails at the later step of turning the path into a
    // string.
    const fs::path missing = crate.path() / "gone" / "5_x.sql";
    const fs::path not_utf8 = crate.write("5_\xff.sql", "SELECT 1;");
    struct Case {
        fs::path path;
        std::string message;
    };
    // In the second message the bad byte appears as EF BF BD, the UTF-8 form of the replacement
    // character U+FFFD.
    const std::vector<Case> cases = {
        {missing,
         fmt::format("error canonicalizing migration path {}: No such file or directory (os error 2)",
                     missing.string())},
        {not_utf8, fmt::format("migration path cannot be represented as a string: {}/5_\xEF\xBF\xBD.sql",
                               crate.path().string())},
    };
    for (const auto& c : cases) {
        syntax::TokenStream tokens;
        to_tokens(QuoteMigration{m, c.path}, tokens);
        const std::string printed = syntax::to_string(tokens);
        // The expected fragment goes through the same lexer and printer as the output, so the
        // spacing agrees. It is then searched for as a substring, which leaves the version,
        // checksum and other fields unchecked.
        const std::string sql =
            syntax::to_string(rust(fmt::format("sql: ::std::borrow::Cow::Borrowed(compile_error!({}))",
                                               syntax::escape_debug_string(c.message))));
        EXPECT_NE(printed.find(sql), std::string::npos) << printed;
    }
}

TEST(QuoteMigrationType, NamesTheRuntimeVariant) {
    using core::migrate::MigrationType;
    // `to_tokens` appends to the stream it is given, so a new one is made for each variant.
    for (auto [type, variant] : std::vector<std::pair<MigrationType, std::string>>{
             {MigrationType::Simple, "Simple"},
             {MigrationType::ReversibleUp, "ReversibleUp"},
             {MigrationType::ReversibleDown, "ReversibleDown"}}) {
        syntax::TokenStream tokens;
        to_tokens(QuoteMigrationType{type}, tokens);
        expect_tokens(tokens, "::vorn::migrate::MigrationType::" + variant);
    }
}

}  // namespace
}  // namespace vorn::macros::migrate
