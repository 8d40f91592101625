// Paths, generic arguments and trait bounds.

#include <fmt/format.h>

#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::syntax {

namespace {

// Decides where generic arguments may start. Type accepts `a<T>`, `a::<T>` and `a(T) -> U`; Expr
// accepts only `a::<T>`, since a bare `<` there may be a comparison; Mod accepts none.
enum class PathStyle { Type, Expr, Mod };

bool peek_segment_ident(const ParseStream& input) {
    const Ident* ident = input.peek_ident_token();
    if (!ident) return false;
    // Four keywords are valid path segments and are let through below. Any other keyword ends or
    // fails the path unless it is written raw.
    if (ident->raw || !is_keyword(ident->name)) return true;
    const std::string& name = ident->name;
    return name == "self" || name == "super" || name == "crate" || name == "Self";
}

// `::<` (the colons may be apart from the `<`).
bool peek_turbofish(const ParseStream& input) {
    if (!input.peek_punct("::")) return false;
    // Reads the colons on a fork so that the caller's cursor stays put whatever the answer is.
    ParseStream ahead = input.fork();
    return ahead.expect_punct("::").has_value() && ahead.peek_punct("<");
}

// The cases are tried from the most specific to the least, and whatever matches none of them is
// parsed as a type. For constants and constraints the parsed value or bounds are dropped, so
// arg.tokens is the only record of them.
ParseResult<GenericArgument> parse_generic_argument(ParseStream& input) {
    const ParseStream start = input.fork();
    GenericArgument arg;
    if (input.peek_lifetime()) {
        VORN_TRY(Lifetime lifetime, input.parse_lifetime());
        arg.kind = GenericArgument::Kind::Lifetime;
        arg.lifetime = lifetime;
    } else if (input.peek_literal() || input.peek_group(Delimiter::Brace) || input.peek_punct("-")) {
        // A const argument: a literal, `-1`, or a block.
        arg.kind = GenericArgument::Kind::Const;
        if (input.peek_punct("-")) VORN_CHECK(input.expect_punct("-"));
        if (input.peek_group(Delimiter::Brace)) {
            VORN_CHECK(input.parse_group(Delimiter::Brace));
        } else {
            VORN_CHECK(input.parse_lit());
        }
    } else if (input.peek_ident() && (input.peek_punct2("=") && !input.peek_punct2("=="))) {
        // `Item = u32` ends up as AssocType and `N = 3` as AssocConst. The extra test for `==` is
        // needed because `=` alone also matches its first char.
        VORN_TRY(Ident ident, input.parse_ident());
        VORN_CHECK(input.expect_punct("="));
        arg.ident = ident;
        if (input.peek_literal() || input.peek_group(Delimiter::Brace)) {
            arg.kind = GenericArgument::Kind::AssocConst;
            if (input.peek_group(Delimiter::Brace)) {
                VORN_CHECK(input.parse_group(Delimiter::Brace));
            } else {
                VORN_CHECK(input.parse_lit());
            }
        } else {
            arg.kind = GenericArgument::Kind::AssocType;
            VORN_TRY(Type ty, input.parse<Type>());
            arg.ty = Box<Type>(std::move(ty));
        }
    } else if (input.peek_ident() && input.peek_punct2(":") && !input.peek_punct2("::")) {
        // Reached for `T: A + B`. A path such as `a::B` also has a colon second, so `::` is ruled
        // out and goes on to the type case.
        VORN_TRY(Ident ident, input.parse_ident());
        VORN_CHECK(input.expect_punct(":"));
        arg.kind = GenericArgument::Kind::Constraint;
        arg.ident = ident;
        do {
            // The condition below consumes the `+` and then looks for `,` or `>`, so a trailing
            // plus as in `T: A + >` ends the list instead of asking for another bound.
            VORN_CHECK(input.parse<TypeParamBound>());
        } while (input.peek_punct("+") && input.expect_punct("+").has_value() && !input.peek_punct(",") &&
                 !input.peek_punct(">"));
    } else {
        arg.kind = GenericArgument::Kind::Type;
        VORN_TRY(Type ty, input.parse<Type>());
        arg.ty = Box<Type>(std::move(ty));
    }
    // Copies everything between the fork taken at the start and the current position, whichever
    // case was parsed.
    arg.tokens = start.tokens_until(input);
    return arg;
}

ParseResult<PathArguments> parse_angle_arguments(ParseStream& input, bool turbofish) {
    const ParseStream start = input.fork();
    PathArguments arguments;
    arguments.kind = PathArguments::Kind::AngleBracketed;
    if (turbofish) VORN_CHECK(input.expect_punct("::"));
    VORN_CHECK(input.expect_punct("<"));
    // `<>` skips the loop, and a trailing comma ends it because the `>` is seen here. A closing
    // `>` is matched as one char whatever follows it, so in `Vec<Vec<u8>>` the inner list takes
    // the first and the outer list the second.
    while (!input.peek_punct(">")) {
        VORN_TRY(GenericArgument arg, parse_generic_argument(input));
        arguments.args.push_back(std::move(arg));
        if (input.peek_punct(">")) break;
        VORN_CHECK(input.expect_punct(","));
    }
    VORN_CHECK(input.expect_punct(">"));
    // With a turbofish the copied tokens start at the `::`, so emitting them after the identifier
    // restores the source form.
    arguments.tokens = start.tokens_until(input);
    return arguments;
}

ParseResult<PathArguments> parse_paren_arguments(ParseStream& input) {
    const ParseStream start = input.fork();
    PathArguments arguments;
    arguments.kind = PathArguments::Kind::Parenthesized;
    VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
    VORN_TRY(auto inputs, parse_terminated<Type>(group.content));
    // Only the types are kept and the commas are dropped, though they survive in arguments.tokens.
    // parse_terminated runs to the end of the group, so no leftover check is needed.
    arguments.inputs = std::move(inputs.values);
    if (input.peek_punct("->")) {
        VORN_CHECK(input.expect_punct("->"));
        VORN_TRY(Type output, parse_type_no_plus(input));
        arguments.output = Box<Type>(std::move(output));
    }
    arguments.tokens = start.tokens_until(input);
    return arguments;
}

ParseResult<Path> parse_path(ParseStream& input, PathStyle style) {
    // Type arguments can hold further paths, so this function can recurse. The guard lowers the
    // depth again on every return, including failures.
    VORN_TRY(NestingGuard guard, NestingGuard::enter(input));
    const ParseStream start = input.fork();
    Path path;
    if (input.peek_punct("::")) {
        VORN_CHECK(input.expect_punct("::"));
        path.leading_colon = true;
    }
    while (true) {
        if (!peek_segment_ident(input)) return fail(input.error("expected identifier"));
        PathSegment segment;
        VORN_TRY(Ident ident, input.parse_any_ident());
        segment.ident = std::move(ident);
        if (style != PathStyle::Mod) {
            const bool turbofish = peek_turbofish(input);
            // A lone `<` also matches the start of `<=` and `<-`, so both are excluded before it
            // is taken as the start of an argument list.
            const bool angle = style == PathStyle::Type && input.peek_punct("<") && !input.peek_punct("<=") &&
                               !input.peek_punct("<-");
            if (turbofish || angle) {
                VORN_TRY(PathArguments arguments, parse_angle_arguments(input, turbofish));
                segment.arguments = std::move(arguments);
            } else if (style == PathStyle::Type && input.peek_group(Delimiter::Parenthesis)) {
                VORN_TRY(PathArguments arguments, parse_paren_arguments(input));
                segment.arguments = std::move(arguments);
            }
        }
        path.segments.push_back(std::move(segment));
        if (!input.peek_punct("::")) break;
        // `a::b`, but not `a::{...}` or `a::*`.
        ParseStream ahead = input.fork();
        VORN_CHECK(ahead.expect_punct("::"));
        // The `::` was read on the fork only, so stopping here leaves it unread for the caller.
        // For `a::b::{c}` the path is `a::b` and the input still starts at `::`.
        if (!peek_segment_ident(ahead)) break;
        input.advance_to(ahead);
    }
    path.tokens = start.tokens_until(input);
    return path;
}

}  // namespace

