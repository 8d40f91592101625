// Expressions, with the language's operator precedence.

#include <array>

#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::syntax {

namespace {

// Binding strength of binary operators, weakest first.
enum class Prec : std::uint8_t {
    // The order of the enumerators is what the parser compares, with `<`, `>` and a plus one in
    // operand_above(), so a new level has to go exactly where it binds. Any matches no operator;
    // as the lowest value it serves as a base that accepts them all.
    Any,
    Assign,   // = += -= ... (right associative)
    Range,    // .. ..=
    Or,       // ||
    And,      // &&
    Compare,  // == != < > <= >=
    BitOr,    // |
    BitXor,   // ^
    BitAnd,   // &
    Shift,    // << >>
    Sum,      // + -
    Product,  // * / %
    Cast,     // as
};

// The view points at string literals from the tables below, so copies of a BinOp can be returned
// and kept freely.
struct BinOp {
    std::string_view op;
    Prec prec;
};

// Longest operators first, so `<<=` is not read as `<`.
constexpr std::array<BinOp, 29> kBinOps = {{
    {"<<=", Prec::Assign}, {">>=", Prec::Assign}, {"..=", Prec::Range},  {"...", Prec::Range},
    {"+=", Prec::Assign},  {"-=", Prec::Assign},  {"*=", Prec::Assign},  {"/=", Prec::Assign},
    {"%=", Prec::Assign},  {"^=", Prec::Assign},  {"&=", Prec::Assign},  {"|=", Prec::Assign},
    {"==", Prec::Compare}, {"!=", Prec::Compare}, {"<=", Prec::Compare}, {">=", Prec::Compare},
    {"&&", Prec::And},     {"||", Prec::Or},      {"<<", Prec::Shift},   {">>", Prec::Shift},
    {"..", Prec::Range},   {"=", Prec::Assign},   {"<", Prec::Compare},  {">", Prec::Compare},
    {"+", Prec::Sum},      {"-", Prec::Sum},      {"*", Prec::Product},  {"/", Prec::Product},
    {"%", Prec::Product},
}};
// Tried after kBinOps, so that `||`, `|=`, `&&`, `&=` and `^=` are recognised whole before a lone
// `|`, `&` or `^` is considered.
constexpr std::array<BinOp, 3> kBitOps = {{{"|", Prec::BitOr}, {"^", Prec::BitXor}, {"&", Prec::BitAnd}}};

// Looks at the next operator without consuming it, so the caller can still decide that it belongs
// to an outer expression. Nothing is returned at the end of input or at a token such as `,` that
// continues no expression. `as` is handled apart because it is a keyword and not punctuation.
std::optional<BinOp> peek_binop(const ParseStream& input) {
    const Punct* first = input.peek_punct_token();
    if (!first) {
        if (input.peek_keyword("as")) return BinOp{"as", Prec::Cast};
        return std::nullopt;
    }
    // `=>` and `==` are not assignment; `=` alone is.
    if (input.peek_punct("=>")) return std::nullopt;
    // The first match wins, so table order decides between operators that share a prefix. The test
    // on the first character only spares the full comparison for operators that cannot match.
    for (const BinOp& op : kBinOps) {
        if (op.op[0] == first->ch && input.peek_punct(op.op)) return op;
    }
    for (const BinOp& op : kBitOps) {
        if (op.op[0] == first->ch && input.peek_punct(op.op)) return op;
    }
    return std::nullopt;
}

// Keywords after which no expression can start (the operand of `return`,
// `break` or a range ends there).
constexpr std::array<std::string_view, 13> kNonExprKeywords = {
    "as", "else", "in", "where", "fn", "struct", "enum", "impl", "trait", "type", "pub", "use", "mod"};

// Decides from the next token alone whether an optional operand is present, and consumes nothing.
// Keywords outside the list above, such as `if` or `match`, do start an expression and give true.
bool can_begin_expr(const ParseStream& input) {
    if (input.is_empty()) return false;
    if (input.peek_any_ident()) {
        for (std::string_view kw : kNonExprKeywords) {
            if (input.peek_keyword(kw)) return false;
        }
        return true;
    }
    if (input.peek_literal_token()) return true;
    // A group with a brace delimiter counts too. That is why can_begin_range_end() tests for a
    // brace first when struct literals are off.
    if (const TokenTree* tree = input.peek_tree(); tree && tree->group()) return true;
    for (std::string_view op : {"-", "!", "*", "&", "|", "..", "::", "<", "#", "'"}) {
        if (input.peek_punct(op)) return true;
    }
    return false;
}

// Holds a reference to the stream, so parsers built on the same stream share one position, while
// one built on a group's content advances only inside that group. `allow_struct` is passed down
// each call: it is false where a `{` after a path must stay available as a body, and becomes true
// again inside parentheses and brackets, where there is no such doubt.
struct ExprParser {
    ParseStream& input;

