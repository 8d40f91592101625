/*
 * Checks how Rust types and paths are parsed from tokens. Text is lexed, then handed to
 * `parse_all`, which must use up the whole input, or to a path parser working on a `ParseStream`,
 * where the unread rest is part of the result. The tests look at the kind chosen, the structure
 * exposed, and the tokens kept with a node, since these must still match the input. Failures are
 * checked by exact message and, for types written inside string literals, by span.
 */
#include <gtest/gtest.h>

#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"

namespace vorn::macros::syntax {
namespace {

// The error is read only when the check fails, because the message after the macro is not
// evaluated otherwise.
TokenStream lexed(std::string_view text, Span span = Span{5}) {
    auto tokens = lex(text, span);
    EXPECT_TRUE(tokens.has_value()) << text << ": " << tokens.error().message();
    return tokens.has_value() ? *tokens : TokenStream{};
}

TEST(Type, ParsesEveryTypeForm) {
    // Small differences decide the kind: `(u8)` is a parenthesised type while `(u8,)` is a tuple,
    // `[u8]` is a slice while `[u8; 4 * N]` is an array, and `Trait + Send` is a trait object even
    // without `dyn`. Forms starting with `<`, such as `<T as Trait>::Assoc`, count as paths.
    struct Case {
        const char* text;
        Type::Kind kind;
    } cases[] = {
        {"i64", Type::Kind::Path},
        {"::std::option::Option<Vec<u8>>", Type::Kind::Path},
        {"HashMap<K, V, S = RandomState>", Type::Kind::Path},
        {"Vec::<T>", Type::Kind::Path},
        {"Box<dyn Fn(&str) -> Result<(), E> + Send + 'static>", Type::Kind::Path},
        {"Iter<Item = u8>", Type::Kind::Path},
        {"Foo<'a, 3, { N + 1 }, -1>", Type::Kind::Path},
        {"<T as Trait>::Assoc", Type::Kind::Path},
        {"<Vec<T>>::Item", Type::Kind::Path},
        {"&'a mut [u8]", Type::Kind::Reference},
        {"&&str", Type::Kind::Reference},
        {"*const u8", Type::Kind::Ptr},
        {"*mut T", Type::Kind::Ptr},
        {"[u8]", Type::Kind::Slice},
        {"[u8; 4 * N]", Type::Kind::Array},
        {"()", Type::Kind::Tuple},
        {"(u8,)", Type::Kind::Tuple},
        {"(u8, String)", Type::Kind::Tuple},
        {"(u8)", Type::Kind::Paren},
        {"impl Iterator<Item = u8> + '_", Type::Kind::ImplTrait},
        {"dyn Any + Send", Type::Kind::TraitObject},
        {"Trait + Send", Type::Kind::TraitObject},
        {"fn(u8, name: &str) -> bool", Type::Kind::BareFn},
        {"unsafe extern \"C\" fn(*const u8, ...)", Type::Kind::BareFn},
        {"for<'a> fn(&'a u8)", Type::Kind::BareFn},
        {"!", Type::Kind::Never},
        {"_", Type::Kind::Infer},
        {"m!(x)", Type::Kind::Macro},
        {"Self", Type::Kind::Path},
        {"crate::a::B", Type::Kind::Path},
    };
    for (const auto& c : cases) {
        const TokenStream tokens = lexed(c.text);
        auto ty = parse_all<Type>(tokens);
        ASSERT_TRUE(ty.has_value()) << c.text << ": " << ty.error().message();
        EXPECT_EQ(ty->kind, c.kind) << c.text;
        // The parsed node must keep its whole source, punctuation included, so that printing it
        // gives back the type as written.
        EXPECT_TRUE(same_tokens(ty->tokens, tokens)) << c.text << " kept as " << to_string(ty->tokens);
    }
}

TEST(Type, ExposesTheStructureOfPathsAndReferences) {
    auto ty = parse_all<Type>(lexed("::std::vec::Vec<Option<u8>>"));
    ASSERT_TRUE(ty.has_value());
    EXPECT_TRUE(ty->path.leading_colon);
    // The leading `::` is held in its own flag and does not count as a segment, which leaves
    // `std`, `vec` and `Vec`.
    ASSERT_EQ(ty->path.segments.size(), 3u);
    const PathSegment& last = ty->path.segments.back();
    EXPECT_EQ(last.ident.name, "Vec");
    ASSERT_EQ(last.arguments.kind, PathArguments::Kind::AngleBracketed);
    ASSERT_EQ(last.arguments.args.size(), 1u);
    EXPECT_EQ(to_string(last.arguments.args[0].ty->tokens), "Option < u8 >");

    auto reference = parse_all<Type>(lexed("&'a mut str"));
    ASSERT_TRUE(reference.has_value());
    ASSERT_TRUE(reference->lifetime.has_value());
    // The lifetime's name is stored without its apostrophe.
    EXPECT_EQ(reference->lifetime->ident.name, "a");
    EXPECT_TRUE(reference->mutability);
    // The type referred to is the first entry of `elems`.
    EXPECT_TRUE(reference->elems[0].path.is_ident("str"));

    auto array = parse_all<Type>(lexed("[u8; 16]"));
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(to_string(array->len), "16");
}

TEST(Type, TakesAnInvisibleGroupAsOneType) {
    // `$t:ty` passed on by a declarative macro.
    TokenStream tokens;
    // A group without visible delimiters holds the type as one token tree, so the parser has to
    // look inside it.
    tokens.push(Group{Delimiter::None, lexed("Vec<u8>"), Span{20}, Span{21}, Span{22}});
    auto ty = parse_all<Type>(tokens);
    ASSERT_TRUE(ty.has_value()) << ty.error().message();
    EXPECT_EQ(ty->kind, Type::Kind::Group);
    // `peel` reaches the type inside the group, while `kind` and `tokens` on the outer node still
    // show the group.
    EXPECT_EQ(ty->peel().kind, Type::Kind::Path);
    EXPECT_TRUE(same_tokens(ty->tokens, tokens));

    // `&$t` and `Option<$t>`.
    TokenStream reference = lexed("&");
    // Puts the whole group after `&`, giving a reference whose target is itself wrapped.
    reference.push(tokens.trees[0]);
    auto ref = parse_all<Type>(reference);
    ASSERT_TRUE(ref.has_value()) << ref.error().message();
    EXPECT_EQ(ref->kind, Type::Kind::Reference);
}

TEST(Type, RejectsMalformedTypes) {
    // Empty input and a wrong first token report the same alternatives, but only the former starts
    // with `unexpected end of input`. In `a b` the type ends after `a` and the leftover `b` is the
    // error; in `(a b)` the parser is still inside the parentheses and wants a comma.
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"",
         "unexpected end of input, expected one of: `for`, parentheses, `fn`, `unsafe`, `extern`, "
         "identifier, "
         "`::`, `<`, `dyn`, square brackets, `*`, `&`, `!`, `impl`, `_`, lifetime"},
        {"1",
         "expected one of: `for`, parentheses, `fn`, `unsafe`, `extern`, identifier, `::`, `<`, `dyn`, "
         "square "
         "brackets, `*`, `&`, `!`, `impl`, `_`, lifetime"},
        {"Vec<u8", "unexpected end of input, expected `,`"},
        {"*u8", "expected `mut` or `const` keyword in raw pointer type"},
        {"i64 +", "unexpected end of input, expected trait bound"},
        {"[u8; ]", "unexpected end of input, expected expression"},
        {"a b", "unexpected token"},
        {"(a b)", "expected `,`"},
        {"fn", "unexpected end of input, expected parentheses"},
    };
    for (const auto& c : cases) {
        auto ty = parse_all<Type>(lexed(c.text));
        ASSERT_FALSE(ty.has_value()) << c.text;
        EXPECT_EQ(ty.error().message(), c.message) << c.text;
    }
}