bool Path::is_ident(std::string_view name) const {
    const Ident* ident = get_ident();
    // Compares the name alone and ignores whether the identifier was written raw.
    return ident && ident->name == name;
}

// Gives null for `::a`, `a::b` and `a<T>`, and the identifier for a plain `a`. The pointer refers
// into segments, so it lasts only while that vector is unchanged.
const Ident* Path::get_ident() const {
    if (leading_colon || segments.size() != 1) return nullptr;
    if (segments[0].arguments.kind != PathArguments::Kind::None) return nullptr;
    return &segments[0].ident;
}

ParseResult<Path> parse_type_path(ParseStream& input) {
    return parse_path(input, PathStyle::Type);
}
ParseResult<Path> parse_expr_path(ParseStream& input) {
    return parse_path(input, PathStyle::Expr);
}
ParseResult<Path> parse_mod_path(ParseStream& input) {
    return parse_path(input, PathStyle::Mod);
}

// Accepts any keyword as a segment and takes no arguments. Unlike parse_path it consumes each `::`
// at once, so `a::` followed by something other than an identifier is an error.
ParseResult<Path> parse_meta_path(ParseStream& input) {
    const ParseStream start = input.fork();
    Path path;
    if (input.peek_punct("::")) {
        VORN_CHECK(input.expect_punct("::"));
        path.leading_colon = true;
    }
    while (true) {
        if (!input.peek_any_ident()) {
            // `true` and `false` are identifier tokens and have already passed the test above, so
            // this message is for literal tokens only.
            if (input.peek_literal()) {
                return fail(input.error("unexpected literal in nested attribute, expected ident"));
            }
            return fail(input.error("expected identifier"));
        }
        VORN_TRY(Ident ident, input.parse_any_ident());
        path.segments.push_back(PathSegment{std::move(ident), {}});
        if (!input.peek_punct("::")) break;
        VORN_CHECK(input.expect_punct("::"));
    }
    path.tokens = start.tokens_until(input);
    return path;
}

