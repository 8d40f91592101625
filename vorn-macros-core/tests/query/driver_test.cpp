// The query driver end to end in one process: where data is looked for, what
// each miss says, and when query data is saved.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "vorn-core/tests/temp_dir.hpp"
#include "vorn-macros-core/src/bridge/codec.hpp"
#include "vorn-macros-core/src/query/data.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/query/mod.hpp"
#include "vorn-macros-core/src/query/store.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::query {
namespace {

namespace fs = std::filesystem;
using mysql::ColumnFlags;
using mysql::ColumnType;
using mysql::MySqlColumn;
using mysql::MySqlDescribe;
using mysql::MySqlTypeInfo;

using TempDir = ::vorn::test::TempDir;

// Parent directories are created first, so callers may name nested files. The stream is a
// temporary, so the file is flushed and closed when the statement ends, before an expansion reads
// it or runs it as a script. An existing file is replaced, which is how a test swaps the empty
// `.env` from SetUp for its own.
void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// A file that cannot be opened gives an empty string rather than an error, so a missing file shows
// up as a failed comparison in the caller.
std::string read_file(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
}

// The environment of one expansion: a crate directory as the manifest
// directory, nothing else of the driver's variables, and fresh process state.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell or build tool that starts the tests may have set these, and any of them would
        // change where the driver looks.
        for (const char* name : {"DATABASE_URL", "VORN_OFFLINE", "VORN_OFFLINE_DIR", "CARGO"})
            ::unsetenv(name);
        ::setenv("CARGO_MANIFEST_DIR", crate_.path().c_str(), 1);
        // An empty `.env` gives the crate no settings. A test that wants some has to write them
        // before its first expansion.
        write_file(crate_.path() / ".env", "");
        // These caches belong to the process and outlive a test, so settings or data remembered
        // from an earlier test could otherwise answer for this one.
        clear_metadata();
        clear_offline_data_cache();
    }

    // The text must lex and be valid macro input, because the lexer's result is dereferenced
    // without a check and EXPECT_TRUE does not leave the function. The tests here compare message
    // texts and not positions, so one arbitrary span will do.
    QueryMacroInput parse(std::string_view text) {
        auto tokens = syntax::lex(text, syntax::Span{2});
        auto input = syntax::parse_all<QueryMacroInput>(*tokens);
        EXPECT_TRUE(input.has_value()) << text;
        return std::move(input).value();
    }

    // Going through `save_data_file` gives the file the name and format that the lookup expects. A
    // failing ASSERT_TRUE leaves this helper but not the test that called it.
    void save(const fs::path& dir, std::string sql, MySqlDescribe describe) {
        fs::create_directories(dir);
        ASSERT_TRUE(
            save_data_file(QueryData::from_describe(std::move(sql), std::move(describe)), dir).has_value());
    }

    // Display errors come back bare, while stops and syntax errors get a prefix, so an expected
    // string also pins the kind of error. Syntax is what remains after the other two kinds, hence
    // no check there.
    static std::string message(const MacroError& e) {
        if (auto* d = e.as_display()) return d->text;
        if (auto* s = e.as_stop()) return "stop: " + s->message;
        return "syntax: " + e.syntax()->message();
    }

    static MySqlDescribe one_column() {
        MySqlColumn id{
            0,
            core::ext::UStr::make("id"),
            MySqlTypeInfo::from_column(ColumnType::LongLong, ColumnFlags{ColumnFlags::NOT_NULL}, 20),
            {}};
        // The arguments are the columns, the number of parameters and one nullable flag per
        // column. With {false} the field becomes `i64`; with {true} the same column becomes an
        // `Option`.
        return MySqlDescribe({id}, std::size_t{0}, {false});
    }

    TempDir crate_;
};

