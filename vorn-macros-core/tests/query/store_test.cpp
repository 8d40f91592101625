#include "vorn-macros-core/src/query/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vorn-macros-core/tests/query/support.hpp"

namespace vorn::macros::query {
namespace {

using namespace test_support;

TEST(OfflineDataCacheTest, ReadsEachFileOnceAndChecksTheQueryEveryTime) {
    clear_offline_data_cache();
    TempDir dir;
    fs::path file = dir.path() / data_file_name(kUsersSql);
    write_file(file, kUsersDocument + "\n");

    auto first = load_data_file(file, kUsersSql);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->query, kUsersSql);

    // The file is not read again: a broken file on disk is not noticed.
    write_file(file, "garbage");
    auto second = load_data_file(file, kUsersSql);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->hash, first->hash);

    // A different statement mapped to the same file is a collision, cached or not.
    auto collision = load_data_file(file, "SELECT 2");
    ASSERT_FALSE(collision.has_value());
    EXPECT_EQ(collision.error(), "hash collision for saved query data");

    fs::path other = dir.path() / "other.json";
    write_file(other, kUsersDocument);
    auto fresh_collision = load_data_file(other, "SELECT 2");
    ASSERT_FALSE(fresh_collision.has_value());
    EXPECT_EQ(fresh_collision.error(), "hash collision for saved query data");
    // ... and nothing was cached for it.
    write_file(other, "garbage");
    EXPECT_FALSE(load_data_file(other, kUsersSql).has_value());
}

TEST(OfflineDataCacheTest, ReadFailuresAreReportedAndNotCached) {
    clear_offline_data_cache();
    TempDir dir;
    fs::path missing = dir.path() / "query-missing.json";
    auto r = load_data_file(missing, "q");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "failed to read saved query path " + missing.native() +
                             ": No such file or directory (os error 2)");

    fs::path binary = dir.path() / "query-binary.json";
    write_file(binary, "{\"query\": \"\xff\"}");
    auto not_utf8 = load_data_file(binary, "q");
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error(),
              "failed to read saved query path " + binary.native() + ": stream did not contain valid UTF-8");

    write_file(missing, R"({"db_name": "MySQL", "query": "q", "describe": {}})");
    auto no_hash = load_data_file(missing, "q");
    ASSERT_FALSE(no_hash.has_value());
    EXPECT_EQ(no_hash.error(), "missing field `hash`");
}

// A hand-edited file may nest values arbitrarily deep, in ignored members
// or inside `describe`; reading it fails cleanly instead of overflowing the
// compiler's stack, while ordinary nesting still reads.
TEST(OfflineDataCacheTest, DeeplyNestedValuesAreRefusedNotFollowed) {
    clear_offline_data_cache();
    TempDir dir;
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string head = R"({"db_name": "MySQL", "query": "q", "hash": "h", )";
    const std::string empty_describe = R"("describe": {"columns": [], "nullable": []})";
    const std::pair<std::string, std::string> files[] = {
        {"extra", head + R"("extra": )" + nested(200000) + ", " + empty_describe + "}"},
        {"describe", head + R"("describe": {"columns": [], "nullable": [], "x": )" + nested(200000) + "}}"},
    };
    for (const auto& [name, text] : files) {
        const fs::path path = dir.path() / ("query-" + name + ".json");
        write_file(path, text);
        auto r = load_data_file(path, "q");
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error(), "recursion limit exceeded") << name;
    }
    const fs::path fine = dir.path() / "query-fine.json";
    write_file(fine, head + R"("extra": )" + nested(100) + ", " + empty_describe + "}");
    auto r = load_data_file(fine, "q");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(QueryData::from_dyn_data(*r).has_value());
}

TEST(SaveDataFileTest, WritesTheDocumentWithOneTrailingNewlineAndReplacesAnOldFile) {
    TempDir dir;
    QueryData data = QueryData::from_describe(std::string(kUsersSql), users_describe());
    fs::path file = dir.path() / data_file_name(kUsersSql);
    write_file(
        file,
        "stale and much longer than the new document would ever be ..................................."
        "..............................................................................................."
        "...............................................................................................");
    ASSERT_TRUE(save_data_file(data, dir.path()).has_value());
    EXPECT_EQ(read_file(file), kUsersDocument + "\n");
    // Nothing else is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SaveDataFileTest, ConcurrentSavesOfOneStatementAllSucceedWithACompleteFile) {
    TempDir dir;
    QueryData data = QueryData::from_describe(std::string(kUsersSql), users_describe());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (!save_data_file(data, dir.path()).has_value()) ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(read_file(dir.path() / data_file_name(kUsersSql)), kUsersDocument + "\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SaveDataFileTest, UnwritableDirectoryFailsUnlessTheSameDocumentIsAlreadyThere) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir dir;
    QueryData data = QueryData::from_describe(std::string(kUsersSql), users_describe());
    ASSERT_TRUE(save_data_file(data, dir.path()).has_value());
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(save_data_file(data, dir.path()).has_value());

    QueryData other = QueryData::from_describe("SELECT 1", MySqlDescribe({}, std::size_t{0}, {}));
    auto r = save_data_file(other, dir.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("failed to exclusively create \"" + dir.path().native() + "/.query-", 0), 0u)
        << r.error();
    EXPECT_NE(r.error().find("kind: PermissionDenied"), std::string::npos);
}

TEST(SaveDataFileTest, MissingDirectoryIsAnError) {
    TempDir dir;
    QueryData data = QueryData::from_describe("SELECT 1", MySqlDescribe({}, std::size_t{0}, {}));
    auto r = save_data_file(data, dir.path() / "nope");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("kind: NotFound"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace vorn::macros::query
