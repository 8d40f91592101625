// Attributes, visibility, generics, derive inputs and function items.

#include <fmt/format.h>

#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::syntax {

namespace {

// Splits an operator into one Punct per character. All but the last are Joint, so that "->" comes
// out as a joint `-` and a lone `>` and is read back as one operator.
void push_punct(TokenStream& out, std::string_view op, Span span) {
    for (std::size_t i = 0; i < op.size(); ++i)
        out.push(Punct{op[i], i + 1 < op.size() ? Spacing::Joint : Spacing::Alone, span});
}

// Looks for `#[`, or `#![` when `inner` is set, on a fork, so the caller's position does not move.
// An outer check on `#![...]` fails at the `!`, which keeps the two styles apart.
bool peek_attribute(const ParseStream& input, bool inner) {
    if (!input.peek_punct("#")) return false;
    ParseStream ahead = input.fork();
    (void)ahead.expect_punct("#");
    if (inner) {
        if (!ahead.peek_punct("!")) return false;
        (void)ahead.expect_punct("!");
    }
    return ahead.peek_group(Delimiter::Bracket);
}

// Reads one attribute of the given style. The bracket group is kept whole next to the Meta parsed
// from its content, because printing prefers the group's own tokens.
ParseResult<Attribute> parse_attribute(ParseStream& input, bool inner) {
    Attribute attr;
    attr.style = inner ? AttrStyle::Inner : AttrStyle::Outer;
    VORN_TRY(Span pound, input.expect_punct("#"));
    attr.pound = pound;
    if (inner) VORN_CHECK(input.expect_punct("!"));
    VORN_TRY(auto group, input.parse_group(Delimiter::Bracket));
    attr.bracket = *group.group;
    VORN_TRY(Meta meta, group.content.parse<Meta>());
    // Tokens left over after the meta are an error, as in `#[a b]`.
    VORN_CHECK(group.content.expect_end());
    attr.meta = std::move(meta);
    return attr;
}

ParseResult<std::vector<Attribute>> parse_attributes(ParseStream& input, bool inner) {
    std::vector<Attribute> attrs;
    // The list ends at the first token that does not open an attribute of this style, so no
    // attributes at all gives an empty vector. Once peek_attribute has matched, a malformed body
    // is an error and not the end of the list.
    while (peek_attribute(input, inner)) {
        VORN_TRY(Attribute attr, parse_attribute(input, inner));
        attrs.push_back(std::move(attr));
    }
    return attrs;
}

// `'a: 'b + 'c` bounds of a lifetime.
ParseResult<std::vector<Lifetime>> parse_lifetime_bounds(ParseStream& input) {
    std::vector<Lifetime> bounds;
    // Testing for a lifetime on each round lets the list be empty and lets it end in `+`: after
    // `'b +` the loop simply finds no further lifetime.
    while (input.peek_lifetime()) {
        VORN_TRY(Lifetime bound, input.parse_lifetime());
        bounds.push_back(bound);
        if (!input.peek_punct("+")) break;
        VORN_CHECK(input.expect_punct("+"));
    }
    return bounds;
}

// `A + B`, possibly empty or with a trailing `+`, up to `,` `>` `=` `{` `;`.
ParseResult<std::vector<TypeParamBound>> parse_param_bounds(ParseStream& input) {
    std::vector<TypeParamBound> bounds;
    // The end tokens are tested before each bound, not only after a `+`, which is what permits
    // `T:` with nothing behind it and `T: A +`. The stop at `=` leaves a parameter's default to
    // the caller, and the stop at a brace leaves the item's body.
    while (!input.is_empty() && !input.peek_punct(",") && !input.peek_punct(">") && !input.peek_punct("=") &&
           !input.peek_punct(";") && !input.peek_group(Delimiter::Brace)) {
        VORN_TRY(TypeParamBound bound, input.parse<TypeParamBound>());
        bounds.push_back(std::move(bound));
        if (!input.peek_punct("+")) break;
        VORN_CHECK(input.expect_punct("+"));
    }
    return bounds;
}

// A const parameter's default: a literal, `-lit`, a block or a path.
ParseResult<TokenStream> parse_const_default(ParseStream& input) {
    // Marks the beginning of the default. The branches below parse only to move `input` forward;
    // the result is the token run between this mark and the final position, so `-1` comes back as
    // both its tokens.
    const ParseStream start = input.fork();
    if (input.peek_punct("-")) VORN_CHECK(input.expect_punct("-"));
    if (input.peek_literal()) {
        VORN_CHECK(input.parse_lit());
    } else if (input.peek_group(Delimiter::Brace)) {
        VORN_CHECK(input.parse_group(Delimiter::Brace));
    } else {
        VORN_CHECK(parse_expr_path(input));
    }
    return start.tokens_until(input);
}

// An absent clause is a success with an empty optional and consumes nothing, so callers can try
// this at each place where a where clause may stand.
ParseResult<std::optional<WhereClause>> parse_optional_where(ParseStream& input) {
    if (!input.peek_keyword("where")) return std::optional<WhereClause>();
    VORN_TRY(WhereClause clause, input.parse<WhereClause>());
    return std::optional<WhereClause>(std::move(clause));
}

// Reads `{ name: Type, ... }`. The group itself is stored beside the parsed list, and the list
// parser works only on the group's content, so it cannot run past the closing brace.
ParseResult<Fields> parse_named_fields(ParseStream& input) {
    Fields fields;
    fields.kind = Fields::Kind::Named;
    VORN_TRY(auto group, input.parse_group(Delimiter::Brace));
    fields.group = *group.group;
    VORN_TRY(auto list, parse_terminated<Field>(group.content));
    fields.fields = std::move(list);
    return fields;
}

// The tuple counterpart of Parse<Field>: attributes, visibility and type, but no name or colon.
// `ident` is left untouched, and the printing of a Field uses its absence to leave out the `name:`
// part.
ParseResult<Field> parse_unnamed_field(ParseStream& input) {
    const ParseStream start = input.fork();
    Field field;
    VORN_TRY(auto attrs, parse_outer_attributes(input));
    field.attrs = std::move(attrs);
    VORN_TRY(Visibility vis, input.parse<Visibility>());
    field.vis = std::move(vis);
    VORN_TRY(Type ty, input.parse<Type>());
    field.ty = std::move(ty);
    field.tokens = start.tokens_until(input);
    return field;
}

ParseResult<Fields> parse_unnamed_fields(ParseStream& input) {
    Fields fields;
    fields.kind = Fields::Kind::Unnamed;
    VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
    fields.group = *group.group;
    // The element parser is passed explicitly because the default one for Field requires a name
    // and a colon.
    VORN_TRY(auto list, parse_terminated<Field>(group.content, parse_unnamed_field));
    fields.fields = std::move(list);
    return fields;
}

// Accepts `self`, `mut self`, `&self`, `&'a mut self` and forms with a type such as `self:
// Box<Self>`. The parts are checked but not stored one by one; the receiver keeps them as a token
// run. Attributes are read earlier and filled in by the caller.
ParseResult<Receiver> parse_receiver(ParseStream& input) {
    const ParseStream start = input.fork();
    Receiver receiver;
    if (input.peek_punct("&")) {
        VORN_CHECK(input.expect_punct("&"));
        if (input.peek_lifetime()) VORN_CHECK(input.parse_lifetime());
    }
    if (input.peek_keyword("mut")) VORN_CHECK(input.expect_keyword("mut"));
    VORN_CHECK(input.expect_keyword("self"));
    // The `::` test keeps a path separator from being taken for the colon before a type.
    if (input.peek_punct(":") && !input.peek_punct("::")) {
        VORN_CHECK(input.expect_punct(":"));
        VORN_CHECK(input.parse<Type>());
    }
    receiver.tokens = start.tokens_until(input);
    return receiver;
}

// Walks over the same optional prefix as parse_receiver, `&`, a lifetime and `mut`, without
// consuming input. The two have to stay in step: a form accepted here but not there turns into a
// parse error, and the reverse is read as a typed pattern. For `mut x` the walk stops at `x` and
// the answer is false.
bool peek_receiver(const ParseStream& input) {
    ParseStream ahead = input.fork();
    if (ahead.peek_punct("&")) {
        (void)ahead.expect_punct("&");
        if (ahead.peek_lifetime()) (void)ahead.parse_lifetime();
    }
    if (ahead.peek_keyword("mut")) (void)ahead.expect_keyword("mut");
    if (!ahead.peek_keyword("self")) return false;
    (void)ahead.parse_any_ident();
    // `self::path` is a pattern path, not a receiver.
    return !ahead.peek_punct("::");
}

}  // namespace

