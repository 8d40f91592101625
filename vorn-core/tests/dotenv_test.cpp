/*
 * Passes small `.env` texts to `parse_dotenv` and compares the entries that come back. The `parse`
 * helper supplies variables from a map, so substitution can be tested without touching the process
 * environment. The last test works differently: it writes real files into temporary directories
 * and changes the process's `DATABASE_URL`, which has to be unset before a file's value can be
 * seen.
 */
#include "vorn-core/src/dotenv.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>

#include "vorn-core/tests/temp_dir.hpp"

namespace vorn::core {
namespace {

// The lambda borrows `environment`, which dies when this call returns, so the lookups have to
// happen during parsing. A name absent from the map gives nullopt, which keeps "not set" distinct
// from "set to an empty string".
std::vector<DotenvEntry> parse(std::string_view text, std::map<std::string, std::string> environment = {}) {
    return parse_dotenv(text, [&](const std::string& name) -> std::optional<std::string> {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    });
}

TEST(DotenvTest, ValueFormsAsUsersWriteThem) {
    struct Row {
        std::string line;
        std::string key;
        std::string value;
    };
    // A `#` starts a comment after a space but not inside a word: `value # a comment` gives
    // `value`, while `pa#ss` stays whole. Escapes are decoded in double quotes and kept literally
    // in single quotes.
    const Row rows[] = {
        {"DATABASE_URL=mysql://root@localhost:3306/db", "DATABASE_URL", "mysql://root@localhost:3306/db"},
        {"  KEY = value  ", "KEY", "value"},
        {"export VORN_OFFLINE=true", "VORN_OFFLINE", "true"},
        {"KEY=value # a comment", "KEY", "value"},
        {"KEY=pa#ss", "KEY", "pa#ss"},
        {"KEY=two words", "KEY", "two words"},
        {"KEY=", "KEY", ""},
        {"KEY=''", "KEY", ""},
        {"KEY='single $HOME \\n kept' # comment", "KEY", "single $HOME \\n kept"},
        {R"(KEY="a\nb\t\"c\" \\ \$HOME")", "KEY", "a\nb\t\"c\" \\ $HOME"},
        {R"(KEY="# not a comment")", "KEY", "# not a comment"},
        {R"(KEY=back\ slash)", "KEY", "back slash"},
        {"dotted.key_1=x", "dotted.key_1", "x"},
        {"KEY=value\r", "KEY", "value"},
    };
    for (const Row& row : rows) {
        auto entries = parse(row.line);
        ASSERT_EQ(entries.size(), 1u) << row.line;
        EXPECT_EQ(entries[0].key, row.key) << row.line;
        EXPECT_EQ(entries[0].value, row.value) << row.line;
    }
}

TEST(DotenvTest, UnparsableLinesAreSkippedAndTheRestIsKept) {
    auto entries = parse(
        "# comment\n"
        "\n"
        "FIRST=1\n"
        "this line has no equals sign\n"
        "=no key\n"
        "BAD=\"unterminated\n"
        "SECOND='2'\n"
        "BAD2=\"bad escape \\q\"\n"
        "BAD3='x' trailing\n"
        "THIRD=\"3\"\n");
    // `BAD` opens a quote that could run on to the one after `BAD2=`, since quoted values may span
    // lines. `SECOND` survives because a failed entry gives up its own line and not the lines its
    // quote reached into.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "FIRST");
    EXPECT_EQ(entries[1].key, "SECOND");
    EXPECT_EQ(entries[1].value, "2");
    EXPECT_EQ(entries[2].key, "THIRD");
}

TEST(DotenvTest, QuotedValuesMaySpanLines) {
    auto entries = parse("CERT=\"line one\nline two\"\nNEXT='a\nb'\nLAST=x");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].value, "line one\nline two");
    EXPECT_EQ(entries[1].value, "a\nb");
    EXPECT_EQ(entries[2].value, "x");
}

TEST(DotenvTest, SubstitutionPrefersTheEnvironmentThenEarlierEntries) {
    auto entries = parse(
        "HOST=db.local\n"
        "URL=mysql://$USER@${HOST}/app\n"
        "QUOTED=\"${HOST}:$PORT\"\n"
        "LITERAL='${HOST}'\n"
        "MISSING=a${NOPE}b\n"
        "DOLLAR=cost $ 5 and ${not valid}\n",
        {{"USER", "alice"}, {"HOST", "from-env"}});
    // `HOST` is in both places and the map wins. `PORT` and `NOPE` are in neither, so they become
    // empty text: `a${NOPE}b` gives `ab`. A `$` without a valid name after it stays as written.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[1].value, "mysql://alice@from-env/app");
    EXPECT_EQ(entries[2].value, "from-env:");
    EXPECT_EQ(entries[3].value, "${HOST}");
    EXPECT_EQ(entries[4].value, "ab");
    EXPECT_EQ(entries[5].value, "cost $ 5 and ${not valid}");

    auto from_file = parse("A=1\nB=$A$A\n");
    EXPECT_EQ(from_file[1].value, "11");
}

TEST(DotenvTest, LaterEntriesAreKeptInOrder) {
    auto entries = parse("K=1\nK=2\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].value, "2");
}

// `DATABASE_URL` for a crate: the environment's, else the last one of the
// crate's `.env` (values that are not UTF-8 are left out).
TEST(DotenvTest, DatabaseUrlComesFromTheEnvironmentElseTheCratesDotEnv) {
    vorn::test::TempDir crate;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(crate.path() / ".env") << "DATABASE_URL=mysql://first/db\nDATABASE_URL=mysql://last/db\n"
                                         << "DATABASE_URL=\xff\n";
    ::unsetenv("DATABASE_URL");
    auto from_file = database_url_for(crate.path());
    ASSERT_TRUE(from_file.has_value());
    EXPECT_EQ(*from_file, "mysql://last/db");

    ::setenv("DATABASE_URL", "mysql://env/db", 1);
    // The variable is removed before the assertions because a failing ASSERT leaves the test at
    // once and would leak the value into later tests.
    auto from_env = database_url_for(crate.path());
    ::unsetenv("DATABASE_URL");
    ASSERT_TRUE(from_env.has_value());
    EXPECT_EQ(*from_env, "mysql://env/db");

    vorn::test::TempDir empty;
    std::ofstream(empty.path() / ".env") << "# nothing\n";
    auto unset = database_url_for(empty.path());
    // The outer value means the lookup succeeded, the inner one that a URL was found.
    ASSERT_TRUE(unset.has_value());
    EXPECT_FALSE(unset->has_value());
}

}  // namespace
}  // namespace vorn::core
