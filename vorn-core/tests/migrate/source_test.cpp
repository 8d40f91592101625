/*
 * Checks how a directory of SQL files becomes a sorted list of migrations, each paired with the
 * path it came from. The tests write real files into a fresh directory, resolve it and inspect the
 * result or the error. File names supply version, description and type; contents supply the SQL
 * text, the checksum and the no-transaction flag. Names that do not have the shape of a migration
 * are passed over, but one that has it and cannot be parsed or read fails the whole call. Hashing
 * and the choice of type by suffix are also tested on their own.
 */
#include "vorn-core/src/migrate/source.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <span>

namespace vorn::core::migrate {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the system temp dir, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // The process id and a random number keep apart test processes running side by side, as
        // well as the two directories that one test uses together.
        path_ = fs::temp_directory_path() / fmt::format("vorn-migrate-{}-{:x}", ::getpid(), rd());
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code does not throw on a failed removal, which matters in a
        // destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // The name may contain a subdirectory, but that has to exist already. The temporary stream
    // closes at the end of its statement, so the file is complete when the path is returned.
    fs::path write(const std::string& name, std::string_view contents) const {
        fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }

private:
    fs::path path_;
};

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Two digits with a leading zero for each byte, so 0x0a becomes "0a" and a 48-byte digest
    // gives 96 characters.
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

TEST(Sha384, MatchesPublishedVectors) {
    EXPECT_EQ(
        hex(sha384("")),
        "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b");
    EXPECT_EQ(
        hex(sha384("abc")),
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
    EXPECT_EQ(
        hex(sha384("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
        "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b");
}

TEST(ResolveBlocking, EmptyDirectoryYieldsNoMigrations) {
    TempDir dir;
    auto result = resolve_blocking(dir.path());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->empty());
}

TEST(ResolveBlocking, ReadsVersionDescriptionAndTypeFromFileNames) {
    struct Case {
        std::string file;
        std::int64_t version;
        std::string description;
        MigrationType type;
    };
    // The version is everything before the first underscore and may have leading zeros or a sign,
    // over the full 64-bit range. The suffix is removed as often as it repeats, so
    // "20240101_x.sql.sql" leaves "x". Each remaining underscore turns into one space, which makes
    // "a__b_c" into "a  b c" with two spaces. Each of the two bytes that are not UTF-8 becomes a
    // replacement character.
    const std::vector<Case> cases = {
        {"1_create_users.sql", 1, "create users", MigrationType::Simple},
        {"0002_add_index.up.sql", 2, "add index", MigrationType::ReversibleUp},
        {"0003_add_index.down.sql", 3, "add index", MigrationType::ReversibleDown},
        {"20240101_x.sql.sql", 20240101, "x", MigrationType::Simple},
        {"5_x.up.sql.up.sql", 5, "x", MigrationType::ReversibleUp},
        {"6_.sql", 6, "", MigrationType::Simple},
        {"7_a__b_c.sql", 7, "a  b c", MigrationType::Simple},
        {"+8_plus.sql", 8, "plus", MigrationType::Simple},
        {"-1_neg.sql", -1, "neg", MigrationType::Simple},
        {"9223372036854775807_max.sql", INT64_MAX, "max", MigrationType::Simple},
        {"-9223372036854775808_min.sql", INT64_MIN, "min", MigrationType::Simple},
        {"10_\xff\xfe.sql", 10, "\xEF\xBF\xBD\xEF\xBF\xBD", MigrationType::Simple},
    };
    TempDir dir;
    for (const auto& c : cases) dir.write(c.file, "SELECT 1;");

    auto result = resolve_blocking(dir.path());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->size(), cases.size());
    for (const auto& c : cases) {
        // The result is in version order and the table is not, so each migration is looked up by
        // its path.
        auto found = std::find_if(result->begin(), result->end(), [&](const ResolvedMigration& m) {
            return m.second == dir.path() / c.file;
        });
        ASSERT_NE(found, result->end()) << c.file;
        EXPECT_EQ(found->first.version, c.version) << c.file;
        EXPECT_EQ(found->first.description, c.description) << c.file;
        EXPECT_EQ(found->first.migration_type, c.type) << c.file;
        EXPECT_EQ(found->first.sql, "SELECT 1;") << c.file;
    }
    // Sorting is by number, not by name: as text, "10_" would come before "5_x".
    EXPECT_TRUE(std::is_sorted(result->begin(), result->end(), [](const auto& a, const auto& b) {
        return a.first.version < b.first.version;
    }));
    EXPECT_EQ(result->front().first.version, INT64_MIN);
    EXPECT_EQ(result->back().first.version, INT64_MAX);
}

// A migration needs an underscore and a suffix of exactly .sql in lower case, and has to be a
// file. That is why "notes.sql" and "1-init.sql" are skipped here, while "abc_init.sql" is an
// error in a later test.
TEST(ResolveBlocking, PassesOverFilesThatAreNotMigrations) {
    TempDir dir;
    dir.write("notes.txt", "x");
    dir.write("readme", "x");
    dir.write("1-init.sql", "x");
    dir.write("notes.sql", "x");
    dir.write("2_init.sql.bak", "x");
    dir.write("3_init.SQL", "x");
    // The directory's name would pass as a migration, so this shows that the kind of entry is
    // checked. The file inside would pass too and shows that subdirectories are not searched.
    fs::create_directory(dir.path() / "4_subdir.sql");
    dir.write("4_subdir.sql/5_inner.sql", "x");
    dir.write("1_kept.sql", "x");

    auto result = resolve_blocking(dir.path());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front().first.description, "kept");
}