// ------------------------------------------------------------ attributes

ParseResult<std::vector<Attribute>> parse_outer_attributes(ParseStream& input) {
    return parse_attributes(input, false);
}
ParseResult<std::vector<Attribute>> parse_inner_attributes(ParseStream& input) {
    return parse_attributes(input, true);
}

// Handles the outer style only; inner attributes are reached through parse_inner_attributes.
ParseResult<Attribute> Parse<Attribute>::parse(ParseStream& input) {
    return parse_attribute(input, false);
}

// Reads one of three shapes: a bare path such as `test`, a list such as `derive(Clone)` with any
// of the three delimiters, or `path = value`. The path comes first in all of them, and the token
// after it picks the shape. A list's content stays an unparsed group.
ParseResult<Meta> Parse<Meta>::parse(ParseStream& input) {
    const ParseStream start = input.fork();
    VORN_TRY(Path path, parse_meta_path(input));
    Meta meta;
    if (input.peek_group(Delimiter::Parenthesis) || input.peek_group(Delimiter::Bracket) ||
        input.peek_group(Delimiter::Brace)) {
        VORN_TRY(TokenTree tree, input.parse_token_tree());
        // Dereferencing the group is valid because one of the peeks above has just seen a group at
        // this position.
        meta.value = MetaList{std::move(path), *tree.group()};
    } else if (input.peek_punct("=") && !input.peek_punct("==")) {
        VORN_TRY(Span eq, input.expect_punct("="));
        VORN_TRY(Expr value, input.parse<Expr>());
        meta.value = MetaNameValue{std::move(path), eq, std::move(value)};
    } else {
        meta.value = std::move(path);
    }
    // The source tokens are kept so that printing can repeat them exactly.
    meta.tokens = start.tokens_until(input);
    return meta;
}

// Relies on the value holding one of the three shapes: when it is neither a bare path nor a list,
// it is taken as a name-value pair without a further test.
const Path& Meta::path() const {
    if (const Path* p = bare_path()) return *p;
    if (const MetaList* l = list()) return l->path;
    return name_value()->path;
}