    // The fork remembers where the expression begins, because the nodes built later need their
    // whole token range. A leading `..` is taken before unary(), since it has no left operand to
    // parse.
    ParseResult<Expr> expr(bool allow_struct) {
        const ParseStream start = input.fork();
        if (input.peek_punct("..")) return range_without_start(start, allow_struct);
        VORN_TRY(Expr lhs, unary(allow_struct));
        return binary(start, std::move(lhs), Prec::Any, allow_struct);
    }

    // The token range runs from `start` to the current position, so call this only once everything
    // that belongs to the node has been consumed. `start` must be a fork of the same stream. These
    // tokens are what to_tokens() later writes out.
    Expr make(const ParseStream& start, Expr::Node node) {
        Expr e;
        e.node = std::move(node);
        e.tokens = start.range_until(input);
        return e;
    }

    ParseResult<Expr> range_without_start(const ParseStream& start, bool allow_struct) {
        // `..=` also begins with `..`, so the longer form has to be tested to choose which one to
        // consume.
        const bool closed = input.peek_punct("..=");
        VORN_CHECK(input.expect_punct(closed ? "..=" : ".."));
        ExprRange range;
        range.closed = closed;
        // Without an operand `range.end` stays unset, as in a bare `..`. Otherwise the end takes
        // operators tighter than a range: `..a + b` ends at `a + b`, while `..a = b` stops before
        // the `=`.
        if (can_begin_range_end(allow_struct)) {
            VORN_TRY(Expr end, operand_above(Prec::Range, allow_struct));
            range.end = Box<Expr>(std::move(end));
        }
        return make(start, std::move(range));
    }

    // In a condition (no struct literals) a block after `..` is the body, not the range end.
    bool can_begin_range_end(bool allow_struct) const {
        if (!allow_struct && input.peek_group(Delimiter::Brace)) return false;
        return can_begin_expr(input);
    }

    // An operand whose binary operators bind tighter than `prec`.
    ParseResult<Expr> operand_above(Prec prec, bool allow_struct) {
        const ParseStream start = input.fork();
        VORN_TRY(Expr e, unary(allow_struct));
        // The next level up becomes the lowest one accepted. For Prec::Range that is Prec::Or, so
        // a second `..` is not absorbed into the operand.
        return binary(start, std::move(e), static_cast<Prec>(static_cast<int>(prec) + 1), allow_struct);
    }

