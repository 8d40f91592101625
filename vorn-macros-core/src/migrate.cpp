/*
 * Turns a directory of migrations into the tokens of a Rust `Migrator` expression. The literal and
 * text entry points only resolve their argument to a path and hand it to `expand_migrator`, which
 * canonicalizes the directory, puts it under watch, reads the migrations and renders each through
 * the `to_tokens` overloads. A problem with the directory as a whole ends the expansion with a
 * `MacroError`, while a problem with the path of one SQL file is written into the output as
 * tokens.
 */
#include "vorn-macros-core/src/migrate.hpp"

#include <fmt/format.h>

#include <vector>

#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/io/utf8.hpp"
#include "vorn-core/src/migrate/source.hpp"
#include "vorn-macros-core/src/common.hpp"
#include "vorn-macros-core/src/error.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::migrate {
namespace {

namespace fs = std::filesystem;
using syntax::Ident;
using syntax::Literal;
using syntax::quote;
using syntax::Span;
using syntax::TokenStream;

// The SQL of a migration as the client compiles it: `include_str!` of the
// canonical path, so that the compiler reads the file itself and tracks it.
// A path that cannot be included becomes a `compile_error!` in place; the
// rest of the expansion stands.
TokenStream sql_tokens(const fs::path& path, Span span) {
    // The canonical form makes the path absolute, so `include_str!` does not resolve it against
    // the source file that invokes the macro.
    auto canonical = core::io::canonicalize(path);
    if (!canonical) {
        Literal message =
            Literal::string(fmt::format("error canonicalizing migration path {}: {}",
                                        core::migrate::display_path(path), canonical.error().display()),
                            span);
        return quote(span, "compile_error!(#message)", {{"message", message}});
    }
    // File names on disk can be arbitrary bytes, but a Rust string literal must be valid UTF-8, so
    // such a path is refused before it is put into one.
    if (!core::io::check_utf8(canonical->native())) {
        Literal message = Literal::string(fmt::format("migration path cannot be represented as a string: {}",
                                                      core::migrate::display_path(path)),
                                          span);
        return quote(span, "compile_error!(#message)", {{"message", message}});
    }
    Literal literal = Literal::string(canonical->native(), span);
    return quote(span, "include_str!(#path)", {{"path", literal}});
}

}  // namespace

void to_tokens(const QuoteMigrationType& value, TokenStream& out) {
    const Span span = Span::call_site();
    // The variant is spelled exactly as `name()` returns it, so that text has to match the Rust
    // enum's own spelling.
    Ident variant{std::string(value.type.name()), false, span};
    syntax::quote_into(out, span, "::vorn::migrate::MigrationType:: #variant", {{"variant", variant}});
}

void to_tokens(const QuoteMigration& value, TokenStream& out) {
    const Span span = Span::call_site();
    const auto& m = value.migration;
    Literal version = syntax::make_signed_int_literal(m.version, "i64", span);
    Literal description = Literal::string(m.description, span);
    QuoteMigrationType migration_type{m.migration_type};
    TokenStream sql = sql_tokens(value.path, span);
    // Rust's token model has no boolean literal: `true` and `false` are identifiers, hence an
    // `Ident` here.
    Ident no_tx{m.no_tx ? "true" : "false", false, span};
    std::vector<Literal> checksum;
    checksum.reserve(m.checksum.size());
    // Each byte becomes its own suffixed literal, so bytes 0x0a and 0xff give the array `&[10u8,
    // 255u8]`.
    for (std::uint8_t byte : m.checksum) checksum.push_back(syntax::make_int_literal(byte, "u8", span));

    syntax::quote_into(out, span, R"(
        ::vorn::migrate::Migration {
            version: #version,
            description: ::std::borrow::Cow::Borrowed(#description),
            migration_type: #migration_type,
            sql: ::std::borrow::Cow::Borrowed(#sql),
            no_tx: #no_tx,
            checksum: ::std::borrow::Cow::Borrowed(&[#(#checksum),*]),
        }
    )",
                       {{"version", version},
                        {"description", description},
                        {"migration_type", migration_type},
                        {"sql", sql},
                        {"no_tx", no_tx},
                        {"checksum", checksum}});
}

Result<TokenStream, MacroError> expand_migrator_from_lit_dir(const syntax::LitStr& dir) {
    return expand_migrator_from_dir(dir.value, dir.span);
}

Result<TokenStream, MacroError> expand_migrator_from_dir(std::string_view dir, Span span) {
    // The span matters only to `resolve_path`; errors from the later steps have no place in the
    // source and are reported at the call site.
    VORN_TRY(fs::path path, resolve_path(dir, span));
    return expand_migrator(path);
}

Result<TokenStream, MacroError> expand_migrator(const fs::path& dir) {
    auto canonical = core::io::canonicalize(dir);
    if (!canonical) {
        return fail(
            MacroError::display(fmt::format("error canonicalizing migration directory {}: {}",
                                            core::migrate::display_path(dir), canonical.error().display())));
    }
    // A migration added or removed changes the answer as well.
    watch_directory(*canonical);
    // Resolving comes after the watch, so the directory is already registered when its contents
    // turn out to be unusable and the expansion fails here.
    auto resolved = core::migrate::resolve_blocking(*canonical);
    if (!resolved) return fail(MacroError::display(resolved.error().display()));

    std::vector<TokenStream> migrations;
    migrations.reserve(resolved->size());
    for (const auto& [migration, path] : *resolved) {
        TokenStream tokens;
        // `QuoteMigration` holds references only. It is built as a temporary for this one call,
        // while `resolved` still owns the migration and its path.
        to_tokens(QuoteMigration{migration, path}, tokens);
        migrations.push_back(std::move(tokens));
    }
    // Only `migrations` is set here; the struct update takes all other fields from `DEFAULT`. The
    // repetition joins the entries with commas, so an empty list gives `&[]`.
    return quote(Span::call_site(), R"(
        ::vorn::migrate::Migrator {
            migrations: ::std::borrow::Cow::Borrowed(&[#(#migrations),*]),
            ..::vorn::migrate::Migrator::DEFAULT
        }
    )",
                 {{"migrations", migrations}});
}

}  // namespace vorn::macros::migrate
