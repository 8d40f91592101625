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

namespace detail {
struct Buffer {};
}  // namespace detail

bool is_keyword(std::string_view) {
    return false;
}
bool is_xid_start(char32_t) {
    return false;
}
bool is_xid_continue(char32_t) {
    return false;
}
bool is_ident_shape(std::string_view) {
    return false;
}
bool can_be_raw(std::string_view) {
    return false;
}
Ident make_ident(std::string_view name, Span span) {
    return Ident{std::string(name), false, span};
}
Ident make_plain_ident(std::string_view name, Span span) {
    return Ident{std::string(name), false, span};
}
std::string to_string(const Ident& ident) {
    return ident.name;
}

Result<TokenStream, SyntaxError> lex(std::string_view, Span span) {
    return fail(todo(span));
}

ParseResult<TokenStream> LitStr::tokens() const {
    return fail(todo(span));
}
Literal LitStr::token() const {
    return Literal::string(value, span);
}
std::optional<unsigned __int128> LitInt::value() const {
    return std::nullopt;
}
std::optional<double> LitFloat::value() const {
    return std::nullopt;
}
Span Lit::span() const {
    return Span::call_site();
}
ParseResult<Lit> parse_lit(const Literal& literal) {
    return fail(todo(literal.span));
}
Literal make_string_literal(std::string value, Span span) {
    return Literal::string(std::move(value), span);
}
Literal make_int_literal(unsigned __int128, std::string_view, Span span) {
    return Literal::source("0", span);
}
Literal make_signed_int_literal(__int128, std::string_view, Span span) {
    return Literal::source("0", span);
}
Literal make_byte_string_literal(const std::vector<std::uint8_t>&, Span span) {
    return Literal::source("b\"\"", span);
}
Literal make_char_literal(char32_t, Span span) {
    return Literal::source("' '", span);
}
std::string escape_debug_string(std::string_view value) {
    return std::string(value);
}
void to_tokens(const LitStr&, TokenStream&) {}
void to_tokens(const LitByteStr&, TokenStream&) {}
void to_tokens(const LitCStr&, TokenStream&) {}
void to_tokens(const LitByte&, TokenStream&) {}
void to_tokens(const LitChar&, TokenStream&) {}
void to_tokens(const LitInt&, TokenStream&) {}
void to_tokens(const LitFloat&, TokenStream&) {}
void to_tokens(const LitBool&, TokenStream&) {}
void to_tokens(const Lit&, TokenStream&) {}

ParseStream::ParseStream(const TokenStream&, Span end) : end_(end), prev_(end) {}
bool ParseStream::is_empty() const {
    return true;
}
Span ParseStream::span() const {
    return end_;
}
Span ParseStream::prev_span() const {
    return prev_;
}
SyntaxError ParseStream::error(std::string_view message) const {
    return SyntaxError(std::string(message), end_);
}
bool ParseStream::peek_punct(std::string_view) const {
    return false;
}
bool ParseStream::peek_punct2(std::string_view) const {
    return false;
}
bool ParseStream::peek_ident() const {
    return false;
}
bool ParseStream::peek_any_ident() const {
    return false;
}
bool ParseStream::peek_keyword(std::string_view) const {
    return false;
}
bool ParseStream::peek_lifetime() const {
    return false;
}
bool ParseStream::peek_literal() const {
    return false;
}
bool ParseStream::peek_group(Delimiter) const {
    return false;
}
const TokenTree* ParseStream::peek_tree() const {
    return nullptr;
}
const Ident* ParseStream::peek_ident_token() const {
    return nullptr;
}
const Punct* ParseStream::peek_punct_token() const {
    return nullptr;
}
const Literal* ParseStream::peek_literal_token() const {
    return nullptr;
}
ParseResult<Ident> ParseStream::parse_ident() {
    return fail(todo(end_));
}
ParseResult<Ident> ParseStream::parse_any_ident() {
    return fail(todo(end_));
}
ParseResult<Ident> ParseStream::expect_keyword(std::string_view) {
    return fail(todo(end_));
}
ParseResult<Span> ParseStream::expect_punct(std::string_view) {
    return fail(todo(end_));
}
ParseResult<Literal> ParseStream::parse_literal_token() {
    return fail(todo(end_));
}
ParseResult<Lit> ParseStream::parse_lit() {
    return fail(todo(end_));
}
ParseResult<LitStr> ParseStream::parse_lit_str() {
    return fail(todo(end_));
}
ParseResult<LitInt> ParseStream::parse_lit_int() {
    return fail(todo(end_));
}
ParseResult<LitBool> ParseStream::parse_lit_bool() {
    return fail(todo(end_));
}
ParseResult<Lifetime> ParseStream::parse_lifetime() {
    return fail(todo(end_));
}
ParseResult<TokenTree> ParseStream::parse_token_tree() {
    return fail(todo(end_));
}
ParseResult<ParseStream::GroupContent> ParseStream::parse_group(Delimiter) {
    return fail(todo(end_));
}
std::optional<ParseStream::GroupContent> ParseStream::parse_invisible_group() {
    return std::nullopt;
}
TokenStream ParseStream::parse_rest() {
    return {};
}
ParseResult<void> ParseStream::expect_end() const {
    return {};
}
TokenStream ParseStream::tokens_until(const ParseStream&) const {
    return {};
}
SyntaxError error_spanned(const TokenStream&, std::string message) {
    return SyntaxError(std::move(message), Span::call_site());
}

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

std::string to_string(const TokenStream&) {
    return {};
}
std::string to_string(const TokenTree&) {
    return {};
}
std::string to_string(const Literal& literal) {
    return literal.text;
}
bool same_tokens(const TokenStream&, const TokenStream&) {
    return false;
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