TokenStream Attribute::tokens() const {
    TokenStream out;
    to_tokens(*this, out);
    return out;
}

void to_tokens(const Meta& node, TokenStream& out) {
    // Recorded tokens win over the structured parts. After changing `value` on a parsed Meta,
    // empty `tokens`, or the old text is printed; a Meta built by hand with no tokens is assembled
    // from its parts below.
    if (!node.tokens.empty()) {
        to_tokens(node.tokens, out);
        return;
    }
    to_tokens(node.path(), out);
    if (const MetaList* l = node.list()) {
        out.push(l->group);
    } else if (const MetaNameValue* nv = node.name_value()) {
        out.push(Punct{'=', Spacing::Alone, nv->eq});
        to_tokens(nv->value, out);
    }
}

void to_tokens(const Attribute& node, TokenStream& out) {
    // In the inner form `#` is Joint because `!` follows directly. The `!` borrows the span of the
    // pound sign, as parsing does not store one for it.
    out.push(Punct{'#', node.style == AttrStyle::Inner ? Spacing::Joint : Spacing::Alone, node.pound});
    if (node.style == AttrStyle::Inner) out.push(Punct{'!', Spacing::Alone, node.pound});
    Group bracket = node.bracket;
    // A bracket that already has content is printed as it is, so the meta is used only for
    // attributes built with an empty bracket. The work is done on a copy, which leaves the node
    // unchanged.
    if (bracket.stream.empty()) {
        to_tokens(node.meta, bracket.stream);
    }
    out.push(std::move(bracket));
}

void to_tokens(const std::vector<Attribute>& attrs, TokenStream& out) {
    for (const Attribute& attr : attrs) to_tokens(attr, out);
}

// ------------------------------------------------------------ visibility

ParseResult<Visibility> Parse<Visibility>::parse(ParseStream& input) {
    const ParseStream start = input.fork();
    Visibility vis;
    // Without `pub` the default visibility is returned with no tokens and nothing consumed, so
    // private items and fields need no special case in the callers.
    if (!input.peek_keyword("pub")) return vis;
    VORN_CHECK(input.expect_keyword("pub"));
    vis.kind = Visibility::Kind::Public;
    if (input.peek_group(Delimiter::Parenthesis)) {
        // Parentheses after `pub` may belong to the visibility or to the type of a tuple field, as
        // in `struct S(pub (u8, u8));`. The group is therefore examined on a fork, and `input`
        // moves past it only once the content proves to be a restriction.
        ParseStream ahead = input.fork();
        VORN_TRY(auto group, ahead.parse_group(Delimiter::Parenthesis));
        ParseStream& content = group.content;
        if (content.peek_keyword("crate") || content.peek_keyword("self") || content.peek_keyword("super")) {
            ParseStream inner = content.fork();
            VORN_TRY(Ident keyword, inner.parse_any_ident());
            // The keyword has to be the whole content. In `pub (crate::A, u8)` more tokens follow
            // `crate`, so the visibility stays Public and the group is left for the type parser.
            if (inner.is_empty()) {
                vis.kind = Visibility::Kind::Restricted;
                // The path is put together by hand here, so both its segments and its tokens need
                // filling; the `in` form gets them from parse_mod_path.
                vis.path.segments.push_back(PathSegment{keyword, {}});
                vis.path.tokens.push(keyword);
                input.advance_to(ahead);
            }
        } else if (content.peek_keyword("in")) {
            // `in` is a strict keyword and cannot begin a type, so from here on a mismatch is an
            // error and no longer a reason to leave the group alone.
            VORN_CHECK(content.expect_keyword("in"));
            VORN_TRY(Path path, parse_mod_path(content));
            VORN_CHECK(content.expect_end());
            vis.kind = Visibility::Kind::Restricted;
            vis.in_path = true;
            vis.path = std::move(path);
            input.advance_to(ahead);
        }
    }
    // Taken after any advance_to, so it covers `pub` alone or the whole of `pub(crate)`.
    vis.tokens = start.tokens_until(input);
    return vis;
}

void to_tokens(const Visibility& node, TokenStream& out) {
    // Only the recorded tokens count: setting `kind` or `path` on a Visibility does not change
    // what is printed, and an empty token list prints as private.
    to_tokens(node.tokens, out);
}

// ------------------------------------------------------------ generics