TEST_F(DriverTest, CrateDataIsUsedWithoutAskingCargoForTheWorkspace) {
    // The file name is derived from the SQL text, so this string and the `source` below have to
    // match exactly.
    save(crate_.path() / ".vorn", "SELECT id FROM t", one_column());
    ::setenv("CARGO", "/nonexistent/cargo", 1);  // would stop the expansion if it were run
    auto out = expand_input(parse(R"(source = "SELECT id FROM t")"));
    ASSERT_TRUE(out.has_value()) << message(out.error());
    std::string code = syntax::to_string(*out);
    EXPECT_NE(code.find("struct Record"), std::string::npos) << code;
    // The printer puts spaces between tokens and the field is a raw identifier, so the expected
    // text has to be spelled this way.
    EXPECT_NE(code.find("r#id : i64"), std::string::npos) << code;
}

TEST_F(DriverTest, OfflineDirectoryFromDotEnvComesBeforeTheCratesData) {
    TempDir elsewhere;
    MySqlDescribe nullable = one_column();
    // Nothing but the nullable flag differs from the crate's copy, so the generated field type
    // tells which of the two files was read.
    nullable = MySqlDescribe(nullable.columns(), std::size_t{0}, {true});
    save(elsewhere.path(), "SELECT id FROM t", nullable);
    save(crate_.path() / ".vorn", "SELECT id FROM t", one_column());
    // This has to be written before the first expansion, since settings are read once per crate
    // and then kept.
    write_file(crate_.path() / ".env", "VORN_OFFLINE_DIR=" + elsewhere.path().native() + "\n");
    auto out = expand_input(parse(R"(source = "SELECT id FROM t")"));
    ASSERT_TRUE(out.has_value()) << message(out.error());
    EXPECT_NE(syntax::to_string(*out).find("r#id : :: std :: option :: Option"), std::string::npos)
        << syntax::to_string(*out);
}

TEST_F(DriverTest, MissesSayWhatToDo) {
    ::setenv("CARGO", "/bin/false", 1);  // `cargo metadata` prints nothing
    // The crate has no data for this query, so the driver goes on to ask cargo for the workspace
    // root. Unusable output ends the expansion there, before a hint about preparing data can be
    // given.
    auto stopped = expand_input(parse(R"(source = "SELECT 1")"));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(message(stopped.error()), "stop: Invalid `cargo metadata` output");

    // With a workspace root known, the plain miss messages.
    TempDir workspace;
    write_file(workspace.path() / "Cargo.toml", "[workspace]\n");
    const fs::path fake_cargo = workspace.path() / "cargo";
    // The script ignores its arguments and prints a JSON object with just the workspace root. It
    // needs the execute permission set below, as the driver runs it as a program.
    write_file(fake_cargo, "#!/bin/sh\necho '{\"workspace_root\": \"" + workspace.path().native() + "\"}'\n");
    fs::permissions(fake_cargo, fs::perms::owner_all);
    ::setenv("CARGO", fake_cargo.c_str(), 1);
    // Drops whatever the failed expansion left behind, so that the new CARGO value is taken up.
    clear_metadata();
    auto online_hint = expand_input(parse(R"(source = "SELECT 1")"));
    ASSERT_FALSE(online_hint.has_value());
    EXPECT_EQ(
        message(online_hint.error()),
        "set `DATABASE_URL` to use query macros online, or run `cargo vorn prepare` to update the query cache");

    ::setenv("VORN_OFFLINE", "true", 1);
    // `VORN_OFFLINE` is one of the remembered settings, so the change above has no effect until
    // they are cleared.
    clear_metadata();
    auto offline_hint = expand_input(parse(R"(source = "SELECT 1")"));
    ASSERT_FALSE(offline_hint.has_value());
    EXPECT_EQ(
        message(offline_hint.error()),
        "`VORN_OFFLINE=true` but there is no cached data for this query, run `cargo vorn prepare` to update the query cache or unset `VORN_OFFLINE`");

    // Data at the workspace root is found.
    save(workspace.path() / ".vorn", "SELECT 1", MySqlDescribe({}, std::size_t{0}, {}));
    // No cache is cleared between the miss above and this expansion, so the driver must not
    // remember that a query had no data.
    EXPECT_TRUE(expand_input(parse(R"(source = "SELECT 1")")).has_value());
}

