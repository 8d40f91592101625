#pragma once
// The C++ side of the seven macro entry points. Each parses its input tokens
// with the syntax toolkit, calls its handler and turns every failure into
// tokens that make the compiler report an error:
// - a syntax error becomes `::core::compile_error! { "message" }` per message,
//   the path and `!` at the message's start span, the braces and the string
//   at its end span;
// - any other error becomes `::std::compile_error!("display text")`, all at the
//   call site, and whatever the handler produced is dropped;
// - a stop ends the expansion: the Rust side panics with its message.

#include <cstdint>
#include <span>
#include <string>

#include "vorn-macros-core/src/bridge/codec.hpp"
#include "vorn-macros-core/src/error.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::entry {

// The numbering shared with the Rust side of the bridge.
enum class MacroKind : std::uint32_t {
    ExpandQuery = 0,
    DeriveEncode = 1,
    DeriveDecode = 2,
    DeriveType = 3,
    DeriveFromRow = 4,
    Migrate = 5,
    Test = 6,
};

// `features` are the bridge's feature bits (see `bridge/codec.hpp`).
bridge::Output expand_query(const syntax::TokenStream& input, std::uint32_t features = 0);
bridge::Output derive_encode(const syntax::TokenStream& input);
bridge::Output derive_decode(const syntax::TokenStream& input);
bridge::Output derive_type(const syntax::TokenStream& input);
bridge::Output derive_from_row(const syntax::TokenStream& input);
bridge::Output migrate(const syntax::TokenStream& input);
bridge::Output test(const syntax::TokenStream& args, const syntax::TokenStream& item);

// Decodes an input buffer and runs the entry point of `kind` on it. A buffer
// that cannot be decoded, or a kind out of range, gives an internal compile
// error rather than a failure.
bridge::Output expand_encoded(std::uint32_t kind, std::span<const std::uint8_t> input);

// The error renderings described above.
syntax::TokenStream syntax_error_tokens(const syntax::SyntaxError& error);
syntax::TokenStream display_error_tokens(std::string text);
bridge::Output report(MacroError error);

}  // namespace vorn::macros::entry
