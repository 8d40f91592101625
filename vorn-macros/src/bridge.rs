//! The token bridge to the C++ core.
//!
//! One call per macro invocation: the input token stream(s) are encoded into
//! one byte buffer, handed to `vorn_macros_expand`, and the tokens that come
//! back are rebuilt with the spans of the input.
//!
//! Input buffer: `u8` format version, `u8` stream count, each stream, then
//! `u32` feature bits: which optional features of `vorn` are on (see
//! [`feature_bits`]).
//! A stream is a `u32` tree count followed by the trees; a tree is a `u8` tag:
//! `0` group (`u8` delimiter: 0 parenthesis, 1 brace, 2 bracket, 3 none; then
//! its stream), `1` ident (`u8` raw flag, string name without `r#`), `2` punct
//! (`u8` character, `u8` spacing: 0 alone, 1 joint), `3` literal (string
//! source text). Integers are little-endian; a string is a `u32` byte length
//! and UTF-8 bytes.
//!
//! Spans: the table starts with the call site (id 0) and the mixed site
//! (id 1); walking the streams depth first, an ident, punct or literal takes
//! the next id and a group takes three (whole, open, close) before its
//! contents. The C++ side numbers the tokens the same way, so input tokens
//! carry no ids.
//!
//! Output buffer: `u8` format version, `u8` outcome. Outcome `0` is a `u32`
//! item count and the items; each item starts with a 12-byte header (`u8`
//! tag, `u8` a, `u8` b, `u8` 0, `u32` span id, `u32` n). Tag `0` is a group
//! (a: delimiter; its n items follow), `1` an ident (a: raw; n bytes of name
//! follow), `2` a punct (a: character, b: spacing), `3` a literal (a: 0
//! source text, 1 string value; n bytes of text follow), `4` text (n bytes of
//! source text follow): a run of tokens at the call site, which one
//! `TokenStream::from_str` turns back into exactly those tokens. Outcome `1`
//! is a string: the expansion stops outright and this side panics with it.
//! Outcome `2` is a `u32` directory count, the directories (strings), then
//! tokens as for `0`: the tokens also depend on the file lists of these
//! directories, which [`watch`] hands to the compiler where it can.
//! The buffer belongs to the C++ side and is returned to it with
//! `vorn_macros_free`.
//!
//! The framing is checked (version, tags, enum values, span ids within the
//! table, lengths within the buffer, UTF-8, no trailing bytes, depth); what
//! the framing makes safe is not checked again. Text that does not lex is
//! reported by the compiler itself.
//!
//! Nothing crosses the boundary as a panic or exception: a malformed output
//! buffer becomes a compile error at the call site, and input that nests
//! deeper than the core takes becomes a compile error at the first group past
//! the limit, without calling the core.

use proc_macro::{Delimiter, Group, Ident, Literal, Punct, Spacing, Span, TokenStream, TokenTree};
use std::panic::{self, AssertUnwindSafe};
use std::str::FromStr;

const FORMAT_VERSION: u8 = 4;
/// How deeply the core lets input groups nest; deeper input gets a compile
/// error at the first group past the limit instead of going to the core.
const MAX_INPUT_DEPTH: usize = 1024;
/// Deeper nesting in the output is refused rather than recursed into. The
/// core wraps input tokens in a few groups of its own, so the output may nest
/// somewhat deeper than the input.
const MAX_OUTPUT_DEPTH: usize = 2 * MAX_INPUT_DEPTH;

/// Which entry point of the core handles the invocation.
#[derive(Clone, Copy)]
#[repr(u32)]
pub enum Kind {
    ExpandQuery = 0,
    DeriveEncode = 1,
    DeriveDecode = 2,
    DeriveType = 3,
    DeriveFromRow = 4,
    Migrate = 5,
    Test = 6,
}

#[repr(C)]
struct VornBuffer {
    data: *const u8,
    len: usize,
    owner: *mut core::ffi::c_void,
}

