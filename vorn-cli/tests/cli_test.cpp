// The CLI's pure pieces: database names quoted as identifiers, query-data
// file names, and which workspace members use the macros.

#include <gtest/gtest.h>

#include "vorn-cli/src/cargo.hpp"
#include "vorn-cli/src/database.hpp"
#include "vorn-cli/src/prepare.hpp"

namespace vorn::cli {
namespace {

TEST(DatabaseName, QuotedAsOneIdentifierWhateverItHolds) {
    struct Case {
        std::string name;
        std::string quoted;  // empty: refused
    };
    const Case cases[] = {
        {"app", "`app`"},
        {"a`b", "`a``b`"},
        {"x`; DROP DATABASE y; --", "`x``; DROP DATABASE y; --`"},
        {"日本", "`日本`"},
        {std::string(64, 'd'), "`" + std::string(64, 'd') + "`"},
        {"", ""},
        {std::string(65, 'd'), ""},
        {std::string("a\0b", 3), ""},
        {"trailing ", ""},
    };
    for (const auto& c : cases) {
        auto quoted = quote_database_name(c.name);
        if (c.quoted.empty())
            EXPECT_FALSE(quoted) << c.name;
        else
            EXPECT_EQ(quoted ? *quoted : quoted.error().message, c.quoted);
    }
}

TEST(QueryFiles, OnlyTheMacrosFileNamesCount) {
    const std::string hex(64, 'a');
    EXPECT_TRUE(is_query_file_name("query-" + hex + ".json"));
    for (std::string name :
         {"query-" + hex + ".json.tmp", ".query-" + hex + ".json", "query-" + hex.substr(1) + ".json",
          "query-" + std::string(64, 'A') + ".json", std::string("README.md"), std::string("query-.json")})
        EXPECT_FALSE(is_query_file_name(name)) << name;
}

TEST(QueryFiles, DiffSortsFilesIntoMissingStaleAndUnused) {
    QueryFiles present{{"a", "1"}, {"b", "2"}, {"c", ""}, {"d", "4"}};
    QueryFiles wanted{{"a", "1"}, {"b", "changed"}, {"c", "3"}, {"e", "5"}};
    auto d = diff(present, wanted);
    EXPECT_EQ(d.added, std::vector<std::string>{"e"});
    EXPECT_EQ(d.changed, (std::vector<std::string>{"b", "c"})) << "an unreadable file is stale";
    EXPECT_EQ(d.removed, std::vector<std::string>{"d"});
    EXPECT_TRUE(diff(wanted, wanted).empty());
}

TEST(Metadata, MembersThatDependOnVornUseTheMacros) {
    auto workspace = parse_metadata(R"({
      "workspace_root": "/w", "target_directory": "/w/target",
      "workspace_members": ["path+file:///w/a#0.1.0", "path+file:///w/b#0.1.0", "path+file:///w/vorn#0.1.0"],
      "packages": [
        {"name": "a", "version": "0.1.0", "id": "path+file:///w/a#0.1.0", "manifest_path": "/w/a/Cargo.toml",
         "dependencies": [{"name": "vorn", "kind": null}]},
        {"name": "b", "version": "0.1.0", "id": "path+file:///w/b#0.1.0", "manifest_path": "/w/b/Cargo.toml",
         "dependencies": [{"name": "serde", "kind": null}]},
        {"name": "vorn", "version": "0.1.0", "id": "path+file:///w/vorn#0.1.0", "manifest_path": "/w/vorn/Cargo.toml",
         "dependencies": [{"name": "vorn-macros", "kind": null}]},
        {"name": "serde", "version": "1.0.0", "id": "registry+https://x#serde@1.0.0", "manifest_path": "/r/Cargo.toml",
         "dependencies": [{"name": "vorn", "kind": null}]}
      ]})");
    ASSERT_TRUE(workspace) << workspace.error().message;
    EXPECT_EQ(workspace->root, "/w");
    ASSERT_EQ(workspace->members.size(), 3u) << "only workspace members";
    EXPECT_TRUE(workspace->members[0].uses_vorn);
    EXPECT_FALSE(workspace->members[1].uses_vorn);
    EXPECT_FALSE(workspace->members[2].uses_vorn) << "vorn itself carries the macros";
    EXPECT_FALSE(parse_metadata("{}"));
    EXPECT_FALSE(parse_metadata("not json"));
}

}  // namespace
}  // namespace vorn::cli