    // Precedence climbing: folds operators of level `base` or tighter onto `lhs`. For `a + b * c -
    // d`, the first pass reads `+` and `b`, the inner loop extends the right side to `b * c`, and
    // `-` is not tighter, so `a + b * c` becomes the new `lhs`. The second pass then subtracts `d`
    // from it. `start` must mark the first token of `lhs`, as each folded node begins there.
    ParseResult<Expr> binary(const ParseStream& start, Expr lhs, Prec base, bool allow_struct) {
        while (true) {
            const auto op = peek_binop(input);
            // A weaker operator is left in the stream for whichever caller has a lower base. One
            // equal to `base` is accepted.
            if (!op || op->prec < base) break;
            // Each pass puts the tree so far under a new node, so a long chain makes a deep tree
            // even though the parser's own calls do not nest.
            VORN_CHECK(input.count_link());
            // The right side of `as` is a type, so it cannot go through unary(). The type is read
            // without `+`, which leaves the `+` of `a as T + b` to be folded as a sum.
            if (op->prec == Prec::Cast) {
                VORN_CHECK(input.expect_keyword("as"));
                VORN_TRY(Type ty, parse_type_no_plus(input));
                ExprCast cast;
                cast.expr = Box<Expr>(std::move(lhs));
                cast.ty = std::move(ty);
                lhs = make(start, std::move(cast));
                continue;
            }
            if (op->prec == Prec::Range) {
                // Both `..=` and `...` give a closed range.
                const bool closed = op->op != "..";
                VORN_CHECK(input.expect_punct(op->op));
                ExprRange range;
                range.closed = closed;
                range.start = Box<Expr>(std::move(lhs));
                // In `x[1..]` the bracket content is used up after `..`, so the range keeps its
                // start and has no end.
                if (can_begin_range_end(allow_struct)) {
                    VORN_TRY(Expr end, operand_above(Prec::Range, allow_struct));
                    range.end = Box<Expr>(std::move(end));
                }
                lhs = make(start, std::move(range));
                continue;
            }
            VORN_CHECK(input.expect_punct(op->op));
            // Taken after the operator, so nodes built for the right side do not include the left
            // operand in their tokens.
            const ParseStream rhs_start = input.fork();
            VORN_TRY(Expr rhs, unary(allow_struct));
            // Bind tighter operators (and, for assignment, the same one) to the right.
            while (true) {
                const auto next = peek_binop(input);
                if (!next) break;
                // Equal precedence normally stops here and is folded by the outer loop, which
                // makes `a - b - c` group as `(a - b) - c`. Assignment is the exception: in `a = b
                // = c` the right side becomes `b = c`.
                const bool tighter = next->prec > op->prec;
                const bool right_assoc = next->prec == op->prec && op->prec == Prec::Assign;
                if (!tighter && !right_assoc) break;
                // Right-associative chains (`a = b = c`) recurse here.
                VORN_TRY(NestingGuard guard, NestingGuard::enter(input));
                // One call may not finish the right side, hence the loop. For `a = b * c + d` the
                // first call runs at Product and returns `b * c`; the `+` that follows is still
                // tighter than `=`, so a second call at Sum extends it to `b * c + d`.
                VORN_TRY(Expr bound, binary(rhs_start, std::move(rhs), right_assoc ? op->prec : next->prec,
                                            allow_struct));
                rhs = std::move(bound);
            }
            if (op->prec == Prec::Compare) {
                // Comparisons do not chain: `a < b < c` is an error.
                if (auto next = peek_binop(input); next && next->prec == Prec::Compare)
                    return fail(input.error("comparison operators cannot be chained"));
            }
            ExprBinary bin;
            bin.left = Box<Expr>(std::move(lhs));
            bin.op = std::string(op->op);
            bin.right = Box<Expr>(std::move(rhs));
            lhs = make(start, std::move(bin));
        }
        return lhs;
    }

    // Reads one operand: prefix operators, an atom, then its postfix operations. The guard is
    // entered before any recursion, so stacked prefixes and nested groups both count as nesting,
    // and it is held until this operand is done.
    ParseResult<Expr> unary(bool allow_struct) {
        VORN_TRY(NestingGuard guard, NestingGuard::enter(input));
        const ParseStream start = input.fork();
        if (input.peek_punct("#")) VORN_CHECK(parse_outer_attributes(input));
        for (std::string_view op : {"-", "!", "*"}) {
            // peek_punct() also matches the start of a longer operator, so the compound forms have
            // to be ruled out one by one.
            if (input.peek_punct(op) && !input.peek_punct("!=") && !input.peek_punct("*=") &&
                !input.peek_punct("-=")) {
                VORN_CHECK(input.expect_punct(op));
                // The recursive call also reads the postfix part, so `-x.y()` negates the result
                // of the call. Binary operators are left to the caller, so `-a as T` casts the
                // negated value.
                VORN_TRY(Expr operand, unary(allow_struct));
                ExprUnary u;
                u.op = std::string(op);
                u.expr = Box<Expr>(std::move(operand));
                return make(start, std::move(u));
            }
        }
        // `&&x` is not ruled out as `&=` is, so it becomes a reference to a reference through the
        // recursive call below.
        if (input.peek_punct("&") && !input.peek_punct("&=")) {
            VORN_CHECK(input.expect_punct("&"));
            ExprReference ref;
            // `raw` may also be an ordinary variable name. Only `const` or `mut` right after it
            // makes it a qualifier, so the check runs on a fork: `&raw mut x` moves the input past
            // both words, while `&raw + 1` leaves `raw` to be read as the operand. The node has no
            // field set for `raw`; it shows only in the tokens.
            if (input.peek_keyword("raw")) {
                ParseStream ahead = input.fork();
                VORN_CHECK(ahead.parse_any_ident());
                if (ahead.peek_keyword("const") || ahead.peek_keyword("mut")) {
                    input.advance_to(ahead);
                    ref.mutability = input.peek_keyword("mut");
                    VORN_CHECK(input.parse_any_ident());
                }
            }
            if (input.peek_keyword("mut")) {
                VORN_CHECK(input.expect_keyword("mut"));
                ref.mutability = true;
            }
            VORN_TRY(Expr operand, unary(allow_struct));
            ref.expr = Box<Expr>(std::move(operand));
            return make(start, std::move(ref));
        }
        VORN_TRY(Expr atom_expr, atom(allow_struct));
        return postfix(start, std::move(atom_expr));
    }

