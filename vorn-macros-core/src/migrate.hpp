#pragma once
// `migrate!("dir")`: reads a migrations directory while the client compiles
// and expands to a `::vorn::migrate::Migrator` with every migration embedded
// (the SQL through `include_str!`, so edits to a file recompile the client;
// the directory is watched for added and removed files, see `common.hpp`).

#include <filesystem>
#include <string_view>

#include "vorn-macros-core/src/error.hpp"
#include "vorn-core/src/migrate/migration.hpp"
#include "vorn-core/src/migrate/migration_type.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::migrate {

// The literal's value resolved as a manifest-relative directory; path errors
// point at the literal.
Result<syntax::TokenStream, MacroError> expand_migrator_from_lit_dir(const syntax::LitStr& dir);
Result<syntax::TokenStream, MacroError> expand_migrator_from_dir(std::string_view dir, syntax::Span span);
// The migrator expression for a directory on disk.
Result<syntax::TokenStream, MacroError> expand_migrator(const std::filesystem::path& dir);

// `::vorn::migrate::MigrationType::<Variant>`.
struct QuoteMigrationType {
    core::migrate::MigrationType type;
};
// `::vorn::migrate::Migration { ... }` for a migration read from `path`.
struct QuoteMigration {
    const core::migrate::Migration& migration;
    const std::filesystem::path& path;
};

void to_tokens(const QuoteMigrationType& value, syntax::TokenStream& out);
void to_tokens(const QuoteMigration& value, syntax::TokenStream& out);

}  // namespace vorn::macros::migrate