ParseResult<Path> Parse<Path>::parse(ParseStream& input) {
    return parse_type_path(input);
}

ParseResult<TypeParamBound> Parse<TypeParamBound>::parse(ParseStream& input) {
    // Parenthesised bounds recurse into this function, so each level has to count towards the
    // nesting limit.
    VORN_TRY(NestingGuard guard, NestingGuard::enter(input));
    const ParseStream start = input.fork();
    TypeParamBound bound;
    if (input.peek_lifetime()) {
        VORN_TRY(Lifetime lifetime, input.parse_lifetime());
        bound.kind = TypeParamBound::Kind::Lifetime;
        bound.lifetime = lifetime;
        bound.tokens = start.tokens_until(input);
        return bound;
    }
    if (input.peek_group(Delimiter::Parenthesis)) {
        // `(?Sized)`, `(Trait)`
        VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
        VORN_TRY(TypeParamBound inner, Parse<TypeParamBound>::parse(group.content));
        VORN_CHECK(group.content.expect_end());
        // The inner bound is returned as the result, but its tokens are replaced so that they
        // include the parentheses.
        inner.tokens = start.tokens_until(input);
        return inner;
    }
    if (input.peek_punct("~") || input.peek_keyword("const")) {
        if (input.peek_punct("~")) VORN_CHECK(input.expect_punct("~"));
        // Both `const` and `~const` are accepted, and a `~` without `const` fails here. Neither
        // sets a field, so they show up only in bound.tokens.
        VORN_CHECK(input.expect_keyword("const"));
    }
    if (input.peek_punct("?")) {
        VORN_CHECK(input.expect_punct("?"));
        bound.maybe = true;
    }
    if (input.peek_keyword("for")) {
        VORN_CHECK(input.expect_keyword("for"));
        // The generics after `for` are parsed only to move past them and to report errors in them;
        // their text stays in bound.tokens.
        VORN_CHECK(input.parse<Generics>());
    }
    // Tested here so that the message names a trait bound, instead of the plain "expected
    // identifier" that parse_path would give.
    if (!input.peek_punct("::") && !peek_segment_ident(input)) {
        return fail(input.error("expected trait bound"));
    }
    VORN_TRY(Path path, parse_type_path(input));
    bound.path = std::move(path);
    bound.tokens = start.tokens_until(input);
    return bound;
}

void to_tokens(const Lifetime& node, TokenStream& out) {
    // The apostrophe must be Joint, or peek_lifetime would not recognise the pair when the output
    // is parsed again.
    out.push(Punct{'\'', Spacing::Joint, node.apostrophe});
    out.push(node.ident);
}

void to_tokens(const Path& node, TokenStream& out) {
    // Stored tokens win over the fields, so changing the segments of a parsed path has no effect
    // on the output unless its tokens are cleared as well.
    if (!node.tokens.empty()) {
        to_tokens(node.tokens, out);
        return;
    }
    // A path built from parts.
    const Span span = node.segments.empty() ? Span::call_site() : node.segments.front().ident.span;
    if (node.leading_colon) {
        // The first colon is Joint and the second Alone, which is the form match_punct needs to
        // read them as `::`.
        out.push(Punct{':', Spacing::Joint, span});
        out.push(Punct{':', Spacing::Alone, span});
    }
    for (std::size_t i = 0; i < node.segments.size(); ++i) {
        if (i > 0) {
            out.push(Punct{':', Spacing::Joint, node.segments[i].ident.span});
            out.push(Punct{':', Spacing::Alone, node.segments[i].ident.span});
        }
        out.push(node.segments[i].ident);
        // Arguments are emitted from their own tokens, so a path built by hand must fill those in;
        // the args and inputs lists are not read here.
        to_tokens(node.segments[i].arguments.tokens, out);
    }
}

void to_tokens(const GenericArgument& node, TokenStream& out) {
    if (!node.tokens.empty()) {
        to_tokens(node.tokens, out);
    } else if (node.lifetime) {
        to_tokens(*node.lifetime, out);
    } else if (node.ty.get()) {
        to_tokens(*node.ty, out);
    }
}

void to_tokens(const TypeParamBound& node, TokenStream& out) {
    if (!node.tokens.empty()) {
        to_tokens(node.tokens, out);
        return;
    }
    if (node.kind == TypeParamBound::Kind::Lifetime && node.lifetime) {
        to_tokens(*node.lifetime, out);
        return;
    }
    // Only `?` is rebuilt from a field. The path that follows uses its own tokens if it has them,
    // and its segments otherwise.
    if (node.maybe) out.push(Punct{'?', Spacing::Alone, Span::call_site()});
    to_tokens(node.path, out);
}

}  // namespace vorn::macros::syntax