    // Expects the content of a parenthesised group and reads it to the end. No arguments gives an
    // empty vector, and a trailing comma as in `f(a,)` is accepted because the loop condition ends
    // the list.
    ParseResult<std::vector<Expr>> call_args(ParseStream& content) {
        std::vector<Expr> args;
        while (!content.is_empty()) {
            ExprParser inner{content};
            VORN_TRY(Expr arg, inner.expr(true));
            args.push_back(std::move(arg));
            if (content.is_empty()) break;
            VORN_CHECK(content.expect_punct(","));
        }
        return args;
    }

    // Wraps `e` once for each operation, from left to right: `a.b(c)?[0]` becomes an index of a
    // try of a method call. Every branch moves `e` into the new node and then assigns the result
    // back, so `e` must not be read in between.
    ParseResult<Expr> postfix(const ParseStream& start, Expr e) {
        while (true) {
            // This condition repeats the tests of the branches below, so each link is counted
            // before it is built. A new kind of postfix operation has to be added in both places.
            // The `..` test keeps `a..b` from being taken for a member access.
            if (input.peek_punct("?") || input.peek_group(Delimiter::Parenthesis) ||
                input.peek_group(Delimiter::Bracket) || (input.peek_punct(".") && !input.peek_punct("..")))
                VORN_CHECK(input.count_link());
            if (input.peek_punct("?")) {
                VORN_CHECK(input.expect_punct("?"));
                ExprTry t;
                t.expr = Box<Expr>(std::move(e));
                e = make(start, std::move(t));
            } else if (input.peek_group(Delimiter::Parenthesis)) {
                VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
                VORN_TRY(auto args, call_args(group.content));
                ExprCall call;
                call.func = Box<Expr>(std::move(e));
                call.args = std::move(args);
                e = make(start, std::move(call));
            } else if (input.peek_group(Delimiter::Bracket)) {
                VORN_TRY(auto group, input.parse_group(Delimiter::Bracket));
                ExprParser inner{group.content};
                VORN_TRY(Expr index, inner.expr(true));
                // Exactly one expression may stand between the brackets; anything left over fails
                // the parse.
                VORN_CHECK(group.content.expect_end());
                ExprIndex idx;
                idx.expr = Box<Expr>(std::move(e));
                idx.index = Box<Expr>(std::move(index));
                e = make(start, std::move(idx));
            } else if (input.peek_punct(".") && !input.peek_punct("..")) {
                VORN_CHECK(input.expect_punct("."));
                const ParseStream member_start = input.fork();
                // `.await` is stored as a field access whose member is the token `await`, so code
                // that handles ExprField will meet it too.
                if (input.peek_keyword("await")) {
                    VORN_CHECK(input.parse_any_ident());
                    ExprField field;
                    field.base = Box<Expr>(std::move(e));
                    field.member = member_start.tokens_until(input);
                    e = make(start, std::move(field));
                } else if (input.peek_literal_token()) {
                    // `t.0`, or `t.0.1` which arrives as the float `0.1`.
                    VORN_TRY(Lit lit, input.parse_lit());
                    // `t.0.1` gives a single ExprField with the member `0.1`, not two nested ones.
                    // Other literals, such as a string, are refused.
                    if (!lit.get<LitInt>() && !lit.get<LitFloat>())
                        return fail(SyntaxError("expected identifier or integer", lit.span()));
                    ExprField field;
                    field.base = Box<Expr>(std::move(e));
                    field.member = member_start.tokens_until(input);
                    e = make(start, std::move(field));
                } else {
                    VORN_TRY(Ident name, input.parse_ident());
                    TokenStream turbofish;
                    if (input.peek_punct("::")) {
                        const ParseStream fish_start = input.fork();
                        VORN_CHECK(input.expect_punct("::"));
                        VORN_CHECK(input.expect_punct("<"));
                        // The types are parsed only to find where the list ends, and the text is
                        // kept as tokens from the `::` to the closing `>`. A comma before `>` is
                        // allowed.
                        while (!input.peek_punct(">")) {
                            VORN_CHECK(input.parse<Type>());
                            if (input.peek_punct(">")) break;
                            VORN_CHECK(input.expect_punct(","));
                        }
                        VORN_CHECK(input.expect_punct(">"));
                        turbofish = fish_start.tokens_until(input);
                    }
                    // Generic arguments must be followed by a call, so `x.f::<T>` without
                    // parentheses fails in parse_group(). Without them, the parenthesis alone
                    // separates a method call from a field.
                    if (!turbofish.empty() || input.peek_group(Delimiter::Parenthesis)) {
                        VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
                        VORN_TRY(auto args, call_args(group.content));
                        ExprMethodCall call;
                        call.receiver = Box<Expr>(std::move(e));
                        call.method = std::move(name);
                        call.turbofish = std::move(turbofish);
                        call.args = std::move(args);
                        e = make(start, std::move(call));
                    } else {
                        ExprField field;
                        field.base = Box<Expr>(std::move(e));
                        field.member = member_start.tokens_until(input);
                        e = make(start, std::move(field));
                    }
                }
            } else {
                break;
            }
        }
        return e;
    }