ParseResult<GenericParam> Parse<GenericParam>::parse(ParseStream& input) {
    // Attributes come before all three kinds of parameter, so they are read once and moved into
    // whichever kind follows. A lifetime or `const` decides the kind; anything else has to be a
    // type parameter, whose name comes first.
    VORN_TRY(auto attrs, parse_outer_attributes(input));
    if (input.peek_lifetime()) {
        LifetimeParam param;
        param.attrs = std::move(attrs);
        VORN_TRY(Lifetime lifetime, input.parse_lifetime());
        param.lifetime = lifetime;
        if (input.peek_punct(":") && !input.peek_punct("::")) {
            VORN_CHECK(input.expect_punct(":"));
            VORN_TRY(auto bounds, parse_lifetime_bounds(input));
            param.bounds = std::move(bounds);
        }
        return GenericParam{std::move(param)};
    }
    if (input.peek_keyword("const")) {
        ConstParam param;
        param.attrs = std::move(attrs);
        VORN_TRY(Ident const_token, input.expect_keyword("const"));
        param.const_token = const_token.span;
        VORN_TRY(Ident ident, input.parse_ident());
        param.ident = std::move(ident);
        VORN_CHECK(input.expect_punct(":"));
        VORN_TRY(Type ty, input.parse<Type>());
        param.ty = std::move(ty);
        if (input.peek_punct("=")) {
            VORN_CHECK(input.expect_punct("="));
            // The default is kept as tokens, not as an expression, since it may be a literal, a
            // negated literal, a block or a path.
            VORN_TRY(TokenStream value, parse_const_default(input));
            param.default_value = std::move(value);
        }
        return GenericParam{std::move(param)};
    }
    TypeParam param;
    param.attrs = std::move(attrs);
    VORN_TRY(Ident ident, input.parse_ident());
    param.ident = std::move(ident);
    if (input.peek_punct(":") && !input.peek_punct("::")) {
        VORN_CHECK(input.expect_punct(":"));
        VORN_TRY(auto bounds, parse_param_bounds(input));
        param.bounds = std::move(bounds);
    }
    // Checked after the bounds because a type parameter may have both, as in `T: Clone = u8`;
    // parse_param_bounds stops at the `=` for this.
    if (input.peek_punct("=") && !input.peek_punct("==")) {
        VORN_CHECK(input.expect_punct("="));
        VORN_TRY(Type ty, input.parse<Type>());
        param.default_type = std::move(ty);
    }
    return GenericParam{std::move(param)};
}

ParseResult<Generics> Parse<Generics>::parse(ParseStream& input) {
    Generics generics;
    // With no `<` the result has no parameters and no stored bracket spans, so callers parse
    // generics unconditionally. A where clause is not read here: its place depends on the item,
    // and the item's parser attaches it.
    if (!input.peek_punct("<")) return generics;
    VORN_TRY(Span lt, input.expect_punct("<"));
    generics.lt = lt;
    // The `>` test at the top admits `<>` and a trailing comma, as in `<'a, T,>`; the one after a
    // parameter admits a list without that comma. Any other token between two parameters fails at
    // expect_punct.
    while (!input.peek_punct(">")) {
        VORN_TRY(GenericParam param, input.parse<GenericParam>());
        generics.params.push_back(std::move(param));
        if (input.peek_punct(">")) break;
        VORN_CHECK(input.expect_punct(","));
    }
    VORN_TRY(Span gt, input.expect_punct(">"));
    generics.gt = gt;
    return generics;
}

// Only the kind, the bounded type and the tokens are set by this parser. Bounds are parsed to
// check them and to find the predicate's end, and then survive only in `tokens`.
ParseResult<WherePredicate> Parse<WherePredicate>::parse(ParseStream& input) {
    const ParseStream start = input.fork();
    WherePredicate predicate;
    if (input.peek_lifetime()) {
        predicate.kind = WherePredicate::Kind::Lifetime;
        VORN_CHECK(input.parse_lifetime());
        VORN_CHECK(input.expect_punct(":"));
        VORN_CHECK(parse_lifetime_bounds(input));
    } else {
        // A binder such as `for<'a>` has the same form as a generics list, so that parser is
        // reused; its result is dropped and the text stays in `tokens`.
        if (input.peek_keyword("for")) {
            VORN_CHECK(input.expect_keyword("for"));
            VORN_CHECK(input.parse<Generics>());
        }
        VORN_TRY(Type ty, input.parse<Type>());
        predicate.bounded_ty = std::move(ty);
        VORN_CHECK(input.expect_punct(":"));
        VORN_CHECK(parse_param_bounds(input));
    }
    predicate.tokens = start.tokens_until(input);
    return predicate;
}

ParseResult<WhereClause> Parse<WhereClause>::parse(ParseStream& input) {
    WhereClause clause;
    VORN_TRY(Ident where, input.expect_keyword("where"));
    clause.where_token = where.span;
    // The stop tokens are tested before each predicate, so a trailing comma before `{` or `;` is
    // accepted, and so is a bare `where` with no predicates.
    while (!input.is_empty() && !input.peek_group(Delimiter::Brace) && !input.peek_punct(";") &&
           !input.peek_punct("=")) {
        VORN_TRY(WherePredicate predicate, input.parse<WherePredicate>());
        clause.predicates.push_back(std::move(predicate));
        if (!input.peek_punct(",")) break;
        VORN_CHECK(input.expect_punct(","));
    }
    return clause;
}

// The pointers refer to elements of `params` and must not be used after that list has been changed
// or destroyed. The same holds for type_params and const_params.
std::vector<const LifetimeParam*> Generics::lifetimes() const {
    std::vector<const LifetimeParam*> out;
    for (const GenericParam& p : params) {
        if (auto* l = p.lifetime()) out.push_back(l);
    }
    return out;
}
std::vector<const TypeParam*> Generics::type_params() const {
    std::vector<const TypeParam*> out;
    for (const GenericParam& p : params) {
        if (auto* t = p.type()) out.push_back(t);
    }
    return out;
}
std::vector<const ConstParam*> Generics::const_params() const {
    std::vector<const ConstParam*> out;
    for (const GenericParam& p : params) {
        if (auto* c = p.konst()) out.push_back(c);
    }
    return out;
}

