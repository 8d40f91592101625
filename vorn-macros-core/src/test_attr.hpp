#pragma once
// `#[vorn::test]`: turns a function into a test. A function without
// parameters runs on `::vorn::test_block_on`; one with parameters is handed
// to the runtime's test harness with the migrations and fixture scripts that
// the attribute's arguments name:
//
//   #[vorn::test(migrations = "db/migrations", fixtures("users", "posts"))]
//   async fn finds_users(pool: MySqlPool) { ... }

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-macros-core/src/error.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::test_attr {

// How one `fixtures(...)` entry names its files.
struct FixturesType {
    enum class Kind : std::uint8_t {
        Unset,          // `fixtures()`
        InFixturesDir,  // bare names: "fixtures/<name>[.sql]"
        InCustomDir,    // `fixtures(path = "<dir>", scripts(...))`: "<dir>/<name>[.sql]"
        FullPath,       // names with a directory part, taken as written
    };
    Kind kind = Kind::Unset;
    std::optional<syntax::LitStr> dir;  // InCustomDir
};

struct FixtureGroup {
    FixturesType type;
    std::vector<syntax::LitStr> names;
};

// Where the test's migrations come from.
struct MigrationsOpt {
    enum class Kind : std::uint8_t {
        DefaultDir,    // nothing written: ./migrations, if the directory exists
        FromDir,       // `migrations = "<dir>"`
        FromMigrator,  // `migrator = "<path to a Migrator>"`
        NoMigrations,  // `migrations = false`
    };
    Kind kind = Kind::DefaultDir;
    std::optional<syntax::LitStr> dir;     // FromDir
    std::optional<syntax::Path> migrator;  // FromMigrator
};

struct TestAttrArgs {
    std::vector<FixtureGroup> fixtures;  // in the order written
    MigrationsOpt migrations;
};

// The attribute's arguments: `key`, `key = value` and `key(...)` entries.
using AttributeArgs = syntax::Punctuated<syntax::Meta>;

Result<syntax::TokenStream, MacroError> expand(syntax::TokenStream args, const syntax::ItemFn& item);
Result<syntax::TokenStream, MacroError> expand_simple(const syntax::ItemFn& item);
Result<syntax::TokenStream, MacroError> expand_advanced(const AttributeArgs& args,
                                                        const syntax::ItemFn& item);

syntax::ParseResult<TestAttrArgs> parse_args(const AttributeArgs& args);
// A literal of the plain `fixtures("a", "b/c.sql")` form, added to `names`.
syntax::ParseResult<void> parse_fixtures_args(FixturesType& type, const syntax::LitStr& name,
                                              std::vector<syntax::LitStr>& names);
// `path = "<dir>"` of the keyword form.
syntax::ParseResult<void> parse_fixtures_path_args(FixturesType& type, const syntax::LitStr& dir);
// The content of `scripts(...)`: comma-separated string literals.
syntax::ParseResult<void> parse_fixtures_scripts_args(FixturesType& type, syntax::ParseStream& content,
                                                      std::vector<syntax::LitStr>& names);

// Appends ".sql" when the last path component has no extension.
std::string add_sql_extension_if_missing(std::string_view name);
// The file a fixture name stands for, relative to the test's source file.
std::string fixture_path(const FixturesType& type, std::string_view name);

}  // namespace vorn::macros::test_attr
