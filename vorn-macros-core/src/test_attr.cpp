#include "vorn-macros-core/src/test_attr.hpp"

#include <filesystem>

#include "vorn-macros-core/src/common.hpp"
#include "vorn-macros-core/src/migrate.hpp"
#include "vorn-macros-core/src/syntax/meta.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::test_attr {
namespace {

using syntax::Delimiter;
using syntax::Ident;
using syntax::Literal;
using syntax::LitStr;
using syntax::NestedMeta;
using syntax::ParseResult;
using syntax::ParseStream;
using syntax::quote;
using syntax::Span;
using syntax::SyntaxError;
using syntax::TokenStream;

// A path's components as Rust's `Path::components` yields them on Unix: a
// root, then the non-empty parts, where `.` counts only as the first part of
// a relative path.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) parts.push_back("/");
    bool first = !path.starts_with('/');
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (!part.empty() && (part != "." || first)) parts.push_back(part);
        first = false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

bool has_extension(std::string_view path) {
    auto parts = path_components(path);
    if (parts.empty()) return false;
    std::string_view name = parts.back();
    if (name == "/" || name == "." || name == "..") return false;
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0;
}

// The keyword form `fixtures(path = "<dir>", scripts("a", "b"))`.
ParseResult<FixtureGroup> parse_keyword_fixtures(const syntax::MetaList& list) {
    FixtureGroup group;
    VORN_CHECK(syntax::parse_nested_meta(list, [&](NestedMeta& meta) -> ParseResult<void> {
        if (meta.path.is_ident("path")) {
            if (group.type.kind != FixturesType::Kind::Unset)
                return fail(meta.error("`path` must be the first argument of `fixtures`"));
            VORN_TRY(ParseStream * value, meta.value());
            VORN_TRY(LitStr dir, value->parse_lit_str());
            return parse_fixtures_path_args(group.type, dir);
        }
        if (meta.path.is_ident("scripts")) {
            if (group.type.kind != FixturesType::Kind::InCustomDir)
                return fail(meta.error(
                    "`scripts` must be the second argument of `fixtures` and used together with `path`"));
            VORN_TRY(auto scripts, meta.input.parse_group(Delimiter::Parenthesis));
            return parse_fixtures_scripts_args(group.type, scripts.content, group.names);
        }
        return fail(meta.error("unexpected fixture meta"));
    }));
    return group;
}

// One `fixtures(...)` entry. The keyword form is tried first; when it does
// not fit, the content is read as a list of file names. Content that starts
// with a key was meant as the keyword form, so its own error is the useful
// one; the list reading would only say that a string literal was expected.
ParseResult<FixtureGroup> parse_fixtures_entry(const syntax::MetaList& list) {
    auto keyword = parse_keyword_fixtures(list);
    if (keyword) return std::move(keyword).value();
    if (ParseStream(list.group.stream, list.group.close).peek_any_ident())
        return fail(std::move(keyword).error());

    ParseStream content(list.group.stream, list.group.close);
    VORN_TRY(auto names, syntax::parse_terminated<LitStr>(content));
    FixtureGroup group;
    for (const LitStr& name : names) VORN_CHECK(parse_fixtures_args(group.type, name, group.names));
    return group;
}

ParseResult<void> parse_migrations_value(MigrationsOpt& opt, const syntax::Meta& meta,
                                         const syntax::MetaNameValue& entry) {
    if (opt.kind != MigrationsOpt::Kind::DefaultDir)
        return fail(
            syntax::error_spanned(meta.tokens, "cannot have more than one `migrations` or `migrator` arg"));
    const syntax::Lit* lit = entry.value.as_lit();
    if (lit == nullptr) return fail(syntax::error_spanned(entry.path.tokens, "expected string or `false`"));
    if (auto* dir = lit->get<LitStr>()) {
        opt.kind = MigrationsOpt::Kind::FromDir;
        opt.dir = *dir;
        return {};
    }
    if (auto* flag = lit->get<syntax::LitBool>()) {
        if (flag->value) return fail(SyntaxError("`migrations = true` is redundant", flag->span));
        opt.kind = MigrationsOpt::Kind::NoMigrations;
        return {};
    }
    return fail(SyntaxError("expected string or `false`", lit->span()));
}

ParseResult<void> parse_migrator_value(MigrationsOpt& opt, const syntax::MetaNameValue& entry) {
    if (opt.kind != MigrationsOpt::Kind::DefaultDir)
        return fail(syntax::error_spanned(entry.path.tokens,
                                          "cannot have more than one `migrations` or `migrator` arg"));
    const syntax::Lit* lit = entry.value.as_lit();
    const LitStr* path = lit != nullptr ? lit->get<LitStr>() : nullptr;
    if (path == nullptr) return fail(syntax::error_spanned(entry.path.tokens, "expected string"));
    VORN_TRY(syntax::Path migrator, path->parse<syntax::Path>());
    opt.kind = MigrationsOpt::Kind::FromMigrator;
    opt.migrator = std::move(migrator);
    return {};
}

// The wrapper's local variables. Mixed-site hygiene keeps them apart from the
// user's names: a test named `args` still names its inner function.
Ident args_local() {
    return Ident{"args", false, Span::mixed_site()};
}
Ident fn_local() {
    return Ident{"f", false, Span::mixed_site()};
}

// `args.migrator(&<migrator>);`, or nothing.
Result<TokenStream, MacroError> migrations_statement(const MigrationsOpt& opt) {
    const Span span = Span::call_site();
    TokenStream migrator;
    switch (opt.kind) {
        case MigrationsOpt::Kind::NoMigrations:
            return TokenStream{};
        case MigrationsOpt::Kind::DefaultDir: {
            VORN_TRY(std::filesystem::path dir, resolve_path("./migrations", span));
            std::error_code ec;
            if (!std::filesystem::is_directory(dir, ec)) return TokenStream{};
            VORN_TRY(migrator, migrate::expand_migrator(dir));
            break;
        }
        case MigrationsOpt::Kind::FromDir: {
            VORN_TRY(migrator, migrate::expand_migrator_from_lit_dir(*opt.dir));
            break;
        }
        case MigrationsOpt::Kind::FromMigrator:
            migrator = syntax::tokens_of(*opt.migrator);
            break;
    }
    return quote(span, "#args.migrator(& #migrator);", {{"args", args_local()}, {"migrator", migrator}});
}

// `::vorn::testing::TestFixture { path: "<file>", contents: include_str!("<file>"), }`
TokenStream fixture_expression(const FixtureGroup& group, const LitStr& name) {
    const Span span = Span::call_site();
    Literal path = Literal::string(fixture_path(group.type, name.value), span);
    return quote(span, "::vorn::testing::TestFixture { path: #path, contents: include_str!(#path), }",
                 {{"path", path}});
}

}  // namespace

