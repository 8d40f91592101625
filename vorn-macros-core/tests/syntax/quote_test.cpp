/*
 * Checks that templates with `#name` holes and `#(...)*` repetitions become the right tokens, and
 * that the printer and the stream comparison used to judge this behave as expected. Most checks
 * build a stream with `quote` or the lexer and compare its printed text, which says nothing about
 * spans. Spans are therefore tested apart, by flattening a stream into a list. Template tokens and
 * interpolated values carry two different spans, so their origin stays visible in the result.
 */
#include "vorn-macros-core/src/syntax/quote.hpp"

#include <gtest/gtest.h>

#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"

namespace vorn::macros::syntax {
namespace {

constexpr Span kNew{3};
constexpr Span kUser{50};

// A text that does not lex fails the test but still returns an empty stream, so the caller never
// dereferences a missing value.
TokenStream lexed(std::string_view text, Span span = kUser) {
    auto tokens = lex(text, span);
    EXPECT_TRUE(tokens.has_value()) << text;
    return tokens.has_value() ? *tokens : TokenStream{};
}

// Collects every span in a stream (group open/close included).
void spans(const TokenStream& tokens, std::vector<Span>& out) {
    // A group contributes its opening span, then its contents, then its closing span, so the list
    // follows source order and delimiters are checked too.
    for (const TokenTree& t : tokens.trees) {
        if (const Group* g = t.group()) {
            out.push_back(g->open);
            spans(g->stream, out);
            out.push_back(g->close);
        } else {
            out.push_back(t.span());
        }
    }
}

TEST(Quote, BuildsCodeFromATemplateWithInterpolations) {
    const Ident name = make_ident("User", kUser);
    auto ty = parse_all<Type>(lexed("Vec<u8>"));
    ASSERT_TRUE(ty.has_value());
    const TokenStream out = quote(kNew, R"(
        #[automatically_derived]
        impl ::vorn::Type for #name {
            fn ty() -> #ty { ::std::vec::Vec::new() }
        }
    )",
                                  {{"name", name}, {"ty", *ty}});
    EXPECT_EQ(
        to_string(out),
        "#[automatically_derived] impl :: vorn :: Type for User { fn ty() -> Vec < u8 > { :: std :: vec :: "
        "Vec :: new() } }");
}

TEST(Quote, GivesTemplateTokensTheSpanAndKeepsInterpolatedSpans) {
    const Ident name = make_ident("field", kUser);
    const TokenStream out = quote(kNew, "let #name = (1, #name);", {{"name", name}});
    std::vector<Span> all;
    // Nine tokens in this order; the two uses of `field`, second and seventh, keep the user's
    // span, and the parentheses take the template's.
    spans(out, all);
    // let field = ( 1 , field ) ;
    const std::vector<Span> expected = {kNew, kUser, kNew, kNew, kNew, kNew, kUser, kNew, kNew};
    EXPECT_EQ(all, expected);
}

TEST(Quote, RepeatsOverListsWithAndWithoutSeparators) {
    const std::vector<Ident> fields = {make_ident("a", kUser), make_ident("b", kUser),
                                       make_ident("c", kUser)};
    const std::vector<Literal> columns = {make_string_literal("A", kUser), make_string_literal("B", kUser),
                                          make_string_literal("C", kUser)};
    const std::vector<Ident> none;
    const Ident row = make_ident("row", kNew);
    // A mark between `)` and `*` is a separator and appears between rounds only, giving `a, b, c`.
    // A comma inside the parentheses belongs to the body and also follows the last round, giving
    // `a, b, c,`. A name that is no list, such as `#row`, is repeated unchanged in each round, and
    // an empty list produces nothing.
    struct Case {
        const char* tmpl;
        const char* printed;
    } cases[] = {
        {"S { #(#fields),* }", "S { a, b, c }"},
        {"#(let #fields = #row.get(#columns)?;)*",
         "let a = row.get(\"A\") ?; let b = row.get(\"B\") ?; let c = "
         "row.get(\"C\") ?;"},
        {"#(#fields)+*", "a + b + c"},
        {"f(#(#none),*)", "f()"},
        {"[#(#fields,)*]", "[a, b, c,]"},
    };
    // The same four bindings go to all the templates, so this also relies on unused bindings being
    // accepted.
    for (const auto& c : cases) {
        const TokenStream out =
            quote(kNew, c.tmpl, {{"fields", fields}, {"columns", columns}, {"row", row}, {"none", none}});
        EXPECT_EQ(to_string(out), c.printed) << c.tmpl;
    }
}