TEST(ResolveBlocking, FollowsSymbolicLinksToFiles) {
    TempDir dir;
    // The target lies outside the resolved directory and has no version in its name. Version and
    // path therefore come from the link, and only the contents come from the target.
    TempDir elsewhere;
    fs::path target = elsewhere.write("shared.sql", "CREATE TABLE t (id INT);");
    fs::create_symlink(target, dir.path() / "1_linked.sql");

    auto result = resolve_blocking(dir.path());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ(result->front().first.sql, "CREATE TABLE t (id INT);");
    EXPECT_EQ(result->front().second, dir.path() / "1_linked.sql");
}

TEST(ResolveBlocking, FailuresEndTheWholeResolution) {
    // Setup and expected message are functions because some messages contain the path of the
    // temporary directory, which is new for each case.
    struct Case {
        std::string name;
        std::function<void(const TempDir&)> setup;
        std::function<std::string(const TempDir&)> message;
        bool has_source;
    };
    const std::vector<Case> cases = {
        {"non-numeric version",
         [](const TempDir& d) {
             // The valid file next to the bad one shows that no partial list is returned.
             d.write("1_fine.sql", "x");
             d.write("abc_init.sql", "x");
         },
         [](const TempDir&) {
             return std::string(
                 "error parsing migration filename \"abc_init.sql\"; expected integer version prefix (e.g. "
                 "`01_foo.sql`)");
         },
         false},
        {"empty version", [](const TempDir& d) { d.write("_init.sql", "x"); },
         [](const TempDir&) {
             return std::string(
                 "error parsing migration filename \"_init.sql\"; expected integer version prefix (e.g. "
                 "`01_foo.sql`)");
         },
         false},
        {"version out of range", [](const TempDir& d) { d.write("9223372036854775808_x.sql", "x"); },
         [](const TempDir&) {
             return std::string(
                 "error parsing migration filename \"9223372036854775808_x.sql\"; expected integer version "
                 "prefix (e.g. `01_foo.sql`)");
         },
         false},
        {"name quoted and escaped", [](const TempDir& d) { d.write("a\"b\\\t\xff_x.sql", "x"); },
         [](const TempDir&) {
             // The name appears quoted with escapes: the quote and backslash each get a backslash,
             // the tab becomes \t, and the invalid byte 0xff becomes a replacement character.
             return std::string(
                 "error parsing migration filename \"a\\\"b\\\\\\t\xEF\xBF\xBD_x.sql\"; expected integer "
                 "version "
                 "prefix (e.g. `01_foo.sql`)");
         },
         false},
        {"contents not UTF-8", [](const TempDir& d) { d.write("1_bad.sql", "SELECT '\xc3\x28';"); },
         [](const TempDir& d) {
             // The byte 0xc3 opens a two-byte sequence, but 0x28 is a plain parenthesis and cannot
             // continue it. Unlike a bad byte in a file name, which is replaced, one in the
             // contents is an error, so the SQL text is never silently altered.
             return fmt::format("error reading contents of migration {}: stream did not contain valid UTF-8",
                                (d.path() / "1_bad.sql").string());
         },
         true},
        {"dangling symbolic link",
         [](const TempDir& d) { fs::create_symlink(d.path() / "gone.sql", d.path() / "1_dangling.sql"); },
         [](const TempDir& d) {
             // Links are followed, so a missing target is an error and not a file to skip. The
             // system's own error is not part of this message and is only available as the source.
             return fmt::format("error getting metadata of migration path {}",
                                (d.path() / "1_dangling.sql").string());
         },
         true},
    };
    for (const auto& c : cases) {
        // Each case gets a directory of its own; a bad file left by an earlier case would
        // otherwise make the later ones fail.
        TempDir dir;
        c.setup(dir);
        auto result = resolve_blocking(dir.path());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.message(dir)) << c.name;
        EXPECT_EQ(result.error().source() != nullptr, c.has_source) << c.name;
    }
}

TEST(ResolveBlocking, MissingDirectoryReportsTheOperatingSystemError) {
    TempDir dir;
    fs::path missing = dir.path() / "nope";
    auto result = resolve_blocking(missing);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, fmt::format("error reading migration directory {}: No such file or "
                                                  "directory (os error 2)",
                                                  missing.string()));
    // The system error is kept next to the text, so callers can test its kind instead of searching
    // the message.
    ASSERT_TRUE(result.error().io_error);
    EXPECT_EQ(result.error().io_error->kind(), IoErrorKind::NotFound);
}