std::string add_sql_extension_if_missing(std::string_view name) {
    std::string out(name);
    if (!has_extension(name)) out += ".sql";
    return out;
}

std::string fixture_path(const FixturesType& type, std::string_view name) {
    switch (type.kind) {
        case FixturesType::Kind::InFixturesDir:
            return "fixtures/" + add_sql_extension_if_missing(name);
        case FixturesType::Kind::InCustomDir:
            return type.dir->value + "/" + add_sql_extension_if_missing(name);
        case FixturesType::Kind::FullPath:
        case FixturesType::Kind::Unset:
            break;
    }
    return std::string(name);
}

ParseResult<void> parse_fixtures_args(FixturesType& type, const LitStr& name, std::vector<LitStr>& names) {
    const bool full_path = path_components(name.value).size() > 1;
    switch (type.kind) {
        case FixturesType::Kind::Unset:
            type.kind = full_path ? FixturesType::Kind::FullPath : FixturesType::Kind::InFixturesDir;
            break;
        case FixturesType::Kind::InFixturesDir:
            if (full_path) return fail(SyntaxError("expected only relative path fixtures", name.span));
            break;
        case FixturesType::Kind::FullPath:
            if (!full_path) return fail(SyntaxError("expected only explicit path fixtures", name.span));
            break;
        case FixturesType::Kind::InCustomDir:
            break;
    }
    names.push_back(name);
    return {};
}

ParseResult<void> parse_fixtures_path_args(FixturesType& type, const LitStr& dir) {
    type.kind = FixturesType::Kind::InCustomDir;
    type.dir = dir;
    return {};
}