// Gives callers a clause to append predicates to, creating an empty one at the call site if the
// item had none. Calling it without adding anything is harmless to the output, since an empty
// clause prints nothing.
WhereClause& Generics::make_where_clause() {
    if (!where_clause) where_clause = WhereClause{Span::call_site(), {}};
    return *where_clause;
}

namespace {

// Prints a full declaration: attributes, name, bounds and, if asked for, the default. Defaults are
// optional because Rust does not allow them in the parameter list of an `impl`, while the item's
// own declaration has to keep them.
void param_to_tokens(const GenericParam& param, TokenStream& out, bool with_defaults) {
    if (const LifetimeParam* l = param.lifetime()) {
        to_tokens(l->attrs, out);
        to_tokens(l->lifetime, out);
        for (std::size_t i = 0; i < l->bounds.size(); ++i) {
            // The first bound is introduced by `:` and later ones by `+`, so a parameter without
            // bounds gets no stray colon. For `T` with bounds A and B this gives `T: A + B`.
            push_punct(out, i == 0 ? ":" : "+", l->lifetime.ident.span);
            to_tokens(l->bounds[i], out);
        }
    } else if (const TypeParam* t = param.type()) {
        to_tokens(t->attrs, out);
        out.push(t->ident);
        for (std::size_t i = 0; i < t->bounds.size(); ++i) {
            push_punct(out, i == 0 ? ":" : "+", t->ident.span);
            to_tokens(t->bounds[i], out);
        }
        if (with_defaults && t->default_type) {
            push_punct(out, "=", t->ident.span);
            to_tokens(*t->default_type, out);
        }
    } else if (const ConstParam* c = param.konst()) {
        to_tokens(c->attrs, out);
        out.push(Ident{"const", false, c->const_token});
        out.push(c->ident);
        push_punct(out, ":", c->ident.span);
        to_tokens(c->ty, out);
        if (with_defaults && c->default_value) {
            push_punct(out, "=", c->ident.span);
            to_tokens(*c->default_value, out);
        }
    }
}

// Lifetimes first, then the other parameters in their order.
std::vector<const GenericParam*> ordered_params(const Generics& generics) {
    // Rust requires lifetimes ahead of type and const parameters, and code that appends a lifetime
    // to `params` may break that order. Two passes restore it without touching the list: `T, 'a,
    // N` becomes `'a, T, N`. The pointers are valid only while `generics.params` is unchanged.
    std::vector<const GenericParam*> ordered;
    for (const GenericParam& p : generics.params) {
        if (p.lifetime()) ordered.push_back(&p);
    }
    for (const GenericParam& p : generics.params) {
        if (!p.lifetime()) ordered.push_back(&p);
    }
    return ordered;
}

}  // namespace

// Produces the pieces of `impl<..> Trait for Name<..> where ..`. For `<'a, T: Clone = u8, const N:
// usize>` impl_generics is `<'a, T: Clone, const N: usize>` and type_generics is `<'a, T, N>`.
// Both run through the same ordered list, so arguments and declarations match up by position.
Generics::Split Generics::split_for_impl() const {
    Split split;
    // Generics built without source brackets have no spans, so `<` falls back to the call site and
    // `>` to the span chosen for `<`.
    const Span lt_span = lt.value_or(Span::call_site());
    const Span gt_span = gt.value_or(lt_span);
    // Without parameters both streams stay empty, so the generated code has no `<>` at all.
    if (!params.empty()) {
        const auto ordered = ordered_params(*this);
        split.impl_generics.push(Punct{'<', Spacing::Alone, lt_span});
        split.type_generics.push(Punct{'<', Spacing::Alone, lt_span});
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            if (i > 0) {
                split.impl_generics.push(Punct{',', Spacing::Alone, lt_span});
                split.type_generics.push(Punct{',', Spacing::Alone, lt_span});
            }
            const GenericParam& p = *ordered[i];
            param_to_tokens(p, split.impl_generics, false);
            // Used as an argument, a parameter is just its name: attributes, bounds and the
            // `const` keyword with its type belong to the declaration only.
            if (const LifetimeParam* l = p.lifetime())
                to_tokens(l->lifetime, split.type_generics);
            else if (const TypeParam* t = p.type())
                split.type_generics.push(t->ident);
            else if (const ConstParam* c = p.konst())
                split.type_generics.push(c->ident);
        }
        split.impl_generics.push(Punct{'>', Spacing::Alone, gt_span});
        split.type_generics.push(Punct{'>', Spacing::Alone, gt_span});
    }
    if (where_clause) to_tokens(*where_clause, split.where_clause);
    return split;
}

void to_tokens(const GenericParam& node, TokenStream& out) {
    param_to_tokens(node, out, true);
}

void to_tokens(const Generics& node, TokenStream& out) {
    // An empty list prints nothing, even when the source had `<>`. The where clause is not printed
    // here either, because it does not follow the parameters directly in every item; the printing
    // of a Signature places it after the return type.
    if (node.params.empty()) return;
    const Span lt_span = node.lt.value_or(Span::call_site());
    out.push(Punct{'<', Spacing::Alone, lt_span});
    const auto ordered = ordered_params(node);
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (i > 0) out.push(Punct{',', Spacing::Alone, lt_span});
        param_to_tokens(*ordered[i], out, true);
    }
    out.push(Punct{'>', Spacing::Alone, node.gt.value_or(lt_span)});
}

