// The code the query macro generates, compared token by token (spans aside)
// with the Rust it must read as, and the spans that errors land on.
#include <gtest/gtest.h>

#include <functional>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-macros-core/src/query/args.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/query/output.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::query {
namespace {

using mysql::ColumnFlags;
using mysql::ColumnType;
using mysql::MySqlColumn;
using mysql::MySqlDescribe;
using mysql::MySqlTypeInfo;
using syntax::Span;
using syntax::TokenStream;

// Short name for the tables below. The flag describes the column's type information; the expected
// nullability comes from the separate list given to `MySqlDescribe`.
constexpr std::uint16_t NN = ColumnFlags::NOT_NULL;

// A handler error as the user sees it.
std::string message(const MacroError& e) {
    // The three kinds are tried in turn, and `syntax()` is dereferenced without a test once the
    // other two are ruled out. The prefixes let a comparison tell the kinds apart: text without a
    // prefix was a display error.
    if (auto* d = e.as_display()) return d->text;
    if (auto* s = e.as_stop()) return "stop: " + s->message;
    return "syntax: " + e.syntax()->message();
}

// The default span is the call site, which suits expected text because `same_code` ignores spans.
// Text that does not lex records a failure and gives an empty stream.
TokenStream lex_text(std::string_view text, Span span = Span::call_site()) {
    auto tokens = syntax::lex(text, span);
    EXPECT_TRUE(tokens.has_value()) << text;
    return tokens ? *tokens : TokenStream{};
}

// Each argument gets its own span (100, 101, ...) so checks can be traced.
QueryMacroInput make_input(std::string sql, std::vector<std::string> args, bool checked = true) {
    // Span 50 marks the SQL text, which lets later tests recognise errors and `include_str!`
    // tokens placed there. `record_type` and `file_path` keep their defaults, and tests that need
    // them set them afterwards.
    QueryMacroInput input;
    input.sql = std::move(sql);
    input.src_span = Span{50};
    input.checked = checked;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto expr =
            syntax::parse_all<syntax::Expr>(lex_text(args[i], Span{static_cast<std::uint32_t>(100 + i)}));
        EXPECT_TRUE(expr.has_value()) << args[i];
        if (expr) input.arg_exprs.push_back(std::move(expr).value());
    }
    return input;
}

// An argument wrapped in an invisible group, the way `$e:expr` passes it on.
syntax::Expr grouped_expr(std::string_view text, Span span) {
    // The same span is used for the contents, the group and both of its delimiters, so a test that
    // must tell the group from its contents builds its own group.
    syntax::Group group{syntax::Delimiter::None, lex_text(text, span), span, span, span};
    TokenStream tokens;
    tokens.push(group);
    auto expr = syntax::parse_all<syntax::Expr>(tokens);
    EXPECT_TRUE(expr.has_value());
    return *expr;
}

// The flags go in twice, once to work out the type information and once as the flags of the column
// itself.
MySqlColumn column(std::size_t ordinal, std::string name, ColumnType type, std::uint16_t flags) {
    return MySqlColumn{ordinal, core::ext::UStr::make(name),
                       MySqlTypeInfo::from_column(type, ColumnFlags{flags}, 11), ColumnFlags{flags}};
}

// Same tokens, where a punctuation's spacing counts only when it and the next
// one could be read as one operator (elsewhere it changes nothing).
bool same_code(const TokenStream& a, const TokenStream& b) {
    // Equal lengths are required first, so the loop can index both streams with one counter.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = a.trees[i];
        const auto& y = b.trees[i];
        // Equal variant indexes mean both trees are of the same kind. The branches below depend on
        // this when they dereference `y.group()` or `y.punct()` after testing only `x`.
        if (x.index() != y.index()) return false;
        if (const auto* g = x.group()) {
            if (g->delimiter != y.group()->delimiter || !same_code(g->stream, y.group()->stream))
                return false;
        } else if (const auto* p = x.punct()) {
            if (p->ch != y.punct()->ch) return false;
            // Looking at the next token of `a` is enough: if `b` differs there, the following
            // round of the loop returns false.
            const auto* next = i + 1 < a.size() ? a.trees[i + 1].punct() : nullptr;
            static const std::vector<std::string> operators = {
                "::", "->", "=>", "==", "!=", "<=", ">=", "&&", "||", "+=", "-=",
                "*=", "/=", "%=", "^=", "&=", "|=", "<<", ">>", "..", "<-"};
            // In `::<`, the first `:` is followed by another and `::` is in the table, so its
            // spacing must match. The second is followed by `<`, and `:<` is no operator, so its
            // spacing is ignored. This lets expected text be laid out freely without confusing
            // `&&` with `& &`.
            const bool glues = next && std::find(operators.begin(), operators.end(),
                                                 std::string{p->ch, next->ch}) != operators.end();
            if (glues && p->spacing != y.punct()->spacing) return false;
        } else if (syntax::to_string(x) != syntax::to_string(y)) {
            // Identifiers and literals are compared by their printed form, so a raw `r#id` does
            // not match a plain `id`.
            return false;
        }
    }
    return true;
}