extern "C" {
    fn vorn_macros_expand(kind: u32, input: *const u8, input_len: usize, out: *mut VornBuffer);
    fn vorn_macros_free(buffer: *mut VornBuffer);
}

/// The optional features of `vorn` that are on, each forwarded to this crate
/// under the same name: bit 0 `time`, 1 `chrono`, 2 `bigdecimal`, 3
/// `rust_decimal`, 4 `uuid`, 5 `json`. The core's type table offers the host
/// types of these features only.
fn feature_bits() -> u32 {
    [
        cfg!(feature = "time"),
        cfg!(feature = "chrono"),
        cfg!(feature = "bigdecimal"),
        cfg!(feature = "rust_decimal"),
        cfg!(feature = "uuid"),
        cfg!(feature = "json"),
    ]
    .iter()
    .enumerate()
    .fold(0, |bits, (bit, on)| bits | u32::from(*on) << bit)
}

/// Runs one macro invocation through the core.
pub fn expand(kind: Kind, inputs: &[TokenStream]) -> TokenStream {
    let mut spans = SpanTable::new();
    let mut input = Vec::with_capacity(4096);
    input.push(FORMAT_VERSION);
    input.push(inputs.len() as u8);
    for stream in inputs {
        if let Err(too_deep) = encode_stream(&mut input, &mut spans, stream.clone(), 0) {
            return compile_error(
                &format!("token groups nested too deeply (more than {MAX_INPUT_DEPTH} levels)"),
                too_deep,
            );
        }
    }
    input.extend_from_slice(&feature_bits().to_le_bytes());

    let mut out = VornBuffer {
        data: std::ptr::null(),
        len: 0,
        owner: std::ptr::null_mut(),
    };
    // SAFETY: the input pointer and length describe a live vector; the core
    // fills `out` and never unwinds.
    unsafe { vorn_macros_expand(kind as u32, input.as_ptr(), input.len(), &mut out) };
    if out.data.is_null() {
        return internal_error("the core returned no output (out of memory?)");
    }
    // SAFETY: the core hands out a buffer of `len` bytes that stays valid
    // until `vorn_macros_free`, which runs after the last use of `bytes`.
    let bytes = unsafe { std::slice::from_raw_parts(out.data, out.len) };
    let decoded = decode_output(bytes, &spans);
    // SAFETY: `out` came from `vorn_macros_expand` and is released once.
    unsafe { vorn_macros_free(&mut out) };

    match decoded {
        Ok(Outcome::Tokens(tokens, dirs)) => {
            watch(&dirs);
            tokens
        }
        Ok(Outcome::Stop(message)) => panic!("{}", message),
        Err(err) => internal_error(&format!("malformed output buffer: {err}")),
    }
}

/// Encodes `stream`, whose groups have `depth` groups around them; fails with
/// the opening span of the first group that nests too deeply.
fn encode_stream(
    out: &mut Vec<u8>,
    spans: &mut SpanTable,
    stream: TokenStream,
    depth: usize,
) -> Result<(), Span> {
    let count_at = out.len();
    out.extend_from_slice(&[0; 4]);
    let mut count: u32 = 0;
    for tree in stream {
        count += 1;
        match tree {
            TokenTree::Group(group) => {
                if depth >= MAX_INPUT_DEPTH {
                    return Err(group.span_open());
                }
                let delimiter = match group.delimiter() {
                    Delimiter::Parenthesis => 0,
                    Delimiter::Brace => 1,
                    Delimiter::Bracket => 2,
                    Delimiter::None => 3,
                };
                out.extend_from_slice(&[0, delimiter]);
                spans.push(group.span());
                spans.push(group.span_open());
                spans.push(group.span_close());
                encode_stream(out, spans, group.stream(), depth + 1)?;
            }
            TokenTree::Ident(ident) => {
                let text = ident.to_string();
                let (raw, name) = match text.strip_prefix("r#") {
                    Some(name) => (1, name),
                    None => (0, text.as_str()),
                };
                out.extend_from_slice(&[1, raw]);
                put_str(out, name);
                spans.push_ident(ident, text);
            }
            TokenTree::Punct(punct) => {
                let spacing = match punct.spacing() {
                    Spacing::Alone => 0,
                    Spacing::Joint => 1,
                };
                out.extend_from_slice(&[2, punct.as_char() as u8, spacing]);
                spans.push(punct.span());
            }
            TokenTree::Literal(literal) => {
                out.push(3);
                put_str(out, &literal.to_string());
                spans.push(literal.span());
            }
        }
    }
    out[count_at..count_at + 4].copy_from_slice(&count.to_le_bytes());
    Ok(())
}