void to_tokens(const WherePredicate& node, TokenStream& out) {
    // A predicate added by hand needs its `tokens` filled, as the kind and the bounded type are
    // not consulted.
    to_tokens(node.tokens, out);
}

void to_tokens(const WhereClause& node, TokenStream& out) {
    // A `where` without predicates is dropped. Otherwise commas are set only between predicates,
    // so a trailing comma from the source is not repeated.
    if (node.predicates.empty()) return;
    out.push(Ident{"where", false, node.where_token});
    for (std::size_t i = 0; i < node.predicates.size(); ++i) {
        if (i > 0) out.push(Punct{',', Spacing::Alone, node.where_token});
        to_tokens(node.predicates[i], out);
    }
}

// ------------------------------------------------------------ derive input

ParseResult<Field> Parse<Field>::parse(ParseStream& input) {
    // Taken before the attributes, so that `tokens` covers the complete field including them. This
    // parser is for named fields; parse_unnamed_field handles tuple fields.
    const ParseStream start = input.fork();
    Field field;
    VORN_TRY(auto attrs, parse_outer_attributes(input));
    field.attrs = std::move(attrs);
    VORN_TRY(Visibility vis, input.parse<Visibility>());
    field.vis = std::move(vis);
    VORN_TRY(Ident ident, input.parse_ident());
    field.ident = std::move(ident);
    VORN_CHECK(input.expect_punct(":"));
    VORN_TRY(Type ty, input.parse<Type>());
    field.ty = std::move(ty);
    field.tokens = start.tokens_until(input);
    return field;
}

ParseResult<Variant> Parse<Variant>::parse(ParseStream& input) {
    const ParseStream start = input.fork();
    Variant variant;
    VORN_TRY(auto attrs, parse_outer_attributes(input));
    variant.attrs = std::move(attrs);
    // A visibility before a variant is accepted and not stored, though it remains part of
    // `tokens`.
    VORN_CHECK(input.parse<Visibility>());
    VORN_TRY(Ident ident, input.parse_ident());
    variant.ident = std::move(ident);
    // A variant followed by neither braces nor parentheses keeps its default fields.
    if (input.peek_group(Delimiter::Brace)) {
        VORN_TRY(Fields fields, parse_named_fields(input));
        variant.fields = std::move(fields);
    } else if (input.peek_group(Delimiter::Parenthesis)) {
        VORN_TRY(Fields fields, parse_unnamed_fields(input));
        variant.fields = std::move(fields);
    }
    // Comes after the fields because a discriminant may follow any of the three forms, as in `A =
    // 5` or `B(u8) = 6`.
    if (input.peek_punct("=")) {
        VORN_CHECK(input.expect_punct("="));
        VORN_TRY(Expr discriminant, input.parse<Expr>());
        variant.discriminant = std::move(discriminant);
    }
    variant.tokens = start.tokens_until(input);
    return variant;
}

// Reads a struct, enum or union with everything in front of it. The three branches share the order
// name, generics, where clause, body, except that a tuple struct has its where clause after the
// fields.
ParseResult<DeriveInput> Parse<DeriveInput>::parse(ParseStream& input) {
    const ParseStream start = input.fork();
    DeriveInput item;
    VORN_TRY(auto attrs, parse_outer_attributes(input));
    item.attrs = std::move(attrs);
    VORN_TRY(Visibility vis, input.parse<Visibility>());
    item.vis = std::move(vis);
    // `union` is an ordinary identifier outside this position, so it counts as the keyword only
    // when another identifier, the type's name, follows it. The lookahead runs on a fork and
    // leaves `input` in place.
    const bool is_union = input.peek_keyword("union") && [&] {
        ParseStream ahead = input.fork();
        (void)ahead.parse_any_ident();
        return ahead.peek_ident();
    }();
    if (input.peek_keyword("struct")) {
        VORN_CHECK(input.expect_keyword("struct"));
        VORN_TRY(Ident ident, input.parse_ident());
        item.ident = std::move(ident);
        VORN_TRY(Generics generics, input.parse<Generics>());
        item.generics = std::move(generics);
        // This is the place of the clause for unit structs and structs with braces. `struct
        // S<T>(T) where T: Copy;` has none here and is handled in the parentheses branch.
        VORN_TRY(auto where, parse_optional_where(input));
        DataStruct data;
        if (input.peek_group(Delimiter::Brace)) {
            VORN_TRY(Fields fields, parse_named_fields(input));
            // The `!where` condition rejects parentheses after a where clause, which Rust does not
            // allow: `struct S<T> where T: Copy (T);` ends in the error below.
            data.fields = std::move(fields);
        } else if (!where && input.peek_group(Delimiter::Parenthesis)) {
            VORN_TRY(Fields fields, parse_unnamed_fields(input));
            data.fields = std::move(fields);
            VORN_TRY(auto tuple_where, parse_optional_where(input));
            where = std::move(tuple_where);
            // Tuple and unit structs end in a semicolon, which becomes part of the item's tokens;
            // structs with braces have none.
            VORN_CHECK(input.expect_punct(";"));
        } else if (input.peek_punct(";")) {
            VORN_CHECK(input.expect_punct(";"));
        } else {
            // The message lists what was still possible: once a where clause has been read,
            // neither another one nor parentheses can follow.
            return fail(input.error(where ? "expected one of: curly braces, `;`"
                                          : "expected one of: `where`, parentheses, curly braces, `;`"));
        }
        // Attached only now because the tuple branch may have filled `where` after the fields.
        item.generics.where_clause = std::move(where);
        item.data.value = std::move(data);
    } else if (input.peek_keyword("enum")) {
        VORN_CHECK(input.expect_keyword("enum"));
        VORN_TRY(Ident ident, input.parse_ident());
        item.ident = std::move(ident);
        VORN_TRY(Generics generics, input.parse<Generics>());
        item.generics = std::move(generics);
        VORN_TRY(auto where, parse_optional_where(input));
        item.generics.where_clause = std::move(where);
        DataEnum data;
        VORN_TRY(auto group, input.parse_group(Delimiter::Brace));
        data.brace = *group.group;
        VORN_TRY(auto variants, parse_terminated<Variant>(group.content));
        data.variants = std::move(variants);
        item.data.value = std::move(data);
    } else if (is_union) {
        VORN_CHECK(input.parse_any_ident());
        VORN_TRY(Ident ident, input.parse_ident());
        item.ident = std::move(ident);
        VORN_TRY(Generics generics, input.parse<Generics>());
        item.generics = std::move(generics);
        VORN_TRY(auto where, parse_optional_where(input));
        item.generics.where_clause = std::move(where);
        DataUnion data;
        // A union has named fields only, so a body without braces fails in parse_named_fields.
        VORN_TRY(Fields fields, parse_named_fields(input));
        data.fields = std::move(fields);
        item.data.value = std::move(data);
    } else {
        return fail(input.error("expected one of: `struct`, `enum`, `union`"));
    }
    item.tokens = start.tokens_until(input);
    return item;
}