ParseResult<void> parse_fixtures_scripts_args(FixturesType&, ParseStream& content,
                                              std::vector<LitStr>& names) {
    VORN_TRY(auto scripts, syntax::parse_terminated<LitStr>(content));
    for (const LitStr& script : scripts) names.push_back(script);
    return {};
}

ParseResult<TestAttrArgs> parse_args(const AttributeArgs& args) {
    TestAttrArgs parsed;
    for (const syntax::Meta& meta : args) {
        if (auto* list = meta.list(); list != nullptr && list->path.is_ident("fixtures")) {
            VORN_TRY(FixtureGroup group, parse_fixtures_entry(*list));
            parsed.fixtures.push_back(std::move(group));
            continue;
        }
        if (auto* entry = meta.name_value()) {
            if (entry->path.is_ident("migrations")) {
                VORN_CHECK(parse_migrations_value(parsed.migrations, meta, *entry));
                continue;
            }
            if (entry->path.is_ident("migrator")) {
                VORN_CHECK(parse_migrator_value(parsed.migrations, *entry));
                continue;
            }
        }
        return fail(syntax::error_spanned(
            meta.tokens,
            "expected `fixtures(\"<filename>\", ...)` or `migrations = \"<path>\" | false` or `migrator = \"<rust path>\"`"));
    }
    return parsed;
}

Result<TokenStream, MacroError> expand(TokenStream args, const syntax::ItemFn& item) {
    VORN_TRY(AttributeArgs parsed, [&]() -> ParseResult<AttributeArgs> {
        ParseStream input(args);
        return syntax::parse_terminated<syntax::Meta>(input);
    }());
    if (item.sig.inputs.empty()) {
        if (!parsed.empty())
            return fail(syntax::error_spanned(
                parsed.values.front().tokens,
                "control attributes are not allowed unless automatic test DB management is used; see docs"));
        return expand_simple(item);
    }
    return expand_advanced(parsed, item);
}

// Both forms use the item's body block itself as the body of the async block
// or function, not wrapped in braces of their own: a block nested in a block
// draws the compiler's `unused_braces` warning onto a one-line body, which
// fails crates that deny warnings.
Result<TokenStream, MacroError> expand_simple(const syntax::ItemFn& item) {
    return quote(
        Span::call_site(), R"(
        #[::core::prelude::v1::test]
        #(#attrs)*
        fn #name() #output {
            ::vorn::test_block_on(async #body)
        }
    )",
        {{"attrs", item.attrs}, {"name", item.sig.ident}, {"output", item.sig.output}, {"body", item.block}});
}

Result<TokenStream, MacroError> expand_advanced(const AttributeArgs& args, const syntax::ItemFn& item) {
    const Span span = Span::call_site();
    VORN_TRY(TestAttrArgs parsed, parse_args(args));

    std::vector<TokenStream> fixtures;
    for (const FixtureGroup& group : parsed.fixtures)
        for (const LitStr& name : group.names) fixtures.push_back(fixture_expression(group, name));

    VORN_TRY(TokenStream migrations, migrations_statement(parsed.migrations));

    std::vector<Ident> placeholders(item.sig.inputs.size(), Ident{"_", false, span});

    return quote(span, R"(
        #(#attrs)*
        #[::core::prelude::v1::test]
        fn #name() #output {
            async fn #name(#inputs) #output #body

            let mut #args = ::vorn::testing::TestArgs::new(concat!(module_path!(), "::", stringify!(#name)));
            #migrations
            #args.fixtures(&[#(#fixtures),*]);
            let #f: fn(#(#placeholders),*) -> _ = #name;
            ::vorn::testing::TestFn::run_test(#f, #args)
        }
    )",
                 {{"attrs", item.attrs},
                  {"args", args_local()},
                  {"f", fn_local()},
                  {"name", item.sig.ident},
                  {"output", item.sig.output},
                  {"inputs", item.sig.inputs},
                  {"body", item.block},
                  {"migrations", migrations},
                  {"fixtures", fixtures},
                  {"placeholders", placeholders}});
}

}  // namespace vorn::macros::test_attr
