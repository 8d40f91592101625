#pragma once
// The byte format that carries token streams between the Rust proc-macro crate
// and this library. All integers are little-endian; a string is a u32 byte
// length followed by that many UTF-8 bytes.
//
// Input (Rust -> C++), one buffer per invocation:
//   u8 version (= kFormatVersion), u8 stream count, each stream, then u32
//   feature bits: which optional features of the `vorn` crate are on (bit 0
//   time, 1 chrono, 2 bigdecimal, 3 rust_decimal, 4 uuid, 5 json).
//   stream := u32 tree count, then the trees
//   tree   := u8 tag, then by tag
//     0 group   : u8 delimiter (0 paren, 1 brace, 2 bracket, 3 none), stream
//     1 ident   : u8 raw (0/1), string name (without `r#`)
//     2 punct   : u8 character, u8 spacing (0 alone, 1 joint)
//     3 literal : string source text
// Input tokens carry no span ids: both sides number them in the same walk.
// Id 0 is the call site, id 1 the mixed site; then, in depth-first order over
// all streams, an ident, punct or literal takes the next id, and a group takes
// three consecutive ids (whole, open, close) before its contents.
//
// Output (C++ -> Rust):
//   u8 version, u8 outcome, then by outcome
//     0 tokens : u32 item count, then the items
//     1 stop   : string message (the Rust side panics with it)
//     2 watched: u32 directory count, the directories (strings), then as 0:
//                tokens whose answer also depends on the file lists of these
//                directories; the Rust side asks the compiler to watch them
//                where the compiler offers that
//   item := 12-byte header: u8 tag, u8 a, u8 b, u8 0, u32 span, u32 n; then
//     0 group   : a delimiter, span, n items of its stream follow
//     1 ident   : a raw, span, n bytes of the name follow
//     2 punct   : a character, b spacing, span, n = 0
//     3 literal : a kind (0 source text, 1 string value), span, n bytes of text
//     4 text    : span 0, n bytes of source text follow
// A text item stands for a run of trees that are all at the call site: the
// Rust side lexes it with one `TokenStream::from_str`, which gives exactly the
// trees that were written. Only tokens that need a span of their own (user
// tokens, tokens placed at a user span, names at the mixed site) and tokens
// that have no faithful source form (invisible groups, string values beyond
// ASCII) travel as trees.
// Compile errors travel as ordinary tokens (`compile_error!` invocations).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::bridge {

inline constexpr std::uint8_t kFormatVersion = 4;
// Deeper nesting is refused rather than recursed into.
inline constexpr std::size_t kMaxDepth = 1024;

struct DecodeError {
    std::string message;
};

// The token streams of one invocation, with spans numbered as above.
struct Input {
    std::vector<syntax::TokenStream> streams;
    std::uint32_t span_count = 2;  // ids in use: call site, mixed site, the tokens
    std::uint32_t features = 0;
};

struct Stop {
    std::string message;
};
// Tokens and the directories they depend on (see `watch_directory` in
// `common.hpp`).
struct Watched {
    syntax::TokenStream tokens;
    std::vector<std::string> dirs;
};
using Output = std::variant<syntax::TokenStream, Stop, Watched>;

Result<Input, DecodeError> decode_input(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_input(const std::vector<syntax::TokenStream>& streams,
                                       std::uint32_t features = 0);

std::vector<std::uint8_t> encode_output(const Output& output);
// The text that encode_output writes for `tokens` standing at the call site
// outside any group, or none when some tree of it does not travel as text.
// Quote templates render their fixed runs of tokens with it (TextRun).
std::optional<std::string> text_of(const syntax::TokenStream& tokens);
Result<Output, DecodeError> decode_output(std::span<const std::uint8_t> bytes);

}  // namespace vorn::macros::bridge