TEST_F(DriverTest, SettingsAreReadOncePerCrate) {
    save(crate_.path() / ".vorn", "SELECT id FROM t", one_column());
    // This first expansion fixes the crate's settings, with no database URL among them.
    ASSERT_TRUE(expand_input(parse(R"(source = "SELECT id FROM t")")).has_value());
    // A URL appearing later is not seen by this process.
    ::setenv("DATABASE_URL", "postgres://localhost/db", 1);
    EXPECT_TRUE(expand_input(parse(R"(source = "SELECT id FROM t")")).has_value());
    clear_metadata();
    // The saved data is still in place, yet the expansion fails: once a URL is seen it takes
    // precedence over the crate's data. The unsupported scheme makes that visible without a
    // database to connect to.
    auto fresh = expand_input(parse(R"(source = "SELECT id FROM t")"));
    ASSERT_FALSE(fresh.has_value());
    EXPECT_EQ(
        message(fresh.error()),
        "no database driver found matching URL scheme \"postgres\"; the corresponding Cargo feature may need to be enabled");
}

TEST_F(DriverTest, MissingManifestDirectoryStops) {
    ::unsetenv("CARGO_MANIFEST_DIR");
    // An inline `source` parses without the variable, as the check in `parse` confirms, so the
    // stop comes from the expansion itself.
    auto out = expand_input(parse(R"(source = "SELECT 1")"));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(message(out.error()), "stop: `CARGO_MANIFEST_DIR` must be set");
}

TEST_F(DriverTest, StatementsWithoutColumnsIgnoreTheRecordChoice) {
    // No columns and one parameter. With nothing to put in a record or scalar, `scalar = _` must
    // still lead to the plain `__query_with_result` call.
    MySqlDescribe none({}, std::size_t{1}, {});
    QueryData data = QueryData::from_describe("DELETE FROM t WHERE id = ?", none);
    auto out = expand_with_data(parse(R"(source = "DELETE FROM t WHERE id = ?", scalar = _, args = [id])"),
                                data, true);
    ASSERT_TRUE(out.has_value()) << message(out.error());
    std::string code = syntax::to_string(*out);
    EXPECT_NE(code.find(":: vorn :: __query_with_result ::"), std::string::npos) << code;
    EXPECT_EQ(code.find("__query_scalar_with_result"), std::string::npos) << code;
    // `rfind` with position 0 can match only at the start, so this checks a prefix: the expansion
    // has to open with this block.
    EXPECT_EQ(code.rfind("{ #[allow(clippy :: all)] { use :: vorn :: Arguments as _;", 0), 0u) << code;

    // Two arguments meet a description with one parameter, which gives a display error and no
    // generated code.
    auto wrong_count =
        expand_with_data(parse(R"(source = "DELETE FROM t WHERE id = ?", args = [a, b])"), data, true);
    ASSERT_FALSE(wrong_count.has_value());
    EXPECT_EQ(message(wrong_count.error()), "expected 1 parameters, got 2");
}

TEST_F(DriverTest, LiveDescriptionsAreSavedOnlyIntoAnExistingDirectory) {
    QueryData data = QueryData::from_describe("SELECT id FROM t", one_column());
    const std::string file = data_file_name("SELECT id FROM t");
    TempDir out_dir;
    write_file(out_dir.path() / "plain-file", "");
    struct Row {
        std::string dir;
        std::string error;  // empty: saved
    };
    // The rows run in order over the same directory. The last one leaves a saved file behind,
    // which the checks after the loop remove and then look for again.
    const Row rows[] = {
        {(out_dir.path() / "missing").native(),
         "vorn offline path does not exist: " + (out_dir.path() / "missing").native()},
        {(out_dir.path() / "plain-file").native(),
         "vorn offline path exists, but is not a directory: " + (out_dir.path() / "plain-file").native()},
        {out_dir.path().native(), ""},
    };
    for (const Row& row : rows) {
        ::setenv("VORN_OFFLINE_DIR", row.dir.c_str(), 1);
        // The final `false` marks the data as a live description, which is to be saved. Nothing is
        // cleared between rows, so the directory variable has to be read afresh on each call.
        auto out = expand_with_data(parse(R"(source = "SELECT id FROM t")"), data, false);
        if (row.error.empty()) {
            ASSERT_TRUE(out.has_value()) << message(out.error());
            // The file holds the JSON text and one closing newline.
            EXPECT_EQ(read_file(out_dir.path() / file), *data.to_json_text() + "\n");
        } else {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(message(out.error()), row.error);
        }
    }
    // Cached data is never written back, and nothing is written without the variable.
    fs::remove(out_dir.path() / file);
    // The variable still names an existing directory here, so the `true` for cached data is what
    // has to prevent the write.
    EXPECT_TRUE(expand_with_data(parse(R"(source = "SELECT id FROM t")"), data, true).has_value());
    ::unsetenv("VORN_OFFLINE_DIR");
    EXPECT_TRUE(expand_with_data(parse(R"(source = "SELECT id FROM t")"), data, false).has_value());
    // One check covers both calls above, because the file was removed before them and either could
    // have brought it back.
    EXPECT_FALSE(fs::exists(out_dir.path() / file));
}

