/*
 * Checks the parsers for visibility, generics, derive input and functions by lexing item source,
 * parsing it and comparing fields or printed tokens. The generics cases go further and follow the
 * way a derive uses the result: split the parameters for an impl header, or add new ones to a copy
 * first. Expected strings use the printer's own spacing, such as `< 'a, T >`, so a change to the
 * printer shows up here too. Malformed items are compared by their full error message.
 */
#include <gtest/gtest.h>

#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::syntax {
namespace {

// The default span of 5 is relied on by the test that checks where an error on a whole item
// starts.
TokenStream lexed(std::string_view text, Span span = Span{5}) {
    auto tokens = lex(text, span);
    EXPECT_TRUE(tokens.has_value()) << text << ": " << tokens.error().message();
    return tokens.has_value() ? *tokens : TokenStream{};
}

// A failed parse is recorded and a default-constructed T returned, so the calling test runs on
// with an empty value. This is why T needs a default constructor, and why callers check pointers
// and sizes with fatal assertions before using them.
template <class T>
T parsed(std::string_view text) {
    const TokenStream tokens = lexed(text);
    auto value = parse_all<T>(tokens);
    EXPECT_TRUE(value.has_value()) << text << ": " << value.error().message();
    return value.has_value() ? *value : T{};
}

// Parentheses after `pub` belong to the visibility when they hold a restriction such as `crate` or
// `in` and a path. In `pub (u8, u16)` they are left in the input as the type of the field.
TEST(Visibility, ParsesEveryForm) {
    struct Case {
        const char* text;
        Visibility::Kind kind;
        const char* rest;  // what follows the visibility
    } cases[] = {
        {"x", Visibility::Kind::Inherited, "x"},
        {"pub x", Visibility::Kind::Public, "x"},
        {"pub(crate) x", Visibility::Kind::Restricted, "x"},
        {"pub(super) x", Visibility::Kind::Restricted, "x"},
        {"pub(in crate::a) x", Visibility::Kind::Restricted, "x"},
        {"pub (u8, u16)", Visibility::Kind::Public, "(u8, u16)"},  // a tuple field's type
    };
    for (const auto& c : cases) {
        const TokenStream tokens = lexed(c.text);
        // The stream is read directly because the case is about what remains; parse_all would
        // refuse the leftover tokens.
        ParseStream input(tokens);
        auto vis = input.parse<Visibility>();
        ASSERT_TRUE(vis.has_value()) << c.text;
        EXPECT_EQ(vis->kind, c.kind) << c.text;
        EXPECT_EQ(to_string(input.parse_rest()), c.rest) << c.text;
    }
    EXPECT_TRUE(parsed<Visibility>("pub(in a::b)").in_path);
}

// An impl header needs the parameters twice, in different forms. After `impl` they keep bounds and
// attributes but lose defaults, which Rust does not allow there; after the type name just the
// names remain. So `T: Clone + 'a = u8` becomes `T : Clone + 'a` in the first list and `T` in the
// second. Lifetimes move to the front of both, whatever their place in the source, and a where
// clause loses its trailing comma.
TEST(Generics, SplitsForAnImplHeader) {
    struct Case {
        const char* item;
        const char* impl_generics;
        const char* type_generics;
        const char* where_clause;
    } cases[] = {
        {"struct S;", "", "", ""},
        {"struct S<T>(T);", "< T >", "< T >", ""},
        {"struct S<'a, T: Clone + 'a = u8, const N: usize = 3> { x: &'a [T; N] }",
         "< 'a, T : Clone + 'a, const N : usize >", "< 'a, T, N >", ""},
        {"struct S<T, 'a: 'b, 'b> where T: Send, { x: &'a &'b T }", "< 'a : 'b, 'b, T >", "< 'a, 'b, T >",
         "where T : Send"},
        {"struct S<T>(T) where T: for<'x> Fn(&'x u8);", "< T >", "< T >", "where T : for < 'x > Fn(& 'x u8)"},
        {"enum E<#[cfg(x)] T> { A(T) }", "< #[cfg(x)] T >", "< T >", ""},
        {"struct S<F: Fn(u8) -> u8, I: Iterator<Item = u8>>(F, I);",
         "< F : Fn(u8) -> u8, I : Iterator < Item = u8 >>", "< F, I >", ""},
        {"struct S<const N: usize = { 3 + 1 }, T: ?Sized = [u8]>(Box<T>);",
         "< const N : usize, T : ? Sized >", "< N, T >", ""},
    };
    for (const auto& c : cases) {
        const DeriveInput input = parsed<DeriveInput>(c.item);
        const Generics::Split split = input.generics.split_for_impl();
        EXPECT_EQ(to_string(split.impl_generics), c.impl_generics) << c.item;
        EXPECT_EQ(to_string(split.type_generics), c.type_generics) << c.item;
        EXPECT_EQ(to_string(split.where_clause), c.where_clause) << c.item;
    }
}

TEST(Generics, AcceptsAddedParametersAndPredicates) {
    // What the FromRow derive does: a new lifetime and `R: Row` in front, predicates at the end.
    DeriveInput input = parsed<DeriveInput>("struct User<T> { id: T }");
    // Works on a copy, so the input keeps the parameters the type was declared with; the type
    // generics are taken from there below.
    Generics generics = input.generics;
    auto row = parse_all<GenericParam>(quote(Span::call_site(), "R: ::vorn::Row"));
    ASSERT_TRUE(row.has_value()) << row.error().message();
    generics.params.insert(generics.params.begin(), *row);
    auto lifetime = parse_all<GenericParam>(quote(Span::call_site(), "'a"));
    ASSERT_TRUE(lifetime.has_value());
    // Inserted at the front after `R`, so the final order is `'a, R, T`, with the lifetime first
    // as Rust requires.
    generics.params.insert(generics.params.begin(), *lifetime);
    auto predicate = parse_all<WherePredicate>(
        quote(Span::call_site(), "&'a ::std::primitive::str: ::vorn::ColumnIndex<R>"));
    ASSERT_TRUE(predicate.has_value()) << predicate.error().message();
    // The struct has no where clause of its own, so this call has to create one before the
    // predicate can be added.
    generics.make_where_clause().predicates.push_back(*predicate);

    const auto split = generics.split_for_impl();
    EXPECT_EQ(to_string(split.impl_generics), "< 'a, R : :: vorn :: Row, T >");
    // The type was declared with T alone, so naming it must not pick up the added `'a` and `R`.
    EXPECT_EQ(to_string(input.generics.split_for_impl().type_generics), "< T >");
    EXPECT_EQ(to_string(split.where_clause),
              "where & 'a :: std :: primitive :: str : :: vorn :: ColumnIndex < R >");
    EXPECT_EQ(generics.lifetimes().size(), 1u);
    // The added R counts along with the declared T.
    EXPECT_EQ(generics.type_params().size(), 2u);
}

TEST(DeriveInput, ParsesStructsEnumsAndUnions) {
    const DeriveInput named = parsed<DeriveInput>(
        "#[derive(FromRow)] #[vorn(rename_all = \"camelCase\")] pub struct User<'r> { #[vorn(rename = "
        "\"ID\")] pub "
        "id: i64, r#type: &'r str, }");
    EXPECT_EQ(named.attrs.size(), 2u);
    EXPECT_EQ(named.vis.kind, Visibility::Kind::Public);
    EXPECT_EQ(named.ident.name, "User");
    ASSERT_NE(named.data.as_struct(), nullptr);
    const Fields& fields = named.data.as_struct()->fields;
    EXPECT_EQ(fields.kind, Fields::Kind::Named);
    ASSERT_EQ(fields.fields.size(), 2u);
    EXPECT_EQ(fields.fields.values[0].attrs.size(), 1u);
    EXPECT_EQ(fields.fields.values[0].ident->name, "id");
    // The raw marker is a flag on the identifier, separate from its name.
    EXPECT_TRUE(fields.fields.values[1].ident->raw);
    EXPECT_EQ(to_string(fields.fields.values[1].ty.tokens), "& 'r str");
    // A field's tokens start at its attributes and visibility and stop before the separating
    // comma.
    EXPECT_EQ(to_string(fields.fields.values[0].tokens), "#[vorn(rename = \"ID\")] pub id : i64");

    const DeriveInput tuple = parsed<DeriveInput>("struct Id(pub i64, String) where String: Clone;");
    EXPECT_EQ(tuple.data.as_struct()->fields.kind, Fields::Kind::Unnamed);
    EXPECT_EQ(tuple.data.as_struct()->fields.fields.size(), 2u);
    EXPECT_FALSE(tuple.data.as_struct()->fields.fields.values[0].ident.has_value());
    // In a tuple struct the where clause comes after the fields, unlike in a struct with braces,
    // yet it ends up in the same place in the generics.
    ASSERT_TRUE(tuple.generics.where_clause.has_value());

    EXPECT_EQ(parsed<DeriveInput>("struct Unit;").data.as_struct()->fields.kind, Fields::Kind::Unit);

    const DeriveInput e = parsed<DeriveInput>(
        "#[repr(u8)] enum Mood { #[vorn(rename = \"ok\")] Happy = 1, Sad = 2 + 1, Meh { x: u8 }, Tuple(u8), "
        "}");
    ASSERT_NE(e.data.as_enum(), nullptr);
    const auto& variants = e.data.as_enum()->variants;
    ASSERT_EQ(variants.size(), 4u);
    EXPECT_EQ(variants.values[0].attrs.size(), 1u);
    // A discriminant is a whole expression, not just a number.
    EXPECT_EQ(to_string(variants.values[1].discriminant->tokens), "2 + 1");
    EXPECT_EQ(variants.values[2].fields.kind, Fields::Kind::Named);
    // Variants reuse the field kinds of structs, and one without a body counts as a unit.
    EXPECT_EQ(variants.values[3].fields.kind, Fields::Kind::Unnamed);
    EXPECT_EQ(variants.values[0].fields.kind, Fields::Kind::Unit);

    const DeriveInput u = parsed<DeriveInput>("union U { a: u32, b: f32 }");
    ASSERT_NE(u.data.as_union(), nullptr);
    EXPECT_EQ(u.data.as_union()->fields.fields.size(), 2u);

    // `union` is an ordinary identifier elsewhere.
    EXPECT_EQ(parsed<DeriveInput>("struct union;").ident.name, "union");
}

TEST(DeriveInput, KeepsTheWholeItemsTokensForSpans) {
    const TokenStream tokens = lexed("#[a] struct S { x: u8 }");
    auto input = parse_all<DeriveInput>(tokens);
    ASSERT_TRUE(input.has_value());
    EXPECT_TRUE(same_tokens(input->tokens, tokens));
    // An error made from the whole item starts at the span of its tokens, which is why the item
    // has to keep them.
    const SyntaxError error = error_spanned(input->tokens, "unit structs are not supported");
    EXPECT_EQ(error.messages[0].start, Span{5});
}

// Groups are parsed as inputs of their own, so a fault inside one can report the end of input
// while source text still follows: `struct S { x }` ends at the closing brace, and `#[] struct S;`
// at the bracket.
TEST(DeriveInput, RejectsMalformedItems) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"fn f() {}", "expected one of: `struct`, `enum`, `union`"},
        {"", "unexpected end of input, expected one of: `struct`, `enum`, `union`"},
        {"struct", "unexpected end of input, expected identifier"},
        {"struct S", "unexpected end of input, expected one of: `where`, parentheses, curly braces, `;`"},
        {"struct S { x }", "unexpected end of input, expected `:`"},
        {"struct S { x: u8 y: u8 }", "expected `,`"},
        {"struct S(u8)", "unexpected end of input, expected `;`"},
        {"enum E { A B }", "expected `,`"},
        {"struct S<T { }", "expected `,`"},
        {"struct S {} extra", "unexpected token"},
        {"#[] struct S;", "unexpected end of input, expected identifier"},
    };
    for (const auto& c : cases) {
        auto input = parse_all<DeriveInput>(lexed(c.text));
        ASSERT_FALSE(input.has_value()) << c.text;
        EXPECT_EQ(input.error().message(), c.message) << c.text;
    }
}