// On failure both sides are printed in the same style, which makes the first differing token easy
// to find.
void expect_tokens(const TokenStream& actual, std::string_view expected) {
    EXPECT_TRUE(same_code(actual, lex_text(expected)))
        << "actual:   " << syntax::to_string(actual)
        << "\nexpected: " << syntax::to_string(lex_text(expected));
}

// Every span in the stream (groups: their open and close too).
void collect_spans(const TokenStream& tokens, std::vector<std::uint32_t>& out) {
    // A group contributes its opening and closing spans and then its contents. Its overall `span`
    // is not collected.
    for (const auto& tree : tokens.trees) {
        if (const auto* g = tree.group()) {
            out.push_back(g->open.id);
            out.push_back(g->close.id);
            collect_spans(g->stream, out);
        } else {
            out.push_back(tree.span().id);
        }
    }
}

TEST(QuoteArgsTest, NoArgumentsGiveOnlyAnEmptyBuffer) {
    // The middle argument describes the parameters and takes one of three forms in these tests: a
    // list of types, a bare count, or `std::nullopt`.
    auto out = quote_args(make_input("SELECT 1", {}), MySqlDescribe({}, std::size_t{0}, {}));
    ASSERT_TRUE(out.has_value()) << message(out.error());
    expect_tokens(
        *out,
        "let query_args = ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(<vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default());");
}

TEST(QuoteArgsTest, ThreeArgumentsBindReserveAndAddInOrderWithoutChecksForACount) {
    // A count says how many parameters there are but nothing of their types, so no comparison with
    // an expected type can be generated.
    auto out = quote_args(make_input("q", {"a", "b.c", "f(x)"}), MySqlDescribe({}, std::size_t{3}, {}));
    ASSERT_TRUE(out.has_value()) << message(out.error());
    // Arguments are borrowed once into `arg0` to `arg2`, so an expression such as `f(x)` is
    // evaluated a single time although its binding is used for both the size hint and the add. The
    // chain of `and_then` calls hands the buffer from one closure to the next, and the first `add`
    // that fails skips the rest.
    expect_tokens(*out, R"(
        let arg0 = &(a);
        let arg1 = &(b.c);
        let arg2 = &(f(x));
        let mut query_args = <vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default();
        query_args.reserve(3usize, 0
            + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg0)
            + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg1)
            + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg2));
        let query_args = ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(query_args)
            .and_then(move |mut query_args| query_args.add(arg0).map(move |()| query_args))
            .and_then(move |mut query_args| query_args.add(arg1).map(move |()| query_args))
            .and_then(move |mut query_args| query_args.add(arg2).map(move |()| query_args));
    )");
}

TEST(QuoteArgsTest, ParameterListEmitsACheckAtEachArgumentsSpanExceptForCasts) {
    const MySqlTypeInfo bigint = MySqlTypeInfo::from_column(ColumnType::LongLong, ColumnFlags{NN}, 20);
    MySqlDescribe described({}, std::vector<MySqlTypeInfo>{bigint, bigint, bigint, bigint}, {});
    // Four forms with different outcomes. `id` is plain and gets a check. `x as _` loses its cast
    // and gets none. `y as i32` keeps its cast and gets none. `(z as i64)` has the cast inside
    // parentheses, so it is not taken as an override and is checked like any other expression.
    auto out = quote_args(make_input("q", {"id", "x as _", "y as i32", "(z as i64)"}), described);
    ASSERT_TRUE(out.has_value()) << message(out.error());
    // The checks stand under `if false`: the Rust compiler still type-checks them, but they do not
    // run. They refer to `arg0` and `arg3`, keeping the argument's own index although the two
    // between them have no check. All four arguments are still reserved for and added.
    expect_tokens(*out, R"(
        let arg0 = &(id);
        let arg1 = &(x);
        let arg2 = &(y as i32);
        let arg3 = &((z as i64));
        #[allow(clippy::missing_panics_doc, clippy::unreachable)]
        if false {
            use ::vorn::ty_match::{WrapSameExt as _, MatchBorrowExt as _};
            let expr = ::vorn::ty_match::dupe_value(arg0);
            let ty_check = ::vorn::ty_match::WrapSame::<i64, _>::new(&expr).wrap_same();
            let (mut _ty_check, match_borrow) = ::vorn::ty_match::MatchBorrow::new(ty_check, &expr);
            _ty_check = match_borrow.match_borrow();
            ::std::unreachable!();
        }
        #[allow(clippy::missing_panics_doc, clippy::unreachable)]
        if false {
            use ::vorn::ty_match::{WrapSameExt as _, MatchBorrowExt as _};
            let expr = ::vorn::ty_match::dupe_value(arg3);
            let ty_check = ::vorn::ty_match::WrapSame::<i64, _>::new(&expr).wrap_same();
            let (mut _ty_check, match_borrow) = ::vorn::ty_match::MatchBorrow::new(ty_check, &expr);
            _ty_check = match_borrow.match_borrow();
            ::std::unreachable!();
        }
        let mut query_args = <vorn::mysql::MySql as ::vorn::database::Database>::Arguments::<'_>::default();
        query_args.reserve(4usize, 0
            + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg0)
            + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg1)
            + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg2)
            + ::vorn::encode::Encode::<vorn::mysql::MySql>::size_hint(arg3));
        let query_args = ::core::result::Result::<_, ::vorn::error::BoxDynError>::Ok(query_args)
            .and_then(move |mut query_args| query_args.add(arg0).map(move |()| query_args))
            .and_then(move |mut query_args| query_args.add(arg1).map(move |()| query_args))
            .and_then(move |mut query_args| query_args.add(arg2).map(move |()| query_args))
            .and_then(move |mut query_args| query_args.add(arg3).map(move |()| query_args));
    )");

    // The first check block (for `id`, span 100) is spanned on that argument,
    // apart from the argument's name, which keeps the call site so that it
    // resolves to the binding.
    std::size_t i = 0;
    while (i < out->trees.size() && !(out->trees[i].punct() && out->trees[i].punct()->ch == '#')) ++i;
    // `i` is now at the first `#`, which opens the attribute on the first check; the bindings
    // before it contain no such token.
    ASSERT_LT(i + 3, out->trees.size());
    TokenStream block;
    for (std::size_t k = i; k < i + 4; ++k) block.push(out->trees[k]);  // `#`, `[...]`, `if`, `false`
    block.push(out->trees[i + 4]);                                      // `{...}`
    std::vector<std::uint32_t> spans;
    collect_spans(block, spans);
    // The call-site span is accepted as well because of `arg0`, which has to resolve to the `let`
    // binding generated at the call site.
    for (std::uint32_t s : spans) EXPECT_TRUE(s == 100 || s == Span::call_site().id) << s;
    // The loop above would also pass if the whole block sat at the call site. Requiring more than
    // 50 spans of 100 rules that out.
    EXPECT_GT(std::count(spans.begin(), spans.end(), 100u), 50);
}