// The marker is a plain comparison with the first bytes of the file. Text may follow it directly,
// as in "-- no-transactionally", but a space, a newline or a byte order mark in front of it
// defeats it, and so do capital letters or a missing last letter.
TEST(ResolveBlocking, NoTransactionMarkerOnlyCountsAtTheVeryFirstByte) {
    struct Case {
        std::string contents;
        bool no_tx;
    };
    const std::vector<Case> cases = {
        {"-- no-transaction\nCREATE INDEX i ON t (c);", true},
        {"-- no-transaction", true},
        {"-- no-transactionally", true},
        {" -- no-transaction\nSELECT 1;", false},
        {"\n-- no-transaction\nSELECT 1;", false},
        {"\xEF\xBB\xBF-- no-transaction\nSELECT 1;", false},
        {"-- no-transactio", false},
        {"-- No-Transaction\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("1_m.sql", c.contents);
        auto result = resolve_blocking(dir.path());
        ASSERT_TRUE(result) << result.error().message;
        ASSERT_EQ(result->size(), 1u);
        EXPECT_EQ(result->front().first.no_tx, c.no_tx) << c.contents;
        EXPECT_EQ(result->front().first.sql, c.contents) << "the marker stays in the SQL text";
    }
}

TEST(ResolveBlocking, ChecksumIsSha384OfTheExactFileBytes) {
    TempDir dir;
    const std::string contents = "-- no-transaction\nCREATE TABLE users (id INT);\n";
    dir.write("1_a.sql", contents);
    std::string changed = contents;
    // The text ends in ")", ";" and a newline, so the third byte from the end is the closing
    // parenthesis. The length stays the same and exactly one byte differs.
    changed[changed.size() - 3] = ']';
    dir.write("2_b.sql", changed);
    // This copy starts after the first newline and so lacks only the marker line.
    dir.write("3_c.sql", contents.substr(contents.find('\n') + 1));

    auto result = resolve_blocking(dir.path());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->size(), 3u);
    // The versions 1, 2 and 3 fix the order of the result. The names are references into it, so it
    // has to stay alive and unchanged while they are used.
    const auto& [a, b, c] = std::tie((*result)[0].first, (*result)[1].first, (*result)[2].first);
    EXPECT_EQ(a.checksum, sha384(contents));
    EXPECT_NE(a.checksum, b.checksum) << "one changed byte changes the checksum";
    EXPECT_NE(a.checksum, c.checksum) << "the marker line is covered";
    // A migration built directly computes its checksum from the SQL text alone: with "abc" it
    // equals the published value for those three bytes, whatever the version and description.
    EXPECT_EQ(
        hex(Migration(1, "x", MigrationType::Simple, "abc", false).checksum),
        "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

// Sorting has to be stable, so files of equal version stay in the order in which they were listed.
// That order depends on the file system, so the test reads it from the same unchanged directory
// instead of writing it out.
TEST(ResolveBlocking, EqualVersionsKeepTheDirectoryListingOrder) {
    TempDir dir;
    for (const char* name : {"2_b.up.sql", "1_a.sql", "2_b.down.sql", "2_c.sql", "0_z.sql"})
        dir.write(name, "x");
    std::vector<fs::path> listed_twos;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with("2_")) listed_twos.push_back(entry.path());

    auto result = resolve_blocking(dir.path());
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->size(), 5u);
    EXPECT_EQ((*result)[0].first.version, 0);
    EXPECT_EQ((*result)[1].first.version, 1);
    // Versions 0 and 1 take the first two places, which leaves the three files of version 2 at
    // positions 2 to 4.
    std::vector<fs::path> resolved_twos = {(*result)[2].second, (*result)[3].second, (*result)[4].second};
    EXPECT_EQ(resolved_twos, listed_twos);
}

TEST(MigrationType, FromFilenameAndSuffix) {
    struct Case {
        std::string_view name;
        MigrationType type;
        std::string_view suffix;
    };
    // The end of the name decides, so "x.up.down.sql" is a down migration. In "up.sql" there is no
    // dot before "up", so it is only a simple file that happens to have that name.
    for (const Case& c : std::vector<Case>{{"x.sql", MigrationType::Simple, ".sql"},
                                           {"x.up.sql", MigrationType::ReversibleUp, ".up.sql"},
                                           {"x.down.sql", MigrationType::ReversibleDown, ".down.sql"},
                                           {"x.up.down.sql", MigrationType::ReversibleDown, ".down.sql"},
                                           {"up.sql", MigrationType::Simple, ".sql"}}) {
        EXPECT_EQ(MigrationType::from_filename(c.name), c.type) << c.name;
        EXPECT_EQ(MigrationType::from_filename(c.name).suffix(), c.suffix) << c.name;
    }
}

}  // namespace
}  // namespace vorn::core::migrate