// The compiler's entry point takes template text as text runs; every kind of
// query expansion must reach the compiler as the same bytes as its trees.
TEST_F(DriverTest, TemplateTextRunsEncodeAsTheTreesOfEachKindOfExpansion) {
    // The same flags go into the type info and the column, so the two cannot disagree.
    auto column = [](std::size_t ordinal, std::string name, ColumnType type, std::uint16_t flags) {
        return MySqlColumn{ordinal, core::ext::UStr::make(name),
                           MySqlTypeInfo::from_column(type, ColumnFlags{flags}, 20), ColumnFlags{flags}};
    };
    constexpr std::uint16_t kNotNull = ColumnFlags::NOT_NULL;
    const MySqlDescribe plain(
        {column(0, "id", ColumnType::LongLong, kNotNull), column(1, "name", ColumnType::VarString, 0)},
        std::size_t{2}, {false, true});
    // The markers in the names run against the nullable list: `id!` is listed as nullable and
    // `name?` as not nullable.
    const MySqlDescribe overrides(
        {column(0, "id!: i32", ColumnType::LongLong, 0), column(1, "name?", ColumnType::VarString, kNotNull),
         column(2, "w: _", ColumnType::Long, kNotNull)},
        std::size_t{0}, {true, false, false});
    const MySqlDescribe none({}, std::size_t{1}, {});
    struct Row {
        std::string input;
        const MySqlDescribe* describe;
    };
    // The argument counts fit the descriptions, two for `plain`, none for `overrides` and one for
    // `none`, so no row ends in the count error. The description is handed over directly, so no
    // lookup takes place and "S" need not be real SQL.
    const Row rows[] = {
        {R"(source = "S", args = [id, name.as_str()])", &plain},
        {R"(record = Item, source = "S", args = [id, name as &str])", &plain},
        {R"(scalar = _, source = "S" + " more", args = [-1, 'x'])", &plain},
        {R"(record = Item, source = "S", args = [a, b], checked = false)", &plain},
        {R"(record = r#Item, source = "S")", &overrides},
        {R"(source = "S")", &overrides},
        {R"(scalar = _, source = "S", args = [r#type])", &none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const QueryData data = QueryData::from_describe("S", *row.describe);
        auto trees = expand_with_data(parse(row.input), data, true);
        // The result needs some value before the block assigns the real one; this error is a
        // placeholder.
        Result<syntax::TokenStream, MacroError> runs = fail(MacroError::display(""));
        {
            // The scope object selects text runs for as long as it lives. The block closes before
            // the comparisons, so encoding and printing happen outside it.
            syntax::TextRunScope scope;
            runs = expand_with_data(parse(row.input), data, true);
        }
        // If an expansion fails in one form it must fail in the other, with the same message.
        ASSERT_EQ(runs.has_value(), trees.has_value());
        if (!trees) {
            EXPECT_EQ(message(runs.error()), message(trees.error()));
            continue;
        }
        // Without this check the comparisons below would also pass if the scope had no effect and
        // both results were plain trees.
        EXPECT_TRUE(syntax::has_text_runs(*runs));
        EXPECT_EQ(bridge::encode_output(*runs), bridge::encode_output(*trees));
        EXPECT_EQ(syntax::to_string(*runs), syntax::to_string(*trees));
    }
}

}  // namespace
}  // namespace vorn::macros::query