TEST(QuoteArgsTest, UncheckedInputOrCountOnlyEmitsNoChecks) {
    const MySqlTypeInfo bigint = MySqlTypeInfo::from_column(ColumnType::LongLong, ColumnFlags{NN}, 20);
    MySqlDescribe listed({}, std::vector<MySqlTypeInfo>{bigint}, {});
    // Three independent ways to get no check: checking switched off although types are listed, a
    // bare count, and no parameter description. The first row differs from a checked query in its
    // `checked` flag alone.
    for (auto [input, describe] : {std::pair{make_input("q", {"a"}, false), listed},
                                   std::pair{make_input("q", {"a"}), MySqlDescribe({}, std::size_t{1}, {})},
                                   std::pair{make_input("q", {"a"}), MySqlDescribe({}, std::nullopt, {})}}) {
        auto out = quote_args(input, describe);
        ASSERT_TRUE(out.has_value());
        // The generated check blocks name the `ty_match` module, so its absence from the printed
        // output shows that none was emitted.
        EXPECT_EQ(syntax::to_string(*out).find("ty_match"), std::string::npos) << syntax::to_string(*out);
    }
}

TEST(QuoteArgsTest, ArgumentsFromADeclarativeMacroKeepOverridesAndLoseWildcards) {
    QueryMacroInput input = make_input("q", {});
    input.arg_exprs.push_back(grouped_expr("x as _", Span{100}));
    input.arg_exprs.push_back(grouped_expr("y as u8", Span{101}));
    // Both overrides have to be found although the `as` expression is wrapped in an invisible
    // group; a lookup at the outermost expression alone would miss them.
    ASSERT_NE(get_type_override(input.arg_exprs[0]), nullptr);
    ASSERT_NE(get_type_override(input.arg_exprs[1]), nullptr);
    const MySqlTypeInfo bigint = MySqlTypeInfo::from_column(ColumnType::LongLong, ColumnFlags{NN}, 20);
    // Types are listed for both parameters and checking is on, so the missing checks are due to
    // the overrides.
    auto out = quote_args(input, MySqlDescribe({}, std::vector<MySqlTypeInfo>{bigint, bigint}, {}));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(syntax::to_string(*out).find("ty_match"), std::string::npos);
    // `let arg0 = &(<group: x>);` keeps the invisible group around the stripped `x`.
    const syntax::Group* paren = out->trees[4].group();
    // Index 4 is the parenthesis in `let arg0 = &(...)`: `let`, `arg0`, `=` and `&` take 0 to 3.
    ASSERT_NE(paren, nullptr);
    ASSERT_EQ(paren->stream.size(), 1u);
    const syntax::Group* inner = paren->stream.trees[0].group();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->delimiter, syntax::Delimiter::None);
    // The `as _` has been removed inside the group while the group itself stays, so the argument
    // remains one unit to the Rust parser.
    EXPECT_EQ(syntax::to_string(inner->stream), "x");
}