    // `|a, b: T| body`, `move || body`, `async move |x| body`.
    ParseResult<Expr> closure(const ParseStream& start) {
        ExprClosure c;
        // `static` sets no flag in the node and survives only in its tokens.
        if (input.peek_keyword("static")) VORN_CHECK(input.expect_keyword("static"));
        if (input.peek_keyword("async")) {
            VORN_CHECK(input.expect_keyword("async"));
            c.is_async = true;
        }
        if (input.peek_keyword("move")) {
            VORN_CHECK(input.expect_keyword("move"));
            c.is_move = true;
        }
        if (input.peek_punct("||")) {
            VORN_CHECK(input.expect_punct("||"));
        } else {
            VORN_CHECK(input.expect_punct("|"));
            const ParseStream inputs_start = input.fork();
            // Parameters are skipped one token tree at a time and kept unparsed. A `|` inside a
            // group, as in `|(A | B)| x`, is hidden within its tree and does not end the list.
            while (!input.peek_punct("|")) {
                if (input.is_empty()) return fail(input.error("expected `|`"));
                VORN_CHECK(input.parse_token_tree());
            }
            c.inputs = inputs_start.tokens_until(input);
            VORN_CHECK(input.expect_punct("|"));
        }
        if (input.peek_punct("->")) {
            VORN_CHECK(input.expect_punct("->"));
            VORN_TRY(Type output, parse_type_no_plus(input));
            c.output = std::move(output);
            // With a written return type the body has to start with a block. The brace is only
            // peeked at, since expr() below reads it.
            if (!input.peek_group(Delimiter::Brace)) return fail(input.error("expected curly braces"));
        }
        // The body is a full expression, so in `|x| x + 1` the sum belongs to the closure.
        VORN_TRY(Expr body, expr(true));
        c.body = Box<Expr>(std::move(body));
        return make(start, std::move(c));
    }

    // The tokens of a pattern, up to (not including) `stop` at this level.
    ParseResult<void> skip_pattern(std::string_view stop_keyword, std::string_view stop_punct) {
        bool any = false;
        // An empty stop string turns that stop off. Groups are taken whole, so `in` or `=` inside
        // one does not end the pattern. Running out of input after at least one tree is not
        // reported here; the caller's check for `in` or `=` does that.
        while (!input.is_empty()) {
            if (!stop_keyword.empty() && input.peek_keyword(stop_keyword)) break;
            if (!stop_punct.empty() && input.peek_punct(stop_punct) && !input.peek_punct("==") &&
                !input.peek_punct("=>"))
                break;
            VORN_CHECK(input.parse_token_tree());
            any = true;
        }
        if (!any) return fail(input.error("expected pattern"));
        return {};
    }

    // Takes the braces as one token tree, so the statements inside are not parsed or checked.
    ParseResult<void> block() {
        VORN_CHECK(input.parse_group(Delimiter::Brace));
        return {};
    }

