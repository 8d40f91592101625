// Placeholder definitions until the toolkit is implemented.
#include "syntax/ast.hpp"
#include "syntax/ident.hpp"
#include "syntax/lexer.hpp"
#include "syntax/literal.hpp"
#include "syntax/meta.hpp"
#include "syntax/parse.hpp"
#include "syntax/print.hpp"
#include "syntax/quote.hpp"

namespace vorn::macros::syntax {

namespace {
SyntaxError todo(Span span = Span::call_site()) {
    return SyntaxError("the syntax toolkit is not available yet", span);
}
}  // namespace

bool Path::is_ident(std::string_view) const {
    return false;
}
const Ident* Path::get_ident() const {
    return nullptr;
}
const Type& Type::peel(bool) const {
    return *this;
}
const ExprCast* Expr::as_cast() const {
    return nullptr;
}
const Lit* Expr::as_lit() const {
    return nullptr;
}
const Path& Meta::path() const {
    return std::visit(
        [](const auto& m) -> const Path& {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, Path>)
                return m;
            else
                return m.path;
        },
        value);
}
TokenStream Attribute::tokens() const {
    return {};
}
std::vector<const LifetimeParam*> Generics::lifetimes() const {
    return {};
}
std::vector<const TypeParam*> Generics::type_params() const {
    return {};
}
std::vector<const ConstParam*> Generics::const_params() const {
    return {};
}
WhereClause& Generics::make_where_clause() {
    if (!where_clause) where_clause.emplace();
    return *where_clause;
}
Generics::Split Generics::split_for_impl() const {
    return {};
}

ParseResult<std::vector<Attribute>> parse_outer_attributes(ParseStream& input) {
    return fail(todo(input.span()));
}
ParseResult<std::vector<Attribute>> parse_inner_attributes(ParseStream& input) {
    return fail(todo(input.span()));
}
ParseResult<Path> parse_type_path(ParseStream& input) {
    return fail(todo(input.span()));
}
ParseResult<Path> parse_expr_path(ParseStream& input) {
    return fail(todo(input.span()));
}
ParseResult<Path> parse_mod_path(ParseStream& input) {
    return fail(todo(input.span()));
}
ParseResult<Path> parse_meta_path(ParseStream& input) {
    return fail(todo(input.span()));
}
ParseResult<Type> parse_type_no_plus(ParseStream& input) {
    return fail(todo(input.span()));
}
ParseResult<Expr> parse_expr_no_struct(ParseStream& input) {
    return fail(todo(input.span()));
}
#define STUB_PARSE(T)                                    \
    ParseResult<T> Parse<T>::parse(ParseStream& input) { \
        return fail(todo(input.span()));                 \
    }
STUB_PARSE(Path)
STUB_PARSE(Type)
STUB_PARSE(TypeParamBound)
STUB_PARSE(Expr)
STUB_PARSE(Attribute)
STUB_PARSE(Meta)
STUB_PARSE(Visibility)
STUB_PARSE(GenericParam)
STUB_PARSE(Generics)
STUB_PARSE(WherePredicate)
STUB_PARSE(WhereClause)
STUB_PARSE(Field)
STUB_PARSE(Variant)
STUB_PARSE(DeriveInput)
STUB_PARSE(FnArg)
STUB_PARSE(ItemFn)

void to_tokens(const Lifetime&, TokenStream&) {}
void to_tokens(const Path&, TokenStream&) {}
void to_tokens(const GenericArgument&, TokenStream&) {}
void to_tokens(const TypeParamBound&, TokenStream&) {}
void to_tokens(const Type&, TokenStream&) {}
void to_tokens(const Expr&, TokenStream&) {}
void to_tokens(const Meta&, TokenStream&) {}
void to_tokens(const Attribute&, TokenStream&) {}
void to_tokens(const std::vector<Attribute>&, TokenStream&) {}
void to_tokens(const Visibility&, TokenStream&) {}
void to_tokens(const GenericParam&, TokenStream&) {}
void to_tokens(const WherePredicate&, TokenStream&) {}
void to_tokens(const WhereClause&, TokenStream&) {}
void to_tokens(const Field&, TokenStream&) {}
void to_tokens(const Variant&, TokenStream&) {}
void to_tokens(const DeriveInput&, TokenStream&) {}
void to_tokens(const FnArg&, TokenStream&) {}
void to_tokens(const ReturnType&, TokenStream&) {}
void to_tokens(const Signature&, TokenStream&) {}
void to_tokens(const ItemFn&, TokenStream&) {}

ParseResult<ParseStream*> NestedMeta::value() {
    return fail(todo(input.span()));
}
ParseResult<void> NestedMeta::parse_nested_meta(const NestedMetaVisitor&) {
    return fail(todo(input.span()));
}
SyntaxError NestedMeta::error(std::string_view message) const {
    return SyntaxError(std::string(message), Span::call_site());
}
ParseResult<void> parse_nested_meta(ParseStream& input, const NestedMetaVisitor&) {
    return fail(todo(input.span()));
}
ParseResult<void> parse_nested_meta(const Attribute&, const NestedMetaVisitor&) {
    return fail(todo());
}
ParseResult<void> parse_nested_meta(const MetaList&, const NestedMetaVisitor&) {
    return fail(todo());
}
ParseResult<const MetaList*> require_list(const Attribute&) {
    return fail(todo());
}

void to_tokens(const TokenStream& tokens, TokenStream& out) {
    for (auto& t : tokens.trees) out.push(t);
}
void to_tokens(const TokenTree& tree, TokenStream& out) {
    out.push(tree);
}
void to_tokens(const Group& group, TokenStream& out) {
    out.push(group);
}
void to_tokens(const Ident& ident, TokenStream& out) {
    out.push(ident);
}
void to_tokens(const Punct& punct, TokenStream& out) {
    out.push(punct);
}
void to_tokens(const Literal& literal, TokenStream& out) {
    out.push(literal);
}
TokenStream quote(Span, std::string_view, std::initializer_list<QuoteArg>) {
    return {};
}
void quote_into(TokenStream&, Span, std::string_view, std::initializer_list<QuoteArg>) {}
TokenStream respan(TokenStream tokens, Span) {
    return tokens;
}
Group make_group(Delimiter delimiter, TokenStream stream, Span span) {
    return Group{delimiter, std::move(stream), span, span, span};
}

}  // namespace vorn::macros::syntax