TEST(QuoteArgsTest, ChecksOfArgumentsFromADeclarativeMacroLandOnTheArgumentItself) {
    // The invisible group's own span (7) belongs to the declarative macro; the
    // check goes to the user's token inside it (100).
    QueryMacroInput input = make_input("q", {});
    // The group and its delimiters have span 7 while the token inside has 100, so the final
    // assertion shows which of the two the check was placed on.
    syntax::Group group{syntax::Delimiter::None, lex_text("name", Span{100}), Span{7}, Span{7}, Span{7}};
    TokenStream tokens;
    tokens.push(group);
    input.arg_exprs.push_back(*syntax::parse_all<syntax::Expr>(tokens));
    auto out = quote_args(input, MySqlDescribe({}, std::vector<MySqlTypeInfo>{MySqlTypeInfo::text()}, {}));
    ASSERT_TRUE(out.has_value());
    // The argument here is a plain name, so the first `if` at the top level is the one that opens
    // the check.
    auto check = std::find_if(out->trees.begin(), out->trees.end(),
                              [](const auto& t) { return t.ident() && t.ident()->name == "if"; });
    ASSERT_NE(check, out->trees.end());
    EXPECT_EQ(check->span().id, 100u);
}

TEST(QuoteArgsTest, UnmappedParameterTypesNameTheOneBasedParameter) {
    struct Row {
        ColumnType type;
        std::string error;
    };
    // Three ways for a type to have no Rust counterpart. The first two messages name the feature
    // that would supply one, and the third suggests an override because there is no built-in
    // mapping. `NewDecimal` is shown under its SQL name, DECIMAL.
    const Row rows[] = {
        {ColumnType::Datetime, "optional vorn feature `time` required for type DATETIME of param #2"},
        {ColumnType::NewDecimal, "optional vorn feature `bigdecimal` required for type DECIMAL of param #2"},
        {ColumnType::Geometry,
         "no built in mapping found for type GEOMETRY for param #2; a type override may be required, see documentation for details"},
    };
    for (const Row& row : rows) {
        // The first parameter has a mapped type, so the failure comes from index 1, which the
        // message counts as #2.
        MySqlDescribe described({},
                                std::vector<MySqlTypeInfo>{MySqlTypeInfo::binary(ColumnType::Long),
                                                           MySqlTypeInfo::from_column(row.type, {}, 10)},
                                {});
        auto out = quote_args(make_input("q", {"a", "b"}), described);
        ASSERT_FALSE(out.has_value());
        EXPECT_EQ(message(out.error()), row.error);
        // An override on that argument skips the lookup altogether.
        EXPECT_TRUE(quote_args(make_input("q", {"a", "b as i32"}), described).has_value());
    }
}

TEST(ColumnDeclTest, OverrideGrammar) {
    using N = NullabilityOverride;
    using T = ColumnTypeOverride::Kind;
    // `ok` tells whether the name parses at all; the fields after it are placeholders when it is
    // false. `exact` holds the printer's spacing, so `Vec<u8>` is written `Vec < u8 >`.
    struct Row {
        std::string name;
        bool ok;
        std::string ident;
        N nullability;
        T type;
        std::string exact;  // printed exact type
    };
    // The accepted form is a name, at most one `!` or `?` directly after it, then optionally a
    // colon and a type or `_`. Spaces after the colon do not matter, but one before the marker or
    // the colon counts as part of the name and spoils it. A colon with no type and text left over
    // after the type are both refused.
    const Row rows[] = {
        {"id", true, "id", N::None, T::None, ""},
        {"id!", true, "id", N::NonNull, T::None, ""},
        {"id?", true, "id", N::Nullable, T::None, ""},
        {"id: i64", true, "id", N::None, T::Exact, "i64"},
        {"id:i64", true, "id", N::None, T::Exact, "i64"},
        {"id!: Vec<u8>", true, "id", N::NonNull, T::Exact, "Vec < u8 >"},
        {"id?: ::std::string::String", true, "id", N::Nullable, T::Exact, ":: std :: string :: String"},
        {"id: _", true, "id", N::None, T::Wildcard, ""},
        {"id!: _", true, "id", N::NonNull, T::Wildcard, ""},
        {"id?: _", true, "id", N::Nullable, T::Wildcard, ""},
        {"id ! : _", false, "", N::None, T::None, ""},  // a space before the suffix makes the name invalid
        {"id :i64", false, "", N::None, T::None, ""},
        {"id?!", false, "", N::None, T::None, ""},
        {"id!!", false, "", N::None, T::None, ""},
        {"id: i64 extra", false, "", N::None, T::None, ""},
        {"id:", false, "", N::None, T::None, ""},
        {"id!?", false, "", N::None, T::None, ""},
    };
    for (const Row& row : rows) {
        auto decl = ColumnDecl::parse(row.name);
        ASSERT_EQ(decl.has_value(), row.ok) << row.name << (decl ? "" : ": " + decl.error());
        // For a row that is expected to fail there is no declaration to compare, so the error
        // alone is enough.
        if (!decl) continue;
        EXPECT_EQ(decl->ident.name, row.ident);
        // Names are kept as raw identifiers, which lets a column called `type` become the field
        // `r#type`.
        EXPECT_TRUE(decl->ident.raw);
        EXPECT_EQ(decl->override_.nullability, row.nullability) << row.name;
        EXPECT_EQ(decl->override_.type.kind, row.type) << row.name;
        if (row.type == T::Exact) EXPECT_EQ(syntax::to_string(decl->override_.type.exact), row.exact);
    }
}