TEST(Type, RefusesUnboundedNestingWithAnError) {
    std::string deep;
    // Each `&` wraps the type in one more reference, so this asks for 2000 levels. The parser has
    // to stop with an error instead of recursing until the stack runs out.
    for (int i = 0; i < 2000; ++i) deep += "&";
    deep += "u8";
    auto ty = parse_all<Type>(lexed(deep));
    ASSERT_FALSE(ty.has_value());
    EXPECT_EQ(ty.error().message(), "nested too deeply");
}

TEST(Path, ParsesInItsThreeStyles) {
    // Returns the path, or its error message, together with the tokens left unread, so a test can
    // see exactly where parsing stopped.
    auto expr_path = [](const char* text) {
        const TokenStream tokens = lexed(text);
        ParseStream input(tokens);
        auto path = parse_expr_path(input);
        return std::make_pair(path.has_value() ? to_string(path->tokens) : path.error().message(),
                              to_string(input.parse_rest()));
    };
    EXPECT_EQ(expr_path("Vec::<u8>::new"), std::make_pair(std::string("Vec ::< u8 >:: new"), std::string()));
    // In expression style a bare `<` is a comparison and ends the path; generic arguments need
    // `::<`, as in the line above.
    EXPECT_EQ(expr_path("a < b"), std::make_pair(std::string("a"), std::string("< b")));

    const TokenStream tokens = lexed("a::b::<T>");
    ParseStream input(tokens);
    auto mod = parse_mod_path(input);
    ASSERT_TRUE(mod.has_value());
    // Module style takes no generic arguments: it stops after `a::b` and leaves the `::` before
    // `<` unread.
    EXPECT_EQ(mod->segments.size(), 2u);
    EXPECT_EQ(to_string(input.parse_rest()), "::< T >");

    auto single = parse_all<Path>(lexed("vorn"));
    ASSERT_TRUE(single.has_value());
    EXPECT_TRUE(single->is_ident("vorn"));
    // `is_ident` wants exactly one segment and no leading `::`, so neither `::vorn` nor `a::vorn`
    // matches.
    EXPECT_FALSE(parse_all<Path>(lexed("::vorn"))->is_ident("vorn"));
    EXPECT_FALSE(parse_all<Path>(lexed("a::vorn"))->is_ident("vorn"));
}

TEST(Type, ParsesAStringLiteralsContentAtTheLiteralsSpan) {
    // The content is lexed anew but its tokens take the literal's span, since positions inside the
    // string have no span of their own.
    const LitStr lit{"Option<i64>", "", Span{9}};
    auto ty = lit.parse<Type>();
    ASSERT_TRUE(ty.has_value()) << ty.error().message();
    EXPECT_EQ(to_string(ty->tokens), "Option < i64 >");
    EXPECT_EQ(ty->tokens.trees[0].span(), Span{9});

    const LitStr bad{"i64 +", "", Span{9}};
    auto err = bad.parse<Type>();
    ASSERT_FALSE(err.has_value());
    // The error arises at the end of the content, where there is no token to blame, and must still
    // point at the literal.
    EXPECT_EQ(err.error().messages[0].start, Span{9});

    // Here the content fails in the lexer, before any parsing, and the error has to carry the
    // literal's span all the same.
    const LitStr unlexable{"\"open", "", Span{9}};
    ASSERT_FALSE(unlexable.parse<Path>().has_value());
    EXPECT_EQ(unlexable.parse<Path>().error().messages[0].start, Span{9});
}

}  // namespace
}  // namespace vorn::macros::syntax