TEST(Quote, InterpolatesOptionalValuesAndTokenStreams) {
    const std::optional<Ident> absent;
    const std::optional<Ident> present = make_ident("x", kUser);
    const TokenStream body = lexed("a + b");
    // An empty optional adds no tokens, leaving `f()`, whereas an unbound name is an error.
    EXPECT_EQ(to_string(quote(kNew, "f(#absent) g(#present) { #body }",
                              {{"absent", absent}, {"present", present}, {"body", body}})),
              "f() g(x) { a + b }");
    // A plain `#` that is not an interpolation stays.
    EXPECT_EQ(to_string(quote(kNew, "#![allow(x)] #[doc = \"y\"]")), "#! [allow(x)] #[doc = \"y\"]");
}

TEST(Quote, ReportsTemplateMistakesAsACompileError) {
    const std::vector<Ident> two = {make_ident("a", kUser), make_ident("b", kUser)};
    const std::vector<Ident> three = {make_ident("a", kUser), make_ident("b", kUser), make_ident("c", kUser)};
    // A single value cannot say how many rounds to run, so `#(#one)*` is refused even though the
    // name is bound.
    const Ident one = make_ident("x", kUser);
    struct Case {
        const char* tmpl;
        const char* message;
    } cases[] = {
        {"#missing", "quote template names `#missing`, which is not bound"},
        {"#two", "quote template uses the list `#two` outside a repetition"},
        {"#(#two #three)*",
         "quote template repeats over lists of different lengths (`#two`: 2, `#three`: 3)"},
        {"#(#one)*", "quote template repeats over no list"},
        {"\"unterminated", "quote template does not lex: unterminated double quote string"},
    };
    for (const auto& c : cases) {
        // `quote` has no error result: a mistake comes back as a `::std::compile_error!` statement
        // carrying the message, in place of the template's output.
        const TokenStream out = quote(kNew, c.tmpl, {{"two", two}, {"three", three}, {"one", one}});
        EXPECT_EQ(to_string(out), ":: std :: compile_error ! (" + escape_debug_string(c.message) + ");")
            << c.tmpl;
    }
}

TEST(Quote, RespansEveryToken) {
    std::vector<Span> all;
    // The input has nested groups, so the new span must reach inner tokens and both delimiters of
    // each group.
    spans(respan(lexed("a (b [c]) 1"), kNew), all);
    for (Span s : all) EXPECT_EQ(s, kNew);
}

TEST(Printer, PrintsTokensAsTheCompilerDoes) {
    // Spacing depends on the neighbours: `f(a, b)`, `Self()` and `pub(crate)` have no space before
    // the parenthesis, but `if (a)` does. The expected `compile_error!` text and other printed
    // strings in these tests depend on these rules.
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"Option<i32>", "Option < i32 >"},
        {"::std::vec::Vec", ":: std :: vec :: Vec"},
        {"f(a, b); x.y", "f(a, b); x.y"},
        {"if (a) {}", "if (a) {}"},
        {"fn(x: u8) Self() pub(crate)", "fn(x : u8) Self() pub(crate)"},
        {"#[doc = \"x\"]", "#[doc = \"x\"]"},
        {"{ a } {}", "{ a } {}"},
        {"$x", "$x"},
        {"a += 1; b..=c", "a += 1; b..= c"},
        {"&'a mut T", "& 'a mut T"},
        {"r#type", "r#type"},
        {"[T; 3]", "[T; 3]"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(lexed(c.text)), c.printed) << c.text;
}

TEST(Printer, ComparesStreamsIgnoringSpans) {
    // The two sides differ in whitespace and in span, and neither may matter.
    EXPECT_TRUE(same_tokens(lexed("a::b(1, \"x\")", Span{1}), lexed("a :: b ( 1 , \"x\" )", Span{2})));
    EXPECT_FALSE(same_tokens(lexed("a::b"), lexed("a: :b")));  // spacing of puncts counts
    EXPECT_FALSE(same_tokens(lexed("(a)"), lexed("[a]")));
    EXPECT_FALSE(same_tokens(lexed("r#a"), lexed("a")));
    TokenStream value;
    value.push(make_string_literal("a\"b", kNew));
    // String literals compare by value, not spelling: the built literal, the escaped form and the
    // raw form `r#"a"b"#` all stand for `a"b`.
    EXPECT_TRUE(same_tokens(value, lexed(R"("a\"b")")));
    EXPECT_TRUE(same_tokens(value, lexed(R"(r#"a"b"#)")));
    EXPECT_FALSE(same_tokens(value, lexed(R"("a\"c")")));
}

}  // namespace
}  // namespace vorn::macros::syntax
