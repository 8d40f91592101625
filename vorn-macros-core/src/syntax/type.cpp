// Types.

#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::syntax {

namespace {

constexpr std::string_view kExpectedType =
    "expected one of: `for`, parentheses, `fn`, `unsafe`, `extern`, identifier, `::`, `<`, `dyn`, square brackets, `*`, `&`, `!`, `impl`, `_`, lifetime";

bool peek_path_start(const ParseStream& input) {
    return input.peek_punct("::") || input.peek_ident() || input.peek_keyword("self") ||
           input.peek_keyword("super") || input.peek_keyword("crate") || input.peek_keyword("Self");
}

// `A + B + 'a`: bounds separated by `+` (a single bound when !allow_plus).
ParseResult<std::vector<TypeParamBound>> parse_bounds(ParseStream& input, bool allow_plus) {
    std::vector<TypeParamBound> bounds;
    while (true) {
        VORN_TRY(TypeParamBound bound, input.parse<TypeParamBound>());
        bounds.push_back(std::move(bound));
        if (!allow_plus || !input.peek_punct("+")) break;
        VORN_CHECK(input.expect_punct("+"));
        if (!(input.peek_lifetime() || peek_path_start(input) || input.peek_punct("?") ||
              input.peek_keyword("for") || input.peek_group(Delimiter::Parenthesis)))
            break;  // a trailing `+`
    }
    return bounds;
}

// `for<'a>` before a bare fn or a bound.
ParseResult<void> parse_bound_lifetimes(ParseStream& input) {
    VORN_CHECK(input.expect_keyword("for"));
    VORN_CHECK(input.parse<Generics>());
    return {};
}

ParseResult<Type> parse_type(ParseStream& input, bool allow_plus);

ParseResult<void> parse_bare_fn(ParseStream& input) {
    if (input.peek_keyword("for")) VORN_CHECK(parse_bound_lifetimes(input));
    if (input.peek_keyword("unsafe")) VORN_CHECK(input.expect_keyword("unsafe"));
    if (input.peek_keyword("extern")) {
        VORN_CHECK(input.expect_keyword("extern"));
        if (input.peek_literal_token()) VORN_CHECK(input.parse_lit_str());
    }
    VORN_CHECK(input.expect_keyword("fn"));
    VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
    ParseStream& args = group.content;
    while (!args.is_empty()) {
        VORN_CHECK(parse_outer_attributes(args));
        if (args.peek_punct("...")) {
            VORN_CHECK(args.expect_punct("..."));
        } else {
            // `name: T`, `_: T` or just `T`.
            if ((args.peek_any_ident()) && args.peek_punct2(":") && !args.peek_punct2("::")) {
                VORN_CHECK(args.parse_any_ident());
                VORN_CHECK(args.expect_punct(":"));
            }
            VORN_CHECK(args.parse<Type>());
        }
        if (args.is_empty()) break;
        VORN_CHECK(args.expect_punct(","));
    }
    if (input.peek_punct("->")) {
        VORN_CHECK(input.expect_punct("->"));
        VORN_CHECK(parse_type_no_plus(input));
    }
    return {};
}

// A path type, a macro type or a bare trait object `Trait + Send`.
ParseResult<Type> parse_path_type(ParseStream& input, const ParseStream& start, bool allow_plus) {
    Type ty;
    VORN_TRY(Path path, parse_type_path(input));
    if (input.peek_punct("!") && !input.peek_punct("!=")) {
        ParseStream ahead = input.fork();
        VORN_CHECK(ahead.expect_punct("!"));
        if (ahead.peek_group(Delimiter::Parenthesis) || ahead.peek_group(Delimiter::Bracket) ||
            ahead.peek_group(Delimiter::Brace)) {
            input.advance_to(ahead);
            VORN_CHECK(input.parse_token_tree());
            ty.kind = Type::Kind::Macro;
            ty.path = std::move(path);
            ty.tokens = start.tokens_until(input);
            return ty;
        }
    }
    if (allow_plus && input.peek_punct("+")) {
        TypeParamBound first;
        first.path = path;
        first.tokens = path.tokens;
        ty.kind = Type::Kind::TraitObject;
        ty.bounds.push_back(std::move(first));
        VORN_CHECK(input.expect_punct("+"));
        VORN_TRY(auto more, parse_bounds(input, true));
        for (auto& b : more) ty.bounds.push_back(std::move(b));
        ty.tokens = start.tokens_until(input);
        return ty;
    }
    ty.kind = Type::Kind::Path;
    ty.path = std::move(path);
    ty.tokens = start.tokens_until(input);
    return ty;
}

ParseResult<Type> parse_type(ParseStream& input, bool allow_plus) {
    VORN_TRY(NestingGuard guard, NestingGuard::enter(input));
    const ParseStream start = input.fork();
    Type ty;
    auto finish = [&](Type&& t) -> ParseResult<Type> {
        t.tokens = start.tokens_until(input);
        return std::move(t);
    };

    // Most types are paths: take the common case without trying every form.
    if (const Ident* ident = input.peek_ident_token();
        ident &&
        (ident->raw || !is_keyword(ident->name) || ident->name == "self" || ident->name == "Self" ||
         ident->name == "super" || ident->name == "crate") &&
        !input.peek_group(Delimiter::None)) {
        return parse_path_type(input, start, allow_plus);
    }
    if (auto group = input.parse_invisible_group()) {
        VORN_TRY(Type inner, parse_type(group->content, true));
        VORN_CHECK(group->content.expect_end());
        ty.kind = Type::Kind::Group;
        ty.elems.push_back(std::move(inner));
        return finish(std::move(ty));
    }
    if (input.peek_group(Delimiter::Parenthesis)) {
        VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
        ParseStream& content = group.content;
        if (content.is_empty()) {
            ty.kind = Type::Kind::Tuple;
            return finish(std::move(ty));
        }
        VORN_TRY(Type first, parse_type(content, true));
        if (content.is_empty()) {
            ty.kind = Type::Kind::Paren;
            ty.elems.push_back(std::move(first));
            return finish(std::move(ty));
        }
        ty.kind = Type::Kind::Tuple;
        ty.elems.push_back(std::move(first));
        while (!content.is_empty()) {
            VORN_CHECK(content.expect_punct(","));
            if (content.is_empty()) break;
            VORN_TRY(Type elem, parse_type(content, true));
            ty.elems.push_back(std::move(elem));
        }
        return finish(std::move(ty));
    }
    if (input.peek_punct("!")) {
        VORN_CHECK(input.expect_punct("!"));
        ty.kind = Type::Kind::Never;
        return finish(std::move(ty));
    }
    if (input.peek_keyword("_")) {
        VORN_CHECK(input.parse_any_ident());
        ty.kind = Type::Kind::Infer;
        return finish(std::move(ty));
    }
    if (input.peek_punct("&")) {
        VORN_CHECK(input.expect_punct("&"));
        ty.kind = Type::Kind::Reference;
        if (input.peek_lifetime()) {
            VORN_TRY(Lifetime lifetime, input.parse_lifetime());
            ty.lifetime = lifetime;
        }
        if (input.peek_keyword("mut")) {
            VORN_CHECK(input.expect_keyword("mut"));
            ty.mutability = true;
        }
        VORN_TRY(Type elem, parse_type(input, false));
        ty.elems.push_back(std::move(elem));
        return finish(std::move(ty));
    }
    if (input.peek_punct("*")) {
        VORN_CHECK(input.expect_punct("*"));
        ty.kind = Type::Kind::Ptr;
        if (input.peek_keyword("mut")) {
            VORN_CHECK(input.expect_keyword("mut"));
            ty.mutability = true;
        } else if (input.peek_keyword("const")) {
            VORN_CHECK(input.expect_keyword("const"));
        } else {
            return fail(input.error("expected `mut` or `const` keyword in raw pointer type"));
        }
        VORN_TRY(Type elem, parse_type(input, false));
        ty.elems.push_back(std::move(elem));
        return finish(std::move(ty));
    }
    if (input.peek_group(Delimiter::Bracket)) {
        VORN_TRY(auto group, input.parse_group(Delimiter::Bracket));
        ParseStream& content = group.content;
        VORN_TRY(Type elem, parse_type(content, true));
        ty.elems.push_back(std::move(elem));
        if (content.peek_punct(";")) {
            VORN_CHECK(content.expect_punct(";"));
            const ParseStream len_start = content.fork();
            VORN_CHECK(content.parse<Expr>());
            ty.len = len_start.tokens_until(content);
            ty.kind = Type::Kind::Array;
        } else {
            ty.kind = Type::Kind::Slice;
        }
        VORN_CHECK(content.expect_end());
        return finish(std::move(ty));
    }
    if (input.peek_keyword("fn") || input.peek_keyword("unsafe") || input.peek_keyword("extern")) {
        VORN_CHECK(parse_bare_fn(input));
        ty.kind = Type::Kind::BareFn;
        return finish(std::move(ty));
    }
    if (input.peek_keyword("for")) {
        ParseStream ahead = input.fork();
        VORN_CHECK(parse_bound_lifetimes(ahead));
        if (ahead.peek_keyword("fn") || ahead.peek_keyword("unsafe") || ahead.peek_keyword("extern")) {
            VORN_CHECK(parse_bare_fn(input));
            ty.kind = Type::Kind::BareFn;
            return finish(std::move(ty));
        }
        VORN_TRY(auto bounds, parse_bounds(input, allow_plus));
        ty.kind = Type::Kind::TraitObject;
        ty.bounds = std::move(bounds);
        return finish(std::move(ty));
    }
    if (input.peek_keyword("impl") || input.peek_keyword("dyn")) {
        const bool is_impl = input.peek_keyword("impl");
        VORN_CHECK(input.parse_any_ident());
        VORN_TRY(auto bounds, parse_bounds(input, allow_plus));
        ty.kind = is_impl ? Type::Kind::ImplTrait : Type::Kind::TraitObject;
        ty.bounds = std::move(bounds);
        return finish(std::move(ty));
    }
    if (input.peek_punct("<")) {
        // `<T as Trait>::Assoc` or `<T>::Assoc`.
        VORN_CHECK(input.expect_punct("<"));
        VORN_TRY(Type self_ty, parse_type(input, true));
        ty.elems.push_back(std::move(self_ty));
        if (input.peek_keyword("as")) {
            VORN_CHECK(input.expect_keyword("as"));
            VORN_CHECK(parse_type_path(input));
        }
        VORN_CHECK(input.expect_punct(">"));
        VORN_CHECK(input.expect_punct("::"));
        VORN_TRY(Path rest, parse_type_path(input));
        ty.kind = Type::Kind::Path;
        ty.qself = true;
        ty.path = std::move(rest);
        return finish(std::move(ty));
    }
    if (peek_path_start(input)) return parse_path_type(input, start, allow_plus);
    return fail(input.error(kExpectedType));
}

}  // namespace

ParseResult<Type> Parse<Type>::parse(ParseStream& input) {
    return parse_type(input, true);
}
ParseResult<Type> parse_type_no_plus(ParseStream& input) {
    return parse_type(input, false);
}

const Type& Type::peel(bool parens) const {
    const Type* ty = this;
    while ((ty->kind == Kind::Group || (parens && ty->kind == Kind::Paren)) && !ty->elems.empty())
        ty = &ty->elems.front();
    return *ty;
}

void to_tokens(const Type& node, TokenStream& out) {
    to_tokens(node.tokens, out);
}

}  // namespace vorn::macros::syntax