/// The spans of the input by id (see the module comment), and with each input
/// identifier the identifier itself and its text: an output identifier that
/// is an input one is given back as it came, which also covers names that
/// cannot be made anew (`$crate`, passed on by declarative macros).
struct SpanTable {
    spans: Vec<Span>,
    idents: Vec<Option<(Ident, String)>>,
}

impl SpanTable {
    fn new() -> Self {
        SpanTable {
            spans: vec![Span::call_site(), Span::mixed_site()],
            idents: vec![None, None],
        }
    }

    fn push(&mut self, span: Span) {
        self.spans.push(span);
        self.idents.push(None);
    }

    fn push_ident(&mut self, ident: Ident, text: String) {
        self.spans.push(ident.span());
        self.idents.push(Some((ident, text)));
    }

    /// The input identifier with span `id`, if it reads `name` (raw or not).
    fn input_ident(&self, id: usize, name: &[u8], raw: bool) -> Option<Ident> {
        let (ident, text) = self.idents.get(id)?.as_ref()?;
        let text = text.as_bytes();
        let same = if raw {
            text.len() == name.len() + 2 && text.starts_with(b"r#") && &text[2..] == name
        } else {
            text == name
        };
        if same {
            Some(ident.clone())
        } else {
            None
        }
    }
}

fn put_str(out: &mut Vec<u8>, text: &str) {
    out.extend_from_slice(&(text.len() as u32).to_le_bytes());
    out.extend_from_slice(text.as_bytes());
}

/// Tells the compiler that the expansion depends on the file lists of these
/// directories, so that cargo expands it again when a file is added or
/// removed. Only an unstable interface of the compiler does that; the build
/// script turns it on where the compiler offers it. A host that does not
/// implement it (a tool running the macros outside the compiler) may panic,
/// which costs only the watching, not the expansion.
#[cfg(vorn_tracked_path)]
fn watch(dirs: &[String]) {
    for dir in dirs {
        let _ = panic::catch_unwind(|| proc_macro::tracked::path(dir));
    }
}

/// Without the compiler's interface the directories cannot be watched: the
/// guide's build-script line (`cargo:rerun-if-changed=migrations`) does it.
#[cfg(not(vorn_tracked_path))]
fn watch(_dirs: &[String]) {}

enum Outcome {
    /// The tokens, and the directories whose file lists they depend on.
    Tokens(TokenStream, Vec<String>),
    Stop(String),
}

const HEADER: usize = 12;

fn decode_output(bytes: &[u8], spans: &SpanTable) -> Result<Outcome, String> {
    let mut r = Reader {
        bytes,
        pos: 0,
        spans,
    };
    let head = r.take(2)?;
    if head[0] != FORMAT_VERSION {
        return Err("unsupported format version at byte 0".to_owned());
    }
    let outcome = match head[1] {
        0 => {
            let count = r.u32()?;
            Outcome::Tokens(r.items(count, 0)?, Vec::new())
        }
        2 => {
            let mut dirs = Vec::new();
            for _ in 0..r.u32()? {
                let len = r.u32()? as usize;
                dirs.push(r.str(len)?.to_owned());
            }
            let count = r.u32()?;
            Outcome::Tokens(r.items(count, 0)?, dirs)
        }
        1 => {
            let len = r.u32()? as usize;
            Outcome::Stop(r.str(len)?.to_owned())
        }
        _ => return Err("unknown outcome at byte 1".to_owned()),
    };
    if r.pos != bytes.len() {
        return Err(r.error("trailing bytes"));
    }
    Ok(outcome)
}