void to_tokens(const Field& node, TokenStream& out) {
    // A parsed field is repeated from its tokens, so edits to its type or attributes show only
    // after `tokens` has been emptied. With no tokens the field is built from its parts, and one
    // without a name prints as a tuple field.
    if (!node.tokens.empty()) {
        to_tokens(node.tokens, out);
        return;
    }
    to_tokens(node.attrs, out);
    to_tokens(node.vis, out);
    if (node.ident) {
        out.push(*node.ident);
        push_punct(out, ":", node.ident->span);
    }
    to_tokens(node.ty, out);
}

void to_tokens(const Variant& node, TokenStream& out) {
    // There is no fallback to the structured parts: a variant or derive input prints exactly the
    // tokens it holds, whatever has been changed in its other members.
    to_tokens(node.tokens, out);
}
void to_tokens(const DeriveInput& node, TokenStream& out) {
    to_tokens(node.tokens, out);
}

// ------------------------------------------------------------ fn item

ParseResult<FnArg> Parse<FnArg>::parse(ParseStream& input) {
    const ParseStream start = input.fork();
    // Attributes have to be consumed first, since peek_receiver expects `&`, `mut` or `self` right
    // at the current position.
    VORN_TRY(auto attrs, parse_outer_attributes(input));
    FnArg arg;
    if (peek_receiver(input)) {
        VORN_TRY(Receiver receiver, parse_receiver(input));
        receiver.attrs = std::move(attrs);
        arg.value = std::move(receiver);
    } else {
        PatType typed;
        typed.attrs = std::move(attrs);
        const ParseStream pat_start = input.fork();
        // Everything up to the first single colon is the pattern, kept as raw tokens. `::` is
        // consumed as a unit so that a path such as `Foo::Bar(x): Foo` is not cut in its middle,
        // and the colons in `Foo { a: b }: Foo` are out of sight because a group is one token
        // tree.
        while (!(input.peek_punct(":") && !input.peek_punct("::"))) {
            // A comma or the end before any colon means the parameter has no type, as in `fn
            // f(x)`.
            if (input.is_empty() || input.peek_punct(",")) return fail(input.error("expected `:`"));
            if (input.peek_punct("::")) {
                VORN_CHECK(input.expect_punct("::"));
            } else {
                VORN_CHECK(input.parse_token_tree());
            }
        }
        typed.pat = pat_start.tokens_until(input);
        VORN_TRY(Span colon, input.expect_punct(":"));
        typed.colon = colon;
        VORN_TRY(Type ty, input.parse<Type>());
        typed.ty = std::move(ty);
        arg.value = std::move(typed);
    }
    arg.tokens = start.tokens_until(input);
    return arg;
}