    // Used for control flow, where the parts are parsed only to find the end and then dropped. The
    // node carries nothing but its tokens.
    ParseResult<Expr> verbatim(const ParseStream& start) { return make(start, ExprVerbatim{}); }

    // Reads the smallest complete expression, without prefix or postfix operators. The order of
    // the tests matters: peek_any_ident() also matches keywords, so the keyword forms come before
    // the path case at the end.
    ParseResult<Expr> atom(bool allow_struct) {
        const ParseStream start = input.fork();
        // An invisible group keeps its content together as one operand, whatever surrounds it: if
        // it holds `a + b`, a following `* 2` multiplies the whole sum. as_cast() and as_lit()
        // look through this wrapper.
        if (auto group = input.parse_invisible_group()) {
            ExprParser inner{group->content};
            VORN_TRY(Expr content, inner.expr(true));
            VORN_CHECK(group->content.expect_end());
            ExprGroup g;
            g.expr = Box<Expr>(std::move(content));
            g.group = *group->group;
            return make(start, std::move(g));
        }
        if (input.peek_literal()) {
            VORN_TRY(Lit lit, input.parse_lit());
            return make(start, ExprLit{std::move(lit)});
        }
        if (input.peek_group(Delimiter::Parenthesis)) {
            VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
            ParseStream& content = group.content;
            if (content.is_empty()) return make(start, ExprTuple{});
            ExprParser inner{content};
            VORN_TRY(Expr first, inner.expr(true));
            // The comma makes the tuple: `(a)` has nothing left after the first expression and
            // becomes an ExprParen, while `(a,)` goes on to become a tuple of one element. `()`
            // was already returned as an empty tuple.
            if (content.is_empty()) {
                ExprParen paren;
                paren.expr = Box<Expr>(std::move(first));
                paren.open = group.group->open;
                paren.close = group.group->close;
                return make(start, std::move(paren));
            }
            ExprTuple tuple;
            tuple.elems.push_back(std::move(first));
            while (!content.is_empty()) {
                VORN_CHECK(content.expect_punct(","));
                if (content.is_empty()) break;
                VORN_TRY(Expr elem, inner.expr(true));
                tuple.elems.push_back(std::move(elem));
            }
            return make(start, std::move(tuple));
        }
        if (input.peek_group(Delimiter::Bracket)) {
            VORN_TRY(auto group, input.parse_group(Delimiter::Bracket));
            ParseStream& content = group.content;
            ExprArray array;
            ExprParser inner{content};
            if (!content.is_empty()) {
                VORN_TRY(Expr first, inner.expr(true));
                array.elems.push_back(std::move(first));
                if (content.peek_punct(";")) {
                    VORN_CHECK(content.expect_punct(";"));
                    VORN_TRY(Expr len, inner.expr(true));
                    VORN_CHECK(content.expect_end());
                    // In the repeat form `elems` holds the value and then the length, so `[0; 8]`
                    // has two entries, not eight. Check `repeat` before treating `elems` as a list
                    // of elements.
                    array.repeat = true;
                    array.elems.push_back(std::move(len));
                    return make(start, std::move(array));
                }
                while (!content.is_empty()) {
                    VORN_CHECK(content.expect_punct(","));
                    if (content.is_empty()) break;
                    VORN_TRY(Expr elem, inner.expr(true));
                    array.elems.push_back(std::move(elem));
                }
            }
            return make(start, std::move(array));
        }
        if (input.peek_group(Delimiter::Brace)) {
            ExprBlock b;
            VORN_TRY(auto group, input.parse_group(Delimiter::Brace));
            b.block = *group.group;
            return make(start, std::move(b));
        }
        if (input.peek_punct("|") || input.peek_punct("||")) return closure(start);
        if (input.peek_keyword("move") || input.peek_keyword("static")) return closure(start);
        if (input.peek_keyword("async") || input.peek_keyword("unsafe") || input.peek_keyword("const") ||
            input.peek_keyword("try")) {
            // A block with a prefix, or an async closure.
            ParseStream ahead = input.fork();
            VORN_CHECK(ahead.parse_any_ident());
            if (ahead.peek_keyword("move")) VORN_CHECK(ahead.parse_any_ident());
            // Only `ahead` has moved so far. closure() therefore starts at the prefix again and
            // can record `async` and `move` itself.
            if (ahead.peek_punct("|") || ahead.peek_punct("||")) return closure(start);
            if (!ahead.peek_group(Delimiter::Brace)) return fail(ahead.error("expected curly braces"));
            // The prefix has to be taken before the input advances, because it is the stretch
            // between the two positions.
            const TokenStream prefix = input.tokens_until(ahead);
            input.advance_to(ahead);
            ExprBlock b;
            b.prefix = prefix;
            VORN_TRY(auto group, input.parse_group(Delimiter::Brace));
            b.block = *group.group;
            return make(start, std::move(b));
        }
        if (input.peek_lifetime()) {
            // A label: `'a: loop {}`, `'a: {}`.
            VORN_CHECK(input.parse_lifetime());
            VORN_CHECK(input.expect_punct(":"));
            if (input.peek_group(Delimiter::Brace)) {
                const TokenStream prefix = start.tokens_until(input);
                ExprBlock b;
                b.prefix = prefix;
                VORN_TRY(auto group, input.parse_group(Delimiter::Brace));
                b.block = *group.group;
                return make(start, std::move(b));
            }
            if (!(input.peek_keyword("loop") || input.peek_keyword("while") || input.peek_keyword("for")))
                return fail(input.error("expected `loop`, `while`, `for` or a block after a label"));
            // The test above ensures that this call reads a loop. Its result is dropped, and the
            // node built from `start` covers the label and the loop together.
            VORN_CHECK(atom(allow_struct));
            return verbatim(start);
        }
        if (input.peek_keyword("if")) {
            VORN_CHECK(input.expect_keyword("if"));
            VORN_CHECK(condition());
            VORN_CHECK(block());
            // An `else if` chain is walked in a loop, so its length adds no call depth.
            while (input.peek_keyword("else")) {
                VORN_CHECK(input.expect_keyword("else"));
                if (input.peek_keyword("if")) {
                    VORN_CHECK(input.expect_keyword("if"));
                    VORN_CHECK(condition());
                }
                VORN_CHECK(block());
            }
            return verbatim(start);
        }
        if (input.peek_keyword("match")) {
            VORN_CHECK(input.expect_keyword("match"));
            ExprParser inner{input};
            // With struct literals allowed, `match x {}` would read `x {}` as a struct and leave
            // no body for block(). The iterated expression of `for` is parsed the same way.
            VORN_CHECK(inner.expr(false));
            VORN_CHECK(block());
            return verbatim(start);
        }
        if (input.peek_keyword("while")) {
            VORN_CHECK(input.expect_keyword("while"));
            VORN_CHECK(condition());
            VORN_CHECK(block());
            return verbatim(start);
        }
        if (input.peek_keyword("loop")) {
            VORN_CHECK(input.expect_keyword("loop"));
            VORN_CHECK(block());
            return verbatim(start);
        }
        if (input.peek_keyword("for")) {
            VORN_CHECK(input.expect_keyword("for"));
            VORN_CHECK(skip_pattern("in", ""));
            VORN_CHECK(input.expect_keyword("in"));
            ExprParser inner{input};
            VORN_CHECK(inner.expr(false));
            VORN_CHECK(block());
            return verbatim(start);
        }
        if (input.peek_keyword("let")) {
            VORN_CHECK(input.expect_keyword("let"));
            VORN_CHECK(skip_pattern("", "="));
            VORN_CHECK(input.expect_punct("="));
            // The value stops before `&&` and `||`. In `let Some(x) = a && b` it is just `a`; the
            // `let` then returns as an atom, and binary() joins it to `b` with `&&`. This is how
            // chained conditions work without a rule of their own.
            VORN_CHECK(operand_above(Prec::And, false));
            return verbatim(start);
        }
        if (input.peek_keyword("return") || input.peek_keyword("break") || input.peek_keyword("yield") ||
            input.peek_keyword("become") || input.peek_keyword("continue")) {
            const bool is_continue = input.peek_keyword("continue");
            const bool is_break = input.peek_keyword("break");
            VORN_CHECK(input.parse_any_ident());
            // The label is read before looking for a value, since a quote can also begin an
            // expression.
            if ((is_break || is_continue) && input.peek_lifetime()) VORN_CHECK(input.parse_lifetime());
            // `continue` takes no value. For the others the value is optional and extends as far
            // as it can, so `return a + b` returns the sum.
            if (!is_continue && can_begin_expr(input)) VORN_CHECK(expr(allow_struct));
            return verbatim(start);
        }
        if (input.peek_punct("<") || input.peek_punct("::") || input.peek_any_ident()) {
            // peek_any_ident() accepts keywords as well, so those are refused here apart from the
            // four that can begin a path.
            if (input.peek_any_ident() && !input.peek_ident() && !input.peek_keyword("self") &&
                !input.peek_keyword("Self") && !input.peek_keyword("super") && !input.peek_keyword("crate")) {
                return fail(input.error("expected expression"));
            }
            return path_expr(start, allow_struct);
        }
        return fail(input.error("expected expression"));
    }