struct Reader<'a> {
    bytes: &'a [u8],
    pos: usize,
    spans: &'a SpanTable,
}

impl<'a> Reader<'a> {
    fn error(&self, what: &str) -> String {
        format!("{what} at byte {}", self.pos)
    }

    // Plain comparisons and one slice: this crate is usually compiled
    // without optimisation, where every adapter call costs.
    fn take(&mut self, len: usize) -> Result<&'a [u8], String> {
        let start = self.pos;
        if len > self.bytes.len() - start {
            return Err(self.error("buffer ends in the middle of a value"));
        }
        self.pos = start + len;
        Ok(&self.bytes[start..start + len])
    }

    fn u32(&mut self) -> Result<u32, String> {
        let b = self.take(4)?;
        Ok(u32::from_le_bytes([b[0], b[1], b[2], b[3]]))
    }

    fn str(&mut self, len: usize) -> Result<&'a str, String> {
        let at = self.pos;
        std::str::from_utf8(self.take(len)?)
            .map_err(|_| format!("string is not UTF-8 at byte {at}"))
    }

    /// The `count` items of a stream inside `depth` groups. Runs of trees
    /// between text items are collected first, so that every stream is built
    /// with one concatenation.
    fn items(&mut self, count: u32, depth: usize) -> Result<TokenStream, String> {
        if depth > MAX_OUTPUT_DEPTH {
            return Err(self.error("token groups nested too deeply"));
        }
        let mut pieces: Vec<TokenStream> = Vec::new();
        let mut trees: Vec<TokenTree> = Vec::new();
        for _ in 0..count {
            let at = self.pos;
            let h = self.take(HEADER)?;
            let (tag, a, b) = (h[0], h[1], h[2]);
            let id = u32::from_le_bytes([h[4], h[5], h[6], h[7]]) as usize;
            let n = u32::from_le_bytes([h[8], h[9], h[10], h[11]]);
            if tag == 4 {
                let text = self.str(n as usize)?;
                let lexed = TokenStream::from_str(text)
                    .map_err(|_| format!("text does not lex at byte {at}"))?;
                if !trees.is_empty() {
                    pieces.push(trees.drain(..).collect());
                }
                pieces.push(lexed);
                continue;
            }
            let span = match self.spans.spans.get(id) {
                Some(span) => *span,
                None => return Err(format!("span id {id} out of range at byte {at}")),
            };
            let tree = match tag {
                0 => {
                    let delimiter = match a {
                        0 => Delimiter::Parenthesis,
                        1 => Delimiter::Brace,
                        2 => Delimiter::Bracket,
                        3 => Delimiter::None,
                        _ => return Err(format!("invalid group delimiter at byte {at}")),
                    };
                    let mut group = Group::new(delimiter, self.items(n, depth + 1)?);
                    group.set_span(span);
                    TokenTree::Group(group)
                }
                1 => {
                    let raw = match a {
                        0 => false,
                        1 => true,
                        _ => return Err(format!("invalid raw flag at byte {at}")),
                    };
                    let name = self.str(n as usize)?;
                    let ident = match self.spans.input_ident(id, name.as_bytes(), raw) {
                        Some(ident) => ident,
                        None => make_ident(name, raw, span)
                            .ok_or_else(|| format!("invalid identifier {name:?} at byte {at}"))?,
                    };
                    TokenTree::Ident(ident)
                }
                2 => {
                    let ch = a as char;
                    let spacing = match b {
                        0 => Spacing::Alone,
                        1 => Spacing::Joint,
                        _ => return Err(format!("invalid punctuation spacing at byte {at}")),
                    };
                    if !is_punct_char(ch) {
                        return Err(format!("invalid punctuation {ch:?} at byte {at}"));
                    }
                    let mut punct = Punct::new(ch, spacing);
                    punct.set_span(span);
                    TokenTree::Punct(punct)
                }
                3 => {
                    let text = self.str(n as usize)?;
                    let mut literal = match a {
                        0 => Literal::from_str(text)
                            .map_err(|_| format!("invalid literal {text:?} at byte {at}"))?,
                        1 => Literal::string(text),
                        _ => return Err(format!("invalid literal kind at byte {at}")),
                    };
                    literal.set_span(span);
                    TokenTree::Literal(literal)
                }
                _ => return Err(format!("unknown token tag at byte {at}")),
            };
            trees.push(tree);
        }
        if pieces.is_empty() {
            return Ok(trees.into_iter().collect());
        }
        if !trees.is_empty() {
            pieces.push(trees.into_iter().collect());
        }
        if pieces.len() == 1 {
            // One text item: the stream it lexed to is the whole stream.
            return Ok(pieces.pop().unwrap_or_default());
        }
        Ok(pieces.into_iter().collect())
    }
}