// Reads the qualifiers in the order the Rust grammar fixes: const, async, unsafe, extern. Each is
// optional and recorded by its span; one out of order, as in `unsafe const fn`, is left over and
// fails at the `fn` check.
ParseResult<ItemFn> Parse<ItemFn>::parse(ParseStream& input) {
    ItemFn item;
    VORN_TRY(auto attrs, parse_outer_attributes(input));
    item.attrs = std::move(attrs);
    VORN_TRY(Visibility vis, input.parse<Visibility>());
    item.vis = std::move(vis);
    Signature& sig = item.sig;
    if (input.peek_keyword("const")) {
        VORN_TRY(Ident kw, input.expect_keyword("const"));
        sig.constness = kw.span;
    }
    if (input.peek_keyword("async")) {
        VORN_TRY(Ident kw, input.expect_keyword("async"));
        sig.asyncness = kw.span;
    }
    if (input.peek_keyword("unsafe")) {
        VORN_TRY(Ident kw, input.expect_keyword("unsafe"));
        sig.unsafety = kw.span;
    }
    if (input.peek_keyword("extern")) {
        // The mark is set before `extern`, so `abi` holds the keyword together with an optional
        // string such as "C". Printing relies on this and adds no `extern` of its own.
        const ParseStream abi_start = input.fork();
        VORN_CHECK(input.expect_keyword("extern"));
        if (input.peek_literal_token()) VORN_CHECK(input.parse_lit_str());
        sig.abi = abi_start.tokens_until(input);
    }
    VORN_TRY(Ident fn_token, input.expect_keyword("fn"));
    sig.fn_token = fn_token.span;
    VORN_TRY(Ident ident, input.parse_ident());
    sig.ident = std::move(ident);
    VORN_TRY(Generics generics, input.parse<Generics>());
    sig.generics = std::move(generics);
    VORN_TRY(auto group, input.parse_group(Delimiter::Parenthesis));
    sig.paren = *group.group;
    ParseStream& args = group.content;
    while (!args.is_empty()) {
        // A C-variadic parameter is either a bare `...` or a name with a colon, as in `args: ...`.
        // It needs its own test because `...` is not a type, so FnArg could not parse it. The
        // lambda looks ahead on a fork, leaving an ordinary parameter untouched.
        if (args.peek_punct("...") || (args.peek_any_ident() && [&] {
                ParseStream ahead = args.fork();
                (void)ahead.parse_any_ident();
                if (!ahead.expect_punct(":").has_value()) return false;
                return ahead.peek_punct("...");
            }())) {
            const ParseStream variadic_start = args.fork();
            while (!args.is_empty() && !args.peek_punct(",")) VORN_CHECK(args.parse_token_tree());
            sig.variadic = variadic_start.tokens_until(args);
        } else {
            VORN_TRY(FnArg arg, args.parse<FnArg>());
            sig.inputs.values.push_back(std::move(arg));
        }
        if (args.is_empty()) break;
        const Span comma = args.span();
        VORN_CHECK(args.expect_punct(","));
        // The comma after a variadic parameter is not recorded, as that parameter is not in
        // `inputs`. For `(a: i32, b: ...)` the list holds one value and one trailing comma.
        if (!sig.variadic) sig.inputs.puncts.push_back(Punct{',', Spacing::Alone, comma});
    }
    if (input.peek_punct("->")) {
        VORN_TRY(Span arrow, input.expect_punct("->"));
        sig.output.arrow = arrow;
        VORN_TRY(Type ty, input.parse<Type>());
        sig.output.ty = std::move(ty);
    }
    // In a function the clause comes after the return type. It is still stored in `sig.generics`,
    // where split_for_impl and make_where_clause look for it.
    VORN_TRY(auto where, parse_optional_where(input));
    sig.generics.where_clause = std::move(where);
    // A body is required, so a declaration ending in `;` is an error.
    VORN_TRY(auto body, input.parse_group(Delimiter::Brace));
    item.block = *body.group;
    return item;
}

void to_tokens(const FnArg& node, TokenStream& out) {
    to_tokens(node.tokens, out);
}

void to_tokens(const ReturnType& node, TokenStream& out) {
    // No type means no arrow either, which leaves the return type implicit.
    if (!node.ty) return;
    // An arrow that was not in the source takes the span of the type's first token, or the call
    // site if the type has no tokens, so that messages point near the type.
    push_punct(
        out, "->",
        node.arrow.value_or(node.ty->tokens.empty() ? Span::call_site() : node.ty->tokens.trees[0].span()));
    to_tokens(*node.ty, out);
}

void to_tokens(const Signature& node, TokenStream& out) {
    if (node.constness) out.push(Ident{"const", false, *node.constness});
    if (node.asyncness) out.push(Ident{"async", false, *node.asyncness});
    if (node.unsafety) out.push(Ident{"unsafe", false, *node.unsafety});
    if (node.abi) to_tokens(*node.abi, out);
    out.push(Ident{"fn", false, node.fn_token});
    out.push(node.ident);
    to_tokens(node.generics, out);
    Group paren = node.paren;
    // The argument list is rebuilt from `inputs`, so parameters added or removed after parsing do
    // appear. The copied group only supplies the delimiter and its spans.
    paren.stream = {};
    to_tokens(node.inputs, paren.stream);
    if (node.variadic) {
        // A separator is added only when there are parameters and the last has no comma after it.
        // A parsed `(a: i32, b: ...)` already brings its comma along, and adding another would
        // give `,,`.
        if (!node.inputs.empty() && !node.inputs.trailing_punct())
            paren.stream.push(Punct{',', Spacing::Alone, node.paren.open});
        to_tokens(*node.variadic, paren.stream);
    }
    out.push(std::move(paren));
    to_tokens(node.output, out);
    // Printed here because the printing of Generics leaves the clause out, and it has to follow
    // the return type.
    if (node.generics.where_clause) to_tokens(*node.generics.where_clause, out);
}

// Put together from the parts and not from one recorded token run, so changes to the attributes or
// the signature take effect. The body is emitted as the stored group, unparsed.
void to_tokens(const ItemFn& node, TokenStream& out) {
    to_tokens(node.attrs, out);
    to_tokens(node.vis, out);
    to_tokens(node.sig, out);
    out.push(node.block);
}

}  // namespace vorn::macros::syntax