    // The condition of `if`/`while`: an expression without struct literals,
    // possibly `let PAT = EXPR` chained with `&&`.
    ParseResult<void> condition() {
        ExprParser inner{input};
        VORN_CHECK(inner.expr(false));
        return {};
    }

    // For `<T as Trait>::f` the type and trait are parsed but not stored. The node has `qself` set
    // and a path of only `f`, and the full text is found in its tokens.
    ParseResult<Expr> path_expr(const ParseStream& start, bool allow_struct) {
        ExprPath p;
        if (input.peek_punct("<")) {
            VORN_CHECK(input.expect_punct("<"));
            VORN_CHECK(input.parse<Type>());
            if (input.peek_keyword("as")) {
                VORN_CHECK(input.expect_keyword("as"));
                VORN_CHECK(parse_type_path(input));
            }
            VORN_CHECK(input.expect_punct(">"));
            VORN_CHECK(input.expect_punct("::"));
            p.qself = true;
        }
        VORN_TRY(Path path, parse_expr_path(input));
        // The `!` is consumed only once a group is seen after it; otherwise the path is returned
        // and the `!` stays in the stream. That check also guarantees that tree.group() below is
        // not null.
        if (!p.qself && input.peek_punct("!") && !input.peek_punct("!=")) {
            ParseStream ahead = input.fork();
            VORN_CHECK(ahead.expect_punct("!"));
            if (ahead.peek_group(Delimiter::Parenthesis) || ahead.peek_group(Delimiter::Bracket) ||
                ahead.peek_group(Delimiter::Brace)) {
                input.advance_to(ahead);
                VORN_TRY(TokenTree tree, input.parse_token_tree());
                ExprMacro m;
                m.path = std::move(path);
                m.group = *tree.group();
                return make(start, std::move(m));
            }
        }
        // When struct literals are off, the brace is left unread for the caller's block(). The
        // struct body is stored as a group and its fields are not parsed.
        if (allow_struct && !p.qself && input.peek_group(Delimiter::Brace)) {
            VORN_TRY(auto group, input.parse_group(Delimiter::Brace));
            ExprStruct s;
            s.path = std::move(path);
            s.body = *group.group;
            return make(start, std::move(s));
        }
        p.path = std::move(path);
        return make(start, std::move(p));
    }
};

}  // namespace

