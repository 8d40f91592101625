/*
 * Checks the expression parser by lexing Rust source, parsing it whole and comparing the result in
 * one of three ways: as a tree shape, as a token stream or as an error message. The shape
 * comparison shows how operators bind, while the token comparison shows that an expression keeps
 * the source it was parsed from. Other cases build token streams with invisible groups, as a macro
 * fragment would leave them, and check what the cast and literal lookups see through. The last
 * cases cover size limits, run on a separate stack, and comma-separated lists.
 */
#include <gtest/gtest.h>

#include "vorn-macros-core/src/bridge/stack.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"

namespace vorn::macros::syntax {
namespace {

// One span is given to all tokens, as these tests compare structure and text. The failure message
// is evaluated only when the check fails, so error() is not called on a successful result.
TokenStream lexed(std::string_view text, Span span = Span{5}) {
    auto tokens = lex(text, span);
    EXPECT_TRUE(tokens.has_value()) << text << ": " << tokens.error().message();
    return tokens.has_value() ? *tokens : TokenStream{};
}

// Wraps a stream in a delimiter that prints nothing but still groups. The three spans differ from
// each other and from the 5 of lexed(), so a test can tell which one it got back; 21 is the
// opening one.
TokenTree invisible(TokenStream stream) {
    return Group{Delimiter::None, std::move(stream), Span{20}, Span{21}, Span{22}};
}

// The expression's tree as nested s-expressions, to check precedence.
std::string shape(const Expr& e) {
    // Operators come first and operands follow in source order, so nesting alone shows what binds
    // tighter: `a + b * c` gives `(+ a (* b c))`.
    if (auto* b = e.get<ExprBinary>())
        return "(" + b->op + " " + shape(*b->left) + " " + shape(*b->right) + ")";
    if (auto* c = e.get<ExprCast>()) return "(as " + shape(*c->expr) + " " + to_string(c->ty.tokens) + ")";
    if (auto* u = e.get<ExprUnary>()) return "(" + u->op + " " + shape(*u->expr) + ")";
    if (auto* r = e.get<ExprReference>())
        return std::string(r->mutability ? "(&mut " : "(& ") + shape(*r->expr) + ")";
    if (auto* p = e.get<ExprParen>()) return "(paren " + shape(*p->expr) + ")";
    // Parentheses and invisible groups stay visible as nodes of their own, so a test can tell a
    // grouped operand from a bare one.
    if (auto* g = e.get<ExprGroup>()) return "(group " + shape(*g->expr) + ")";
    if (auto* m = e.get<ExprMethodCall>()) return "(." + m->method.name + " " + shape(*m->receiver) + ")";
    if (auto* f = e.get<ExprField>()) return "(field " + shape(*f->base) + " " + to_string(f->member) + ")";
    if (auto* c = e.get<ExprCall>()) return "(call " + shape(*c->func) + ")";
    if (auto* i = e.get<ExprIndex>()) return "(index " + shape(*i->expr) + " " + shape(*i->index) + ")";
    if (auto* t = e.get<ExprTry>()) return "(? " + shape(*t->expr) + ")";
    if (auto* c = e.get<ExprClosure>()) return "(closure " + shape(*c->body) + ")";
    if (auto* r = e.get<ExprRange>()) {
        // Either end of a range may be null, which prints as `_`: `a..` gives `(.. a _)` and
        // `..=n` gives `(..= _ n)`.
        return std::string("(") + (r->closed ? "..=" : "..") + " " +
               (r->start.get() ? shape(*r->start) : "_") + " " + (r->end.get() ? shape(*r->end) : "_") + ")";
    }
    // Any form not handled above, such as a path or a literal, ends the recursion and prints as
    // its tokens.
    return to_string(e.tokens);
}

// The pairs set neighbouring levels against each other. A cast binds tighter than `+` but looser
// than a prefix operator, so `a + b as T` casts b while `-a as u8` casts the negated value.
// Assignment groups to the right and subtraction to the left. `&&x` at the start of an operand is
// two references, not a logical and.
TEST(Expr, FollowsOperatorPrecedence) {
    struct Case {
        const char* text;
        const char* shape;
    } cases[] = {
        {"a + b * c", "(+ a (* b c))"},
        {"a * b + c", "(+ (* a b) c)"},
        {"a - b - c", "(- (- a b) c)"},
        {"a = b = c", "(= a (= b c))"},
        {"a += b + c", "(+= a (+ b c))"},
        {"a || b && c", "(|| a (&& b c))"},
        {"a == b && c != d", "(&& (== a b) (!= c d))"},
        {"a | b ^ c & d", "(| a (^ b (& c d)))"},
        {"a << b + c", "(<< a (+ b c))"},
        {"a + b as T", "(+ a (as b T))"},
        {"a as T + b", "(+ (as a T) b)"},
        {"-a as u8", "(as (- a) u8)"},
        {"!a.b()", "(! (.b a))"},
        {"&mut x[0]", "(&mut (index x 0))"},
        {"*a? + 1", "(+ (* (? a)) 1)"},
        {"x as i64 as u8", "(as (as x i64) u8)"},
        {"a..b + 1", "(.. a (+ b 1))"},
        {"..=n", "(..= _ n)"},
        {"a..", "(.. a _)"},
        {"t.0.1", "(field t 0.1)"},
        {"f(a)(b)", "(call (call f))"},
        {"x.await?", "(? (field x await))"},
        {"&&x", "(& (& x))"},
    };
    for (const auto& c : cases) {
        const TokenStream tokens = lexed(c.text);
        auto expr = parse_all<Expr>(tokens);
        ASSERT_TRUE(expr.has_value()) << c.text << ": " << expr.error().message();
        EXPECT_EQ(shape(*expr), c.shape) << c.text;
        // The shape could be right while a token was dropped, so the stored tokens are compared
        // with the input as well.
        EXPECT_TRUE(same_tokens(expr->tokens, tokens)) << c.text;
    }
}

// A cast counts when it is the outermost node. `a + b as T` is an addition, and a closure body
// takes in the cast that follows it, so neither counts. In `x as i64 as u8` the outer cast is the
// last one, which gives `u8`.
TEST(Expr, FindsOnlyATopLevelCast) {
    struct Case {
        const char* text;
        const char* cast_type;  // null: not a cast
    } cases[] = {
        {"x as i64", "i64"},
        {"x as _", "_"},
        {"foo.bar() as Option<&str>", "Option <& str >"},
        {"x as i64 as u8", "u8"},
        {"(x as T)", nullptr},
        {"a + b as T", nullptr},
        {"|x| x as T", nullptr},
        {"move || y as T", nullptr},
        {"x.method(y as T)", nullptr},
        {"[x as T]", nullptr},
        {"&x as &T", "& T"},
        {"&(x as T)", nullptr},
        {"x", nullptr},
    };
    for (const auto& c : cases) {
        auto expr = parse_all<Expr>(lexed(c.text));
        ASSERT_TRUE(expr.has_value()) << c.text << ": " << expr.error().message();
        const ExprCast* cast = expr->as_cast();
        if (c.cast_type) {
            // The fatal check must come first, because the next line dereferences the pointer.
            ASSERT_NE(cast, nullptr) << c.text;
            EXPECT_EQ(to_string(cast->ty.tokens), c.cast_type) << c.text;
        } else {
            EXPECT_EQ(cast, nullptr) << c.text;
        }
    }
}

TEST(Expr, SeesACastThroughTheInvisibleGroupOfAMacroFragment) {
    // `$e:expr` holding `x as i64`: a group expression whose content is a cast.
    TokenStream tokens;
    tokens.push(invisible(lexed("x as i64")));
    auto expr = parse_all<Expr>(tokens);
    ASSERT_TRUE(expr.has_value()) << expr.error().message();
    // The group lookup returns the wrapper itself while the cast lookup goes through it, so both
    // succeed on the same expression.
    ASSERT_NE(expr->as_group(), nullptr);
    ASSERT_NE(expr->as_cast(), nullptr);
    EXPECT_EQ(to_string(expr->as_cast()->ty.tokens), "i64");
    EXPECT_TRUE(same_tokens(expr->tokens, tokens));
    // The wrapper's own spans survive parsing and are not replaced by the 5 of the tokens inside.
    EXPECT_EQ(expr->as_group()->group.open, Span{21});

    // Nested fragments, and a parenthesized cast inside one.
    TokenStream nested;
    // Two invisible layers around the cast show that the lookup repeats until it meets something
    // that is not an invisible group.
    nested.push(invisible(TokenStream{{invisible(lexed("y as _"))}}));
    auto nested_expr = parse_all<Expr>(nested);
    ASSERT_TRUE(nested_expr.has_value());
    ASSERT_NE(nested_expr->as_cast(), nullptr);
    EXPECT_TRUE(nested_expr->as_cast()->ty.is_infer());

    TokenStream paren;
    // Written parentheses stop the lookup even inside an invisible group, just as they do at the
    // top level.
    paren.push(invisible(lexed("(x as i64)")));
    auto paren_expr = parse_all<Expr>(paren);
    ASSERT_TRUE(paren_expr.has_value());
    EXPECT_EQ(paren_expr->as_cast(), nullptr);

    // A fragment used as an operand stays one unit: `$e as u8` with $e = `a + b`.
    TokenStream operand;
    // Without the group the same tokens would read `a + b as u8` and cast b alone, giving `(+ a
    // (as b u8))`.
    operand.push(invisible(lexed("a + b")));
    operand.extend(lexed("as u8"));
    auto operand_expr = parse_all<Expr>(operand);
    ASSERT_TRUE(operand_expr.has_value()) << operand_expr.error().message();
    EXPECT_EQ(shape(*operand_expr), "(as (group (+ a b)) u8)");
}

TEST(Expr, SeesALiteralThroughInvisibleGroups) {
    // `migrations = $value` with $value a literal fragment.
    TokenStream tokens;
    tokens.push(invisible(lexed("false")));
    auto expr = parse_all<Expr>(tokens);
    ASSERT_TRUE(expr.has_value());
    ASSERT_NE(expr->as_lit(), nullptr);
    EXPECT_FALSE(expr->as_lit()->get<LitBool>()->value);
    // Parentheses hide a literal just as they hide a cast.
    EXPECT_EQ(parse_all<Expr>(lexed("(\"x\")"))->as_lit(), nullptr);
    EXPECT_EQ(parse_all<Expr>(lexed("\"x\""))->as_lit()->get<LitStr>()->value, "x");
}

// These cases check that a form is accepted and its tokens are kept, not what tree it makes.
// Several depend on where a brace belongs: in `for i in 0.. { }` the braces are the loop body, not
// the end of the range, and in `match x { _ => 1 }` they do not start a struct literal.
TEST(Expr, ParsesTheOtherExpressionForms) {
    const char* cases[] = {
        "42u8",
        "\"text\"",
        "true",
        "::std::vec::Vec::<u8>::new()",
        "<T as Default>::default()",
        "vec![1, 2, 3]",
        "format!(\"{}\", x)",
        "Point { x: 1, y }",
        "(a, b,)",
        "()",
        "[0u8; 32]",
        "[a, b, c]",
        "{ let x = 1; x }",
        "unsafe { f() }",
        "async move { x.await }",
        "|a, b: u8| -> u8 { a + b }",
        "async |x| x",
        "if a { b } else if c { d } else { e }",
        "match x { _ => 1 }",
        "while let Some(x) = it.next() {}",
        "for i in 0..n { }",
        "for i in 0.. { }",
        "loop { break 'outer 1; }",
        "'outer: loop {}",
        "return",
        "x.iter().map(|v| v * 2).collect::<Vec<_>>()",
        "&raw const x",
        "self.field",
        "Self::NEW",
        "if let Some(x) = y && x > 0 {}",
    };
    for (const char* text : cases) {
        const TokenStream tokens = lexed(text);
        auto expr = parse_all<Expr>(tokens);
        ASSERT_TRUE(expr.has_value()) << text << ": " << expr.error().message();
        EXPECT_TRUE(same_tokens(expr->tokens, tokens)) << text;
    }
}

// Messages are compared in full, so rewording one in the parser breaks this test. Where the parser
// stops decides the text: `a b` leaves a token after a complete expression, while `f(a b)` stops
// inside an argument list that needs a comma.
TEST(Expr, RejectsMalformedExpressions) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "unexpected end of input, expected expression"},
        {"a +", "unexpected end of input, expected expression"},
        {"a b", "unexpected token"},
        {"f(a b)", "expected `,`"},
        {"a < b < c", "comparison operators cannot be chained"},
        {"x as",
         "unexpected end of input, expected one of: `for`, parentheses, `fn`, `unsafe`, `extern`, "
         "identifier, `::`, `<`, `dyn`, square brackets, `*`, `&`, `!`, `impl`, `_`, lifetime"},
        {"fn", "expected expression"},
        {"|x", "unexpected end of input, expected `|`"},
    };
    for (const auto& c : cases) {
        auto expr = parse_all<Expr>(lexed(c.text));
        ASSERT_FALSE(expr.has_value()) << c.text;
        EXPECT_EQ(expr.error().message(), c.message) << c.text;
    }
}

