#pragma once
// Quasi-quoting: building Rust tokens from a template that reads like the
// code it produces.
//
//   TokenStream impl = quote(span, R"(
//       #[automatically_derived]
//       impl #impl_generics ::vorn::FromRow<#lt, R> for #name #ty_generics #where_clause {
//           fn from_row(__row: &#lt R) -> ::vorn::Result<Self> {
//               #(#statements)*
//               ::std::result::Result::Ok(#name { #(#fields),* })
//           }
//       }
//   )", {{"impl_generics", split.impl_generics}, {"lt", lifetime}, {"name", input.ident},
//        {"ty_generics", split.type_generics}, {"where_clause", split.where_clause},
//        {"statements", statements}, {"fields", field_names}});
//
// The template is lexed once per distinct text and cached. Tokens written in
// the template get `span`; interpolated values keep their own spans.
// - `#name` inserts the value bound to `name`: anything with a `to_tokens`
//   overload (TokenStream, TokenTree, Group, Ident, Punct, Literal, Lifetime,
//   LitStr, Type, Expr, Path, Generics pieces, ...) or a std::optional of one
//   (nothing when empty).
// - `#( ... ) sep *` repeats its content once per element of the vectors
//   bound to the names used inside (all of the same length), with the
//   optional separator `sep` (one punctuation token, e.g. `,`) between
//   repetitions; non-vector names inside are inserted every time.
// - a `#` not followed by a bound name or `(` is an ordinary `#`
//   (`#[attr]`, `#![attr]`).
// A template naming an unbound name, or mixing vector lengths, is a bug in
// the macro; the output then holds a `::std::compile_error!` that says so.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/ident.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::syntax {

// Token-level to_tokens (the AST and literal overloads live with their types).
void to_tokens(const TokenStream& tokens, TokenStream& out);
void to_tokens(const TokenTree& tree, TokenStream& out);
void to_tokens(const Group& group, TokenStream& out);
void to_tokens(const Ident& ident, TokenStream& out);
void to_tokens(const Punct& punct, TokenStream& out);
void to_tokens(const Literal& literal, TokenStream& out);
template <class T>
void to_tokens(const std::optional<T>& value, TokenStream& out) {
    if (value) to_tokens(*value, out);
}
template <class T>
void to_tokens(const Punctuated<T>& list, TokenStream& out) {
    for (std::size_t i = 0; i < list.values.size(); ++i) {
        to_tokens(list.values[i], out);
        if (i < list.puncts.size()) out.push(list.puncts[i]);
    }
}

template <class T>
concept ToTokens = requires(const T& value, TokenStream& out) {
    to_tokens(value, out);
};

template <class T>
TokenStream tokens_of(const T& value) {
    TokenStream out;
    to_tokens(value, out);
    return out;
}

// A value bound to a template name; refers to the caller's object, which
// lives until the quote call returns.
class QuoteValue {
public:
    template <ToTokens T>
    QuoteValue(const T& value)
        : object_(&value), emit_([](const void* object, std::size_t, TokenStream& out) {
              to_tokens(*static_cast<const T*>(object), out);
          }) {}
    template <ToTokens T>
    QuoteValue(const std::vector<T>& values)
        : object_(&values),
          emit_([](const void* object, std::size_t index, TokenStream& out) {
              to_tokens((*static_cast<const std::vector<T>*>(object))[index], out);
          }),
          count_(values.size()),
          repeated_(true) {}

    bool repeated() const { return repeated_; }
    std::size_t count() const { return count_; }
    // Emits the value (a repeated value: its element `index`).
    void emit(std::size_t index, TokenStream& out) const { emit_(object_, index, out); }

private:
    const void* object_;
    void (*emit_)(const void*, std::size_t, TokenStream&);
    std::size_t count_ = 1;
    bool repeated_ = false;
};

struct QuoteArg {
    std::string_view name;
    QuoteValue value;
};

TokenStream quote(Span span, std::string_view tmpl, std::initializer_list<QuoteArg> args = {});
// Appends to `out` instead.
void quote_into(TokenStream& out, Span span, std::string_view tmpl,
                std::initializer_list<QuoteArg> args = {});

// `quote` with a broken template (one that does not lex, names an unbound
// name, or repeats over lists of different lengths) as an error instead of
// `compile_error!` tokens; for the test that instantiates every template of
// the handlers.
Result<TokenStream, std::string> try_quote(Span span, std::string_view tmpl, std::span<const QuoteArg> args);

// While one lives on a thread, the template tokens that quote places at the
// call site come as text runs (TextRun in token.hpp): each run of tokens and
// groups between interpolations is one tree, whose text the bridge's encoder
// copies instead of printing every token again. The printer, the parser and
// `respan` read a run as its trees; other code that walks the trees of an
// output does not expect them, so only an expansion whose output goes straight
// to the encoder opens a scope (bridge/abi.cpp).
class TextRunScope {
public:
    TextRunScope();
    ~TextRunScope();
    TextRunScope(const TextRunScope&) = delete;
    TextRunScope& operator=(const TextRunScope&) = delete;
};

// The names a template interpolates: those outside any repetition, and those
// inside one (which must be bound to lists); the error when it does not lex.
struct TemplateNames {
    std::vector<std::string> single;
    std::vector<std::string> repeated;
};
Result<TemplateNames, std::string> template_names(std::string_view tmpl);

// Every token of `tokens` (inside groups too) given `span`.
TokenStream respan(TokenStream tokens, Span span);

// Shorthands for single tokens.
inline Punct make_punct(char ch, Span span, Spacing spacing = Spacing::Alone) {
    return Punct{ch, spacing, span};
}
Group make_group(Delimiter delimiter, TokenStream stream, Span span);

}  // namespace vorn::macros::syntax