// Stops at the first token that cannot continue the expression and does not require the input to
// be used up; a caller that expects nothing more has to check for the end.
ParseResult<Expr> Parse<Expr>::parse(ParseStream& input) {
    return ExprParser{input}.expr(true);
}
// For a caller that reads a block next: after `x {` the stream is left at the brace.
ParseResult<Expr> parse_expr_no_struct(ParseStream& input) {
    return ExprParser{input}.expr(false);
}

// Unwraps invisible groups, however many are nested, but not written parentheses, so `(a as u8)`
// gives null. The pointer refers into this expression and is valid only while that part of it
// exists.
const ExprCast* Expr::as_cast() const {
    const Expr* e = this;
    while (const ExprGroup* g = e->get<ExprGroup>()) e = g->expr.get();
    return e->get<ExprCast>();
}

const Lit* Expr::as_lit() const {
    const Expr* e = this;
    while (const ExprGroup* g = e->get<ExprGroup>()) e = g->expr.get();
    // Anything but a plain literal gives null, including a minus sign followed by a number, which
    // is parsed as an ExprUnary.
    const ExprLit* lit = e->get<ExprLit>();
    return lit ? &lit->lit : nullptr;
}

void to_tokens(const Expr& node, TokenStream& out) {
    // Writes the tokens recorded at parse time and does not look at the node. Changing a parsed
    // node has no effect on the output unless `tokens` is updated as well.
    to_tokens(node.tokens, out);
}

}  // namespace vorn::macros::syntax