TEST(Expr, RefusesUnboundedNestingWithAnError) {
    auto repeat = [](std::string_view part, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += part;
        return out;
    };
    // Two limits are covered. Prefix operators and assignments nest to the right and fail as too
    // deep at 5000 levels; postfix and binary chains fail as too long at 100001 links.
    const std::pair<std::string, std::string_view> cases[] = {
        {repeat("-", 5000) + "x", "nested too deeply"},
        {repeat("x = ", 5000) + "0", "nested too deeply"},
        // Chains nest in the tree however the parser reads them.
        {"x" + repeat(".m()", 100001), "expression too long"},
        {"x" + repeat(" + x", 100001), "expression too long"},
        {"x" + repeat("?", 100001), "expression too long"},
    };
    // On the expansion's own stack, as every expansion runs.
    bridge::on_own_stack([&] {
        for (const auto& [text, message] : cases) {
            auto expr = parse_all<Expr>(lexed(text));
            // A fatal assertion would return without a value, which this lambda cannot do as it
            // returns an int. The check is therefore non-fatal and the message is read only after
            // testing for an error. Cutting the text to 20 characters keeps a failure readable.
            EXPECT_FALSE(expr.has_value()) << text.substr(0, 20);
            if (!expr) EXPECT_EQ(expr.error().message(), message) << text.substr(0, 20);
        }
        // 99999 links must still parse. The result is a local of the lambda, so its deep tree is
        // also destroyed on this stack.
        auto longest = parse_all<Expr>(lexed("x" + repeat(".m()", 99999)));
        EXPECT_TRUE(longest.has_value());
        return 0;
    });
}

TEST(Expr, ParsesACommaSeparatedArgumentList) {
    // The `args = [a, b as i64, c,]` list of the query macro.
    const TokenStream tokens = lexed("a, b as i64, c.d(),");
    ParseStream input(tokens);
    auto args = parse_terminated<Expr>(input);
    ASSERT_TRUE(args.has_value()) << args.error().message();
    // The trailing comma adds no empty fourth element.
    ASSERT_EQ(args->size(), 3u);
    EXPECT_NE(args->values[1].as_cast(), nullptr);
    EXPECT_EQ(to_string(args->values[2].tokens), "c.d()");
}

}  // namespace
}  // namespace vorn::macros::syntax