TEST(ItemFn, ParsesSignaturesAndBody) {
    const ItemFn f = parsed<ItemFn>(
        "#[ignore] pub async fn it_works<'a, T>(pool: MySqlPool, (a, b): (u8, u8), mut conn: &'a mut T) -> "
        "::vorn::Result<()> where T: Send { body(); }");
    EXPECT_EQ(f.attrs.size(), 1u);
    EXPECT_TRUE(f.sig.asyncness.has_value());
    EXPECT_FALSE(f.sig.constness.has_value());
    EXPECT_EQ(f.sig.ident.name, "it_works");
    ASSERT_EQ(f.sig.inputs.size(), 3u);
    // A parameter's name is a pattern, so it may destructure a tuple or carry `mut`; callers
    // cannot expect a single identifier.
    EXPECT_EQ(to_string(f.sig.inputs.values[1].typed()->pat), "(a, b)");
    EXPECT_EQ(to_string(f.sig.inputs.values[2].typed()->pat), "mut conn");
    EXPECT_EQ(to_string(f.sig.inputs.values[2].typed()->ty.tokens), "& 'a mut T");
    ASSERT_TRUE(f.sig.output.ty.has_value());
    // The printed return type includes its arrow. Without a return type nothing is printed, as the
    // plain function below shows.
    EXPECT_EQ(to_string(tokens_of(f.sig.output)), "-> :: vorn :: Result < () >");
    ASSERT_TRUE(f.sig.generics.where_clause.has_value());
    // The block's stream is the body without its braces.
    EXPECT_EQ(to_string(f.block.stream), "body();");
    EXPECT_EQ(to_string(tokens_of(f.sig.inputs)),
              "pool : MySqlPool, (a, b) : (u8, u8), mut conn : & 'a mut T");

    const ItemFn plain = parsed<ItemFn>("fn t() {}");
    EXPECT_TRUE(plain.sig.inputs.empty());
    EXPECT_TRUE(tokens_of(plain.sig.output).empty());
    EXPECT_EQ(to_string(tokens_of(plain)), "fn t() {}");

    const ItemFn qualifiers = parsed<ItemFn>("const unsafe extern \"C\" fn f(&self, x: u8, ...) {}");
    EXPECT_TRUE(qualifiers.sig.constness && qualifiers.sig.unsafety && qualifiers.sig.abi);
    // `&self` is stored as the first input, but as a receiver rather than as a pattern with a
    // type. Code that walks the inputs has to tell the two apart.
    EXPECT_NE(qualifiers.sig.inputs.values[0].receiver(), nullptr);
    EXPECT_TRUE(qualifiers.sig.variadic.has_value());
    // Printing puts the qualifiers back in the order Rust requires, and the variadic marker after
    // the last input.
    EXPECT_EQ(to_string(tokens_of(qualifiers)), "const unsafe extern \"C\" fn f(& self, x : u8, ...) {}");
}

// A body is required, so a bare declaration such as `fn f();` fails on its semicolon, and a second
// function after the first is refused as a leftover token.
TEST(ItemFn, RejectsItemsThatAreNotFunctions) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"struct S;", "expected `fn`"},
        {"", "unexpected end of input, expected `fn`"},
        {"fn f(x) {}", "unexpected end of input, expected `:`"},
        {"fn f() -> {}",
         "expected one of: `for`, parentheses, `fn`, `unsafe`, `extern`, identifier, `::`, `<`, "
         "`dyn`, square brackets, `*`, `&`, `!`, `impl`, `_`, lifetime"},
        {"fn f();", "expected curly braces"},
        {"fn f() {} fn g() {}", "unexpected token"},
    };
    for (const auto& c : cases) {
        auto f = parse_all<ItemFn>(lexed(c.text));
        ASSERT_FALSE(f.has_value()) << c.text;
        EXPECT_EQ(f.error().message(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace vorn::macros::syntax