fn is_punct_char(ch: char) -> bool {
    matches!(
        ch,
        '=' | '<'
            | '>'
            | '!'
            | '~'
            | '+'
            | '-'
            | '*'
            | '/'
            | '%'
            | '^'
            | '&'
            | '|'
            | '@'
            | '.'
            | ','
            | ';'
            | ':'
            | '#'
            | '$'
            | '?'
            | '\''
    )
}

/// Builds an identifier, or nothing when the compiler would reject the name.
fn make_ident(name: &str, raw: bool, span: Span) -> Option<Ident> {
    if name.is_ascii() {
        let mut chars = name.chars();
        let first = chars.next()?;
        if !(first.is_ascii_alphabetic() || first == '_')
            || !chars.all(|c| c.is_ascii_alphanumeric() || c == '_')
        {
            return None;
        }
        if raw && matches!(name, "_" | "crate" | "self" | "super" | "Self") {
            return None;
        }
    }
    // The compiler's own check covers the Unicode rules; it reports a bad
    // name by panicking, which must not escape the macro.
    let built = panic::catch_unwind(AssertUnwindSafe(|| {
        if raw {
            Ident::new_raw(name, span)
        } else {
            Ident::new(name, span)
        }
    }));
    built.ok()
}

/// `::core::compile_error! { "internal error in vorn-macros: ..." }` at the
/// call site.
fn internal_error(what: &str) -> TokenStream {
    compile_error(
        &format!("internal error in vorn-macros: {what}"),
        Span::call_site(),
    )
}

/// `::core::compile_error! { "message" }` at `span`. The braces make the
/// invocation valid in item position (where the test attribute's output
/// stands) as well as in expression and statement position.
fn compile_error(message: &str, span: Span) -> TokenStream {
    let mut tokens: Vec<TokenTree> = Vec::new();
    let punct = |ch, spacing| {
        let mut p = Punct::new(ch, spacing);
        p.set_span(span);
        TokenTree::Punct(p)
    };
    tokens.push(punct(':', Spacing::Joint));
    tokens.push(punct(':', Spacing::Alone));
    tokens.push(TokenTree::Ident(Ident::new("core", span)));
    tokens.push(punct(':', Spacing::Joint));
    tokens.push(punct(':', Spacing::Alone));
    tokens.push(TokenTree::Ident(Ident::new("compile_error", span)));
    tokens.push(punct('!', Spacing::Alone));
    let mut message = Literal::string(message);
    message.set_span(span);
    let mut group = Group::new(Delimiter::Brace, TokenTree::Literal(message).into());
    group.set_span(span);
    tokens.push(TokenTree::Group(group));
    tokens.into_iter().collect()
}