TEST(ColumnDeclTest, IdentifierRules) {
    // Ordinary keywords such as `type` and `fn` are accepted because Rust can write them as
    // `r#type` and `r#fn`. `self`, `super`, `crate`, `Self` and `_` have no raw form and are
    // refused. Letters outside ASCII are allowed, while a leading digit, a space or punctuation is
    // not.
    const std::pair<std::string, bool> rows[] = {
        {"id", true},     {"_id", true},       {"user_id2", true}, {"größe", true}, {"名前", true},
        {"type", true},   {"fn", true},        {"_", false},       {"self", false}, {"super", false},
        {"crate", false}, {"Self", false},     {"", false},        {"2id", false},  {"first name", false},
        {"a-b", false},   {"COUNT(*)", false},
    };
    for (auto& [name, valid] : rows) {
        auto ident = parse_ident(name);
        EXPECT_EQ(ident.has_value(), valid) << name;
        // The message quotes the name in debug form, so an empty name shows as a pair of quotes.
        if (!ident) EXPECT_EQ(ident.error(), core::debug_str(name) + " is not a valid Rust identifier");
    }
}

TEST(ColumnToRustTest, NullabilityAndTypesFromOverridesAndTheDescription) {
    // The last list gives the reported nullability by column position, and `std::nullopt` means it
    // is unknown. It is set apart from the column flags on purpose in places: columns 5 and 6
    // carry the NOT NULL flag but have an unknown entry.
    MySqlDescribe described(
        {column(0, "id!", ColumnType::Long, 0), column(1, "total?: i64", ColumnType::LongLong, NN),
         column(2, "name", ColumnType::VarString, 0), column(3, "code", ColumnType::VarString, NN),
         column(4, "x: _", ColumnType::Long, NN), column(5, "y: _", ColumnType::Long, NN),
         column(6, "extra", ColumnType::Long, NN), column(7, "at", ColumnType::Datetime, NN)},
        std::size_t{0}, {true, false, true, false, false, std::nullopt, std::nullopt /* 6 */, false});
    auto columns = columns_to_rust(described, {});
    ASSERT_TRUE(columns.has_value()) << message(columns.error());
    ASSERT_EQ(columns->size(), 8u);
    auto type_of = [&](std::size_t i) { return syntax::tokens_of((*columns)[i].type); };
    EXPECT_EQ(syntax::to_string((*columns)[0].ident), "r#id");
    // The variable name is built from the plain identifier, without `r#`, since a raw prefix
    // cannot stand in the middle of a name.
    EXPECT_EQ(syntax::to_string((*columns)[0].var_name), "vorn_query_as_id");
    expect_tokens(type_of(0), "i32");  // `!` wins over the reported nullability
    // The `?` wraps the exact type in `Option` although the column is reported as not nullable, so
    // an override works in both directions.
    expect_tokens(type_of(1), "::std::option::Option<i64>");
    expect_tokens(type_of(2), "::std::option::Option<String>");
    expect_tokens(type_of(3), "String");
    // A wildcard keeps a kind of its own, with no concrete type. Columns 4 and 5 differ just in
    // their nullability entry, false against unknown, and that alone picks the optional form.
    EXPECT_EQ((*columns)[4].type.kind, OutputColumnType::Kind::Wildcard);
    EXPECT_EQ((*columns)[5].type.kind, OutputColumnType::Kind::OptWildcard);  // unknown counts as nullable
    // The NOT NULL flag does not make up for the unknown entry, so the result is still an
    // `Option`. The next check uses index 7, which its message counts as column #8. Conversion as
    // a whole succeeds there, and the Rust compiler reports the problem.
    expect_tokens(type_of(6), "::std::option::Option<i32>");
    // An unmapped type becomes a compile error in place of the type.
    expect_tokens(
        type_of(7),
        R"x(::core::compile_error! { "Vorn feature `time` required for type DATETIME of column #8 (\"at\")" })x");
}

TEST(ColumnToRustTest, InvalidNamesFailWithTheColumnAndTheReason) {
    // An identifier that is not one is answered with an alias to give it;
    // a broken override suffix is not.
    const std::pair<const char*, const char*> rows[] = {
        {"first name",
         "column name \"first name\" is invalid: \"first name\" is not a valid Rust identifier; give the "
         "column an alias: `first name AS first_name`"},
        {"COUNT(*)",
         "column name \"COUNT(*)\" is invalid: \"COUNT(*)\" is not a valid Rust identifier; give the column an "
         "alias: `COUNT(*) AS count`"},
        {"1 + 2",
         "column name \"1 + 2\" is invalid: \"1 + 2\" is not a valid Rust identifier; give the column "
         "an alias: `1 + 2 AS _1_2`"},
        {"self",
         "column name \"self\" is invalid: \"self\" is not a valid Rust identifier; give the column an "
         "alias: `self AS self_`"},
        {"_", "column name \"_\" is invalid: \"_\" is not a valid Rust identifier"},
        {"a\tb", "column name \"a\\tb\" is invalid: \"a\\tb\" is not a valid Rust identifier"},
        {"id :i64", "column name \"id :i64\" is invalid: \"id \" is not a valid Rust identifier"},
    };
    // Suggested aliases are built from the name: `COUNT(*)` gives `count`, `1 + 2` gives `_1_2`
    // because an identifier cannot start with a digit, and `self` gets an underscore at the end.
    // `_` and the name with a tab get no suggestion. In `id :i64` the part before the colon is `id
    // ` with its space, and that part is what the reason quotes.
    for (const auto& [name, message] : rows) {
        MySqlDescribe described({column(0, name, ColumnType::Long, NN)}, std::size_t{0}, {false});
        // The error here is a plain string, not a `MacroError`, so it is compared directly and not
        // through `message`.
        auto column = column_to_rust(described, 0);
        ASSERT_FALSE(column.has_value()) << name;
        EXPECT_EQ(column.error(), message);
    }
    // Positions are zero-based in code and one-based in messages, so index 0 reads as #1.
    EXPECT_EQ(display_column(0, "first name"), "column #1 (\"first name\")");

    // A type without a mapping does not fail the call: the returned tokens hold the
    // `compile_error!` in the place where a type would stand.
    auto unmapped = get_column_type(
        2,
        MySqlColumn{
            2, core::ext::UStr::make("g"), MySqlTypeInfo::from_column(ColumnType::Geometry, {}, 0), {}},
        {});
    expect_tokens(
        unmapped,
        R"x(::core::compile_error! { "no built in mapping found for type GEOMETRY of column #3 (\"g\")" })x");
}

TEST(QueryAsTest, CheckedAndUncheckedRowDecoding) {
    // One column of known type and two wildcards, the second made optional by its `?`. Together
    // they reach the three forms of decoding that a checked query can produce.
    MySqlDescribe described(
        {column(0, "id", ColumnType::LongLong, NN), column(1, "name: _", ColumnType::VarString, 0),
         column(2, "opt?: _", ColumnType::VarString, 0)},
        std::size_t{0}, {false, false, true});
    auto columns = columns_to_rust(described, {});
    ASSERT_TRUE(columns.has_value());
    const syntax::Ident args = syntax::make_ident("query_args", Span::call_site());

    QueryMacroInput checked = make_input("SELECT id, name FROM t", {});
    // The known type of `id` is written out and decoded with `try_get_unchecked`, then converted
    // with `.into()`. Wildcards use `try_get` and are assigned as they are, so their type is
    // inferred from the record's field. The `if false` block makes the compiler confirm that the
    // record is a struct without ever building one.
    expect_tokens(quote_query_as(checked, lex_text("Account"), args, *columns), R"(
        ::vorn::__query_with_result::<vorn::mysql::MySql, _>("SELECT id, name FROM t", query_args)
            .try_map(|row: vorn::mysql::MySqlRow| {
                use ::vorn::Row as _;
                #[allow(unreachable_code, clippy::unreachable)]
                if false {
                    return ::std::result::Result::Ok(Account { ..::std::unreachable!() });
                }
                #[allow(non_snake_case)]
                let vorn_query_as_id = row.try_get_unchecked::<i64, _>(0usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_name = row.try_get(1usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_opt = row.try_get::<::std::option::Option<_>, _>(2usize)?;
                #[allow(unused_braces)]
                let vorn_query_record = Account { r#id: vorn_query_as_id.into(), r#name: vorn_query_as_name,
                                                  r#opt: vorn_query_as_opt };
                ::std::result::Result::Ok(vorn_query_record)
            })
    )");

    // With checking off, the same columns are decoded by `try_get_unchecked` without a type, and
    // the `.into()` on `id` disappears, so the record's fields alone determine the types.
    QueryMacroInput unchecked = make_input("SELECT id, name FROM t", {}, false);
    // A file path switches the SQL from an embedded literal to `include_str!`, as the expected
    // text below shows.
    unchecked.file_path = "/abs/queries/q.sql";
    TokenStream out = quote_query_as(unchecked, lex_text("Account"), args, *columns);
    expect_tokens(out, R"(
        ::vorn::__query_with_result::<vorn::mysql::MySql, _>(include_str!("/abs/queries/q.sql"), query_args)
            .try_map(|row: vorn::mysql::MySqlRow| {
                use ::vorn::Row as _;
                #[allow(unreachable_code, clippy::unreachable)]
                if false {
                    return ::std::result::Result::Ok(Account { ..::std::unreachable!() });
                }
                #[allow(non_snake_case)]
                let vorn_query_as_id = row.try_get_unchecked(0usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_name = row.try_get_unchecked(1usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_opt = row.try_get_unchecked(2usize)?;
                #[allow(unused_braces)]
                let vorn_query_record = Account { r#id: vorn_query_as_id, r#name: vorn_query_as_name,
                                                  r#opt: vorn_query_as_opt };
                ::std::result::Result::Ok(vorn_query_record)
            })
    )");
    // `include_str!(...)` sits at the SQL's source span.
    auto first_call = std::find_if(out.trees.begin(), out.trees.end(), [](const auto& t) {
        // The first top-level parenthesis holds the arguments of `__query_with_result`. The
        // generic arguments before it are bounded by `<` and `>`, which are punctuation and not
        // groups.
        return t.group() && t.group()->delimiter == syntax::Delimiter::Parenthesis;
    });
    ASSERT_NE(first_call, out.trees.end());
    const syntax::Group* call = first_call->group();
    std::vector<std::uint32_t> spans;
    TokenStream include;
    // `include_str`, `!` and the parenthesised path are the first three trees of that argument
    // list.
    for (std::size_t k = 0; k < 3; ++k) include.push(call->stream.trees[k]);  // include_str ! (...)
    collect_spans(include, spans);
    for (std::uint32_t s : spans) EXPECT_EQ(s, 50u);
}

// Into a given record type, each column of known type converts through the
// trait that names it (a marker struct per distinct column name), in a block
// at the record type's span; wildcards stay as they were.
TEST(QueryAsTest, GivenRecordConvertsThroughTheColumnNamingTrait) {
    // Two columns are both called `id`, to show what a repeated name does, and `w` is a wildcard
    // with no known type to convert from.
    MySqlDescribe described(
        {column(0, "id", ColumnType::LongLong, NN), column(1, "name", ColumnType::VarString, 0),
         column(2, "id", ColumnType::LongLong, NN), column(3, "w: _", ColumnType::Long, NN)},
        std::size_t{0}, {false, true, false, false});
    auto columns = columns_to_rust(described);
    ASSERT_TRUE(columns.has_value());
    const syntax::Ident args = syntax::make_ident("query_args", Span::call_site());
    QueryMacroInput input = make_input("SELECT id, name FROM t", {});
    auto record = syntax::parse_all<syntax::Type>(lex_text("Account", Span{60}));
    ASSERT_TRUE(record.has_value());
    // The record type given here has span 60, while the name passed to `quote_query_as` below is
    // lexed at the call site. Tokens found at 60 therefore took their span from this type.
    input.record_type.value = RecordType::Given{*record};
    TokenStream out = quote_query_as(input, lex_text("Account"), args, *columns);
    // The repeated `id` gives one marker struct but two conversions. `name` is nullable and goes
    // through `NullableIntoField`, the `id` columns go through `IntoField`, and `w` is assigned
    // directly. The outer braces keep the `vorn_columns` module local, so several queries in one
    // function do not define it twice.
    expect_tokens(out, R"({
        #[allow(dead_code, non_camel_case_types)]
        mod vorn_columns { pub struct r#id; pub struct r#name; }
        ::vorn::__query_with_result::<vorn::mysql::MySql, _>("SELECT id, name FROM t", query_args)
            .try_map(|row: vorn::mysql::MySqlRow| {
                use ::vorn::Row as _;
                #[allow(unreachable_code, clippy::unreachable)]
                if false {
                    return ::std::result::Result::Ok(Account { ..::std::unreachable!() });
                }
                #[allow(non_snake_case)]
                let vorn_query_as_id = row.try_get_unchecked::<i64, _>(0usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_name = row.try_get_unchecked::<::std::option::Option<String>, _>(1usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_id = row.try_get_unchecked::<i64, _>(2usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_w = row.try_get(3usize)?;
                #[allow(unused_braces)]
                let vorn_query_record = Account {
                    r#id: ::vorn::into_field::IntoField::<_, vorn_columns::r#id>::into_field({ vorn_query_as_id }),
                    r#name: ::vorn::into_field::NullableIntoField::<_, vorn_columns::r#name>::into_field(
                        { vorn_query_as_name }),
                    r#id: ::vorn::into_field::IntoField::<_, vorn_columns::r#id>::into_field({ vorn_query_as_id }),
                    r#w: vorn_query_as_w
                };
                ::std::result::Result::Ok(vorn_query_record)
            })
    })");
    // The block around each converted value carries the record type's span.
    const syntax::Group* block = out.trees.front().group();
    ASSERT_NE(block, nullptr);
    std::size_t at_record = 0;
    // Held in a `std::function` captured by reference, because the lambda has to call itself to
    // reach groups nested in the closure and the record literal.
    std::function<void(const TokenStream&)> count = [&](const TokenStream& tokens) {
        for (const auto& tree : tokens.trees)
            if (const syntax::Group* group = tree.group()) {
                if (group->delimiter == syntax::Delimiter::Brace && group->span == Span{60}) ++at_record;
                count(group->stream);
            }
    };
    count(block->stream);
    // Three blocks belong to three converted values: `id`, `name` and the second `id`. The
    // wildcard has none.
    EXPECT_EQ(at_record, 3u);
}

TEST(QueryScalarTest, OneColumnTypesAndTheColumnCountError) {
    const syntax::Ident args = syntax::make_ident("query_args", Span::call_site());
    // `type` is the second generic argument expected in the call, and `nullable` is the single
    // entry of the nullability list, where an empty value means unknown.
    struct Row {
        MySqlColumn column;
        std::optional<bool> nullable;
        bool checked;
        std::string type;
    };
    // Nullability follows the same rules as for records: unknown gives an `Option`, and `!`
    // overrides a column reported as nullable. Turning checking off gives `_` even though the type
    // is known, and a wildcard gives `_` or `Option<_>` depending on its nullability.
    const Row rows[] = {
        {column(0, "n", ColumnType::LongLong, NN), false, true, "i64"},
        {column(0, "n", ColumnType::LongLong, 0), true, true, "::std::option::Option<i64>"},
        {column(0, "COUNT(*)", ColumnType::LongLong, NN), false, true, "i64"},  // invalid name is fine here
        {column(0, "COUNT(*)", ColumnType::LongLong, NN), std::nullopt, true, "::std::option::Option<i64>"},
        {column(0, "COUNT(*)", ColumnType::LongLong, NN), false, false, "_"},
        {column(0, "n!", ColumnType::LongLong, 0), true, true, "i64"},
        {column(0, "n: _", ColumnType::LongLong, 0), false, true, "_"},
        {column(0, "n: _", ColumnType::LongLong, 0), true, true, "::std::option::Option<_>"},
    };
    for (const Row& row : rows) {
        QueryMacroInput input = make_input("SELECT COUNT(*) FROM t", {}, row.checked);
        input.file_path = "/abs/q.sql";  // a scalar query embeds the text even from a file
        MySqlDescribe described({row.column}, std::size_t{0}, {row.nullable});
        auto out = quote_query_scalar(input, args, described);
        ASSERT_TRUE(out.has_value());
        expect_tokens(*out, "::vorn::__query_scalar_with_result::<vorn::mysql::MySql, " + row.type +
                                ", _>(\"SELECT COUNT(*) FROM t\", query_args)");
    }

    // A scalar query needs exactly one column. The error is a syntax error at span 50, the SQL
    // text, so the user is pointed at the query and not at the whole invocation.
    MySqlDescribe two({column(0, "a", ColumnType::Long, NN), column(1, "b", ColumnType::Long, NN)},
                      std::size_t{0}, {false, false});
    auto out = quote_query_scalar(make_input("SELECT a, b FROM t", {}), args, two);
    ASSERT_FALSE(out.has_value());
    const syntax::SyntaxError* error = out.error().syntax();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "expected exactly 1 column, got 2");
    EXPECT_EQ(error->messages[0].start.id, 50u);
}

TEST(GeneratedRecordTest, StructThenQueryAndWildcardsRefused) {
    const syntax::Ident args = syntax::make_ident("query_args", Span::call_site());
    // The second column is named after a Rust keyword, so the generated field has to be written
    // `r#type` in both the struct and the record literal.
    MySqlDescribe described(
        {column(0, "id", ColumnType::Long, NN), column(1, "type", ColumnType::VarString, 0)}, std::size_t{0},
        {false, true});
    auto out = quote_generated_record(make_input("SELECT id, type FROM t", {}), args, described);
    ASSERT_TRUE(out.has_value()) << message(out.error());
    // The struct definition comes before the query expression, and the names match because the
    // struct is called `Record` in both. Its fields repeat the column types that the decoding
    // lines request, with the nullable column as an `Option`. No column markers are needed here;
    // values are converted with `.into()`.
    expect_tokens(*out, R"(
        #[derive(Debug)]
        #[allow(non_snake_case)]
        struct Record { r#id: i32, r#type: ::std::option::Option<String>, }
        ::vorn::__query_with_result::<vorn::mysql::MySql, _>("SELECT id, type FROM t", query_args)
            .try_map(|row: vorn::mysql::MySqlRow| {
                use ::vorn::Row as _;
                #[allow(unreachable_code, clippy::unreachable)]
                if false {
                    return ::std::result::Result::Ok(Record { ..::std::unreachable!() });
                }
                #[allow(non_snake_case)]
                let vorn_query_as_id = row.try_get_unchecked::<i32, _>(0usize)?;
                #[allow(non_snake_case)]
                let vorn_query_as_type = row.try_get_unchecked::<::std::option::Option<String>, _>(1usize)?;
                #[allow(unused_braces)]
                let vorn_query_record = Record { r#id: vorn_query_as_id.into(), r#type: vorn_query_as_type.into() };
                ::std::result::Result::Ok(vorn_query_record)
            })
    )");

    // A wildcard leaves the type to be inferred from an existing field, but here the struct is
    // generated from the columns themselves, so there would be no type to write.
    MySqlDescribe wildcard({column(0, "x: _", ColumnType::Long, NN)}, std::size_t{0}, {false});
    auto refused = quote_generated_record(make_input("SELECT x FROM t", {}), args, wildcard);
    ASSERT_FALSE(refused.has_value());
    // The expected text has no `syntax: ` prefix, so the refusal must be a display error, reported
    // without a source span of its own.
    EXPECT_EQ(
        message(refused.error()),
        "wildcard overrides are only allowed with an explicit record type, e.g. `query_as!()` and its variants");
}

}  // namespace
}  // namespace vorn::macros::query
