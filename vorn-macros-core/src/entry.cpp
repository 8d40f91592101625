/*
 * Receives macro calls as token streams or encoded bytes, runs the matching expander and turns its
 * result into a `bridge::Output`. `expand_encoded` validates a raw request and picks one of the
 * entry functions, which parse their input before expanding it. Errors in the user's code become
 * `compile_error!` calls in the output, so the compiler reports them at the given spans. `migrate`
 * and `test` also open a `WatchScope` before expanding and attach the directories it gathered.
 */
#include "vorn-macros-core/src/entry.hpp"

#include <fmt/format.h>

#include "vorn-macros-core/src/common.hpp"
#include "vorn-macros-core/src/derives/decode.hpp"
#include "vorn-macros-core/src/derives/encode.hpp"
#include "vorn-macros-core/src/derives/row.hpp"
#include "vorn-macros-core/src/derives/type.hpp"
#include "vorn-macros-core/src/migrate.hpp"
#include "vorn-macros-core/src/query/input.hpp"
#include "vorn-macros-core/src/query/mod.hpp"
#include "vorn-macros-core/src/syntax/ast.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/test_attr.hpp"

namespace vorn::macros::entry {
namespace {

using syntax::Delimiter;
using syntax::Group;
using syntax::Ident;
using syntax::Literal;
using syntax::Punct;
using syntax::Spacing;
using syntax::Span;
using syntax::TokenStream;

// `::<root>::compile_error!` with every token at `span`.
void push_compile_error_path(TokenStream& out, std::string_view root, Span span) {
    // `Joint` followed by `Alone` makes the two colons read as one `::`; the path separator
    // further down is built the same way.
    out.push(Punct{':', Spacing::Joint, span});
    out.push(Punct{':', Spacing::Alone, span});
    out.push(Ident{std::string(root), false, span});
    out.push(Punct{':', Spacing::Joint, span});
    out.push(Punct{':', Spacing::Alone, span});
    out.push(Ident{"compile_error", false, span});
    out.push(Punct{'!', Spacing::Alone, span});
}

// The group and both its delimiters get the same span, so an error shown at this call points at
// one place.
Group group_of(Delimiter delimiter, Literal literal, Span span) {
    Group g;
    g.delimiter = delimiter;
    g.stream.push(std::move(literal));
    g.span = g.open = g.close = span;
    return g;
}

// A derive handler's outcome: tokens, or its syntax error rendered.
bridge::Output derive_output(Result<TokenStream, syntax::SyntaxError> result) {
    if (!result) return syntax_error_tokens(result.error());
    return std::move(result).value();
}

// Unlike a derive's error, a `MacroError` may also be a stop request, so it goes through `report`.
bridge::Output handler_output(Result<TokenStream, MacroError> result) {
    if (!result) return report(std::move(result).error());
    return std::move(result).value();
}

// `output` with the directories `scope` collected, when it is tokens.
bridge::Output with_watched(WatchScope& scope, bridge::Output output) {
    // Runs after the expansion, because the caller's `output` argument is evaluated before this
    // function starts. Errors rendered as tokens carry the directories too; a `Stop` is passed on
    // without them.
    std::vector<std::string> dirs = scope.take();
    auto* tokens = std::get_if<TokenStream>(&output);
    if (tokens == nullptr || dirs.empty()) return output;
    return bridge::Watched{std::move(*tokens), std::move(dirs)};
}

// The whole input must parse as one item. The handler is not called when parsing fails, so parse
// errors and expansion errors never mix.
template <class Handler>
bridge::Output derive(const TokenStream& input, Handler handler) {
    auto parsed = syntax::parse_all<syntax::DeriveInput>(input);
    if (!parsed) return syntax_error_tokens(parsed.error());
    return derive_output(handler(*parsed));
}

}  // namespace

// Emits one `compile_error!` call per message, so an error combining two messages is reported as
// two. The path takes the message's start span and the braces its end span, which lets the
// compiler underline the whole range between them. Braces also let the call stand as an item
// without a semicolon.
TokenStream syntax_error_tokens(const syntax::SyntaxError& error) {
    TokenStream out;
    for (const auto& message : error.messages) {
        push_compile_error_path(out, "core", message.start);
        out.push(group_of(Delimiter::Brace, Literal::string(message.text, message.end), message.end));
    }
    return out;
}

// For errors that have text but no place in the source, so each token gets the span of the macro
// call.
TokenStream display_error_tokens(std::string text) {
    TokenStream out;
    push_compile_error_path(out, "std", Span::call_site());
    out.push(group_of(Delimiter::Parenthesis, Literal::string(std::move(text), Span::call_site()),
                      Span::call_site()));
    return out;
}

// The order matters: the last line reads the display text without a test, relying on the syntax
// and stop kinds having been dealt with.
bridge::Output report(MacroError error) {
    if (auto* syntax = error.syntax()) return syntax_error_tokens(*syntax);
    if (auto* stop = error.as_stop()) return bridge::Stop{stop->message};
    return display_error_tokens(error.as_display()->text);
}

bridge::Output expand_query(const TokenStream& input, std::uint32_t features) {
    auto parsed = syntax::parse_all<query::QueryMacroInput>(input);
    if (!parsed) return syntax_error_tokens(parsed.error());
    // The feature bits come with the request and not from the tokens, so they are filled in after
    // parsing and before the expansion.
    parsed->features = mysql::TypeFeatures{features};
    return handler_output(query::expand_input(std::move(parsed).value()));
}

bridge::Output derive_encode(const TokenStream& input) {
    return derive(input, derives::expand_derive_encode);
}
bridge::Output derive_decode(const TokenStream& input) {
    return derive(input, derives::expand_derive_decode);
}
// Calls the combined expander, so this one derive yields encoding, decoding and type mapping
// together.
bridge::Output derive_type(const TokenStream& input) {
    return derive(input, derives::expand_derive_type_encode_decode);
}
bridge::Output derive_from_row(const TokenStream& input) {
    return derive(input, derives::expand_derive_from_row);
}

// The argument must be a single string literal; the scope is opened before the expander runs so
// that it can collect the directories.
bridge::Output migrate(const TokenStream& input) {
    auto dir = syntax::parse_all<syntax::LitStr>(input);
    if (!dir) return syntax_error_tokens(dir.error());
    WatchScope scope;
    return with_watched(scope, handler_output(migrate::expand_migrator_from_lit_dir(*dir)));
}

// The item is parsed first, so an attribute on something other than a function fails before `args`
// is looked at. The arguments are passed on as raw tokens.
bridge::Output test(const TokenStream& args, const TokenStream& item) {
    auto function = syntax::parse_all<syntax::ItemFn>(item);
    if (!function) return syntax_error_tokens(function.error());
    WatchScope scope;
    auto expanded = test_attr::expand(args, *function);
    // Display errors leave here without watched directories. Syntax errors and stops take the
    // common path at the end; the former are written with braces and need no semicolon.
    if (!expanded && expanded.error().as_display()) {
        // The attribute's output stands in item position, where a macro call
        // in parentheses needs a `;`; without it the compiler adds an error
        // of its own about the missing semicolon.
        auto out = display_error_tokens(expanded.error().as_display()->text);
        out.push(syntax::Punct{';', syntax::Spacing::Alone, Span::call_site()});
        return out;
    }
    return with_watched(scope, handler_output(std::move(expanded)));
}

// Checks the request step by step before running an expander: the buffer must decode, the feature
// bits must be known, and the kind must fit the number of streams. A failure at any step is
// returned as an error in the output.
bridge::Output expand_encoded(std::uint32_t kind, std::span<const std::uint8_t> bytes) {
    auto input = bridge::decode_input(bytes);
    if (!input) {
        return display_error_tokens(
            fmt::format("internal error in vorn-macros: malformed input buffer: {}", input.error().message));
    }
    // Bits outside the known mask are refused for each macro kind, although the query expansion
    // alone uses them.
    if ((input->features & ~mysql::TypeFeatures::ALL) != 0)
        return display_error_tokens(
            fmt::format("internal error in vorn-macros: unknown feature bits {:#x}", input->features));
    const auto& streams = input->streams;
    // An attribute macro has two inputs, its arguments and the item it stands on; the other kinds
    // have one.
    const std::size_t expected = kind == static_cast<std::uint32_t>(MacroKind::Test) ? 2 : 1;
    // The range test relies on `Test` being the highest kind. Together with the count it makes the
    // cast and the `streams[1]` access below valid: a `Test` request with one stream ends here.
    if (kind > static_cast<std::uint32_t>(MacroKind::Test) || streams.size() != expected) {
        return display_error_tokens(fmt::format(
            "internal error in vorn-macros: macro kind {} with {} input streams", kind, streams.size()));
    }
    switch (static_cast<MacroKind>(kind)) {
        case MacroKind::ExpandQuery:
            return expand_query(streams[0], input->features);
        case MacroKind::DeriveEncode:
            return derive_encode(streams[0]);
        case MacroKind::DeriveDecode:
            return derive_decode(streams[0]);
        case MacroKind::DeriveType:
            return derive_type(streams[0]);
        case MacroKind::DeriveFromRow:
            return derive_from_row(streams[0]);
        case MacroKind::Migrate:
            return migrate(streams[0]);
        case MacroKind::Test:
            return test(streams[0], streams[1]);
    }
    // Reached if a kind passes the range test but has no case above.
    return display_error_tokens("internal error in vorn-macros: unknown macro kind");
}

}  // namespace vorn::macros::entry
