#include "vorn-macros-core/src/bridge/codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "vorn-macros-core/src/syntax/lexer.hpp"

namespace vorn::macros::bridge {
namespace {

using syntax::Delimiter;
using syntax::Group;
using syntax::Ident;
using syntax::Literal;
using syntax::Punct;
using syntax::Spacing;
using syntax::Span;
using syntax::TextRun;
using syntax::TokenStream;
using syntax::TokenTree;

enum Tag : std::uint8_t { kGroup = 0, kIdent = 1, kPunct = 2, kLiteral = 3, kText = 4 };
enum Outcome : std::uint8_t { kTokens = 0, kStop = 1, kWatched = 2 };
constexpr std::size_t kHeaderSize = 12;  // of an output item

// Reads the buffer front to back; every read checks the remaining length.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool at_end() const { return pos_ == bytes_.size(); }
    std::size_t position() const { return pos_; }

    Result<std::uint8_t, DecodeError> u8() {
        if (bytes_.size() - pos_ < 1) return truncated();
        return bytes_[pos_++];
    }
    Result<std::uint32_t, DecodeError> u32() {
        if (bytes_.size() - pos_ < 4) return truncated();
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += 4;
        return v;
    }
    Result<std::string, DecodeError> string() {
        VORN_TRY(std::uint32_t len, u32());
        return bytes(len);
    }
    Result<std::string, DecodeError> bytes(std::size_t len) {
        if (bytes_.size() - pos_ < len) return truncated();
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), len);
        pos_ += len;
        return s;
    }

    DecodeError error(std::string_view what) const { return error_at(pos_, what); }
    DecodeError error_at(std::size_t pos, std::string_view what) const {
        return DecodeError{fmt::format("{} at byte {}", what, pos)};
    }

private:
    Failure<DecodeError> truncated() const { return fail(error("buffer ends in the middle of a value")); }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Appends to a buffer that grows by doubling; the bytes past `len_` are
// spare room, cut off by `finish`.
class Writer {
public:
    // Called per byte of text: kept inline.
    [[gnu::always_inline]] void u8(std::uint8_t v) {
        if (len_ == out_.size()) [[unlikely]]
            grow(1);
        out_[len_++] = v;
    }
    void u32(std::uint32_t v) {
        room(4);
        for (int i = 0; i < 4; ++i) out_[len_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void string(std::string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes(s);
    }
    void bytes(std::string_view s) {
        room(s.size());
        if (!s.empty()) std::memcpy(out_.data() + len_, s.data(), s.size());
        len_ += s.size();
    }
    // A name and the space after it.
    void name(std::string_view name, bool raw) {
        room(name.size() + 3);
        std::uint8_t* at = out_.data() + len_;
        if (raw) {
            *at++ = 'r';
            *at++ = '#';
        }
        std::memcpy(at, name.data(), name.size());
        at[name.size()] = ' ';
        len_ = static_cast<std::size_t>(at + name.size() + 1 - out_.data());
    }
    void pair(std::uint8_t a, std::uint8_t b) {
        room(2);
        out_[len_] = a;
        out_[len_ + 1] = b;
        len_ += 2;
    }
    void bytes(std::span<const std::uint8_t> b) {
        room(b.size());
        if (!b.empty()) std::memcpy(out_.data() + len_, b.data(), b.size());
        len_ += b.size();
    }
    // A u32 written later, at the position `u32_slot` returned.
    std::size_t u32_slot() {
        room(4);
        len_ += 4;
        return len_ - 4;
    }
    void patch_u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::size_t size() const { return len_; }
    // Takes back everything written after the first `len` bytes.
    void truncate(std::size_t len) { len_ = len; }
    // Opens `n` bytes at `at`, moving what follows; the caller fills them.
    void insert_gap(std::size_t at, std::size_t n) {
        room(n);
        std::memmove(out_.data() + at + n, out_.data() + at, len_ - at);
        len_ += n;
    }
    // Removes the `n` bytes at `at`.
    void erase(std::size_t at, std::size_t n) {
        std::memmove(out_.data() + at, out_.data() + at + n, len_ - at - n);
        len_ -= n;
    }
    void put_at(std::size_t at, std::span<const std::uint8_t> bytes) {
        std::memcpy(out_.data() + at, bytes.data(), bytes.size());
    }
    std::vector<std::uint8_t> finish() && {
        out_.resize(len_);
        return std::move(out_);
    }

private:
    void room(std::size_t n) {
        if (out_.size() - len_ < n) [[unlikely]]
            grow(n);
    }
    [[gnu::noinline]] void grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, len_ + n + 4096)); }

    std::vector<std::uint8_t> out_;
    std::size_t len_ = 0;
};

Result<Delimiter, DecodeError> read_delimiter(Reader& r) {
    const std::size_t at = r.position();
    VORN_TRY(std::uint8_t d, r.u8());
    if (d > static_cast<std::uint8_t>(Delimiter::None))
        return fail(r.error_at(at, "invalid group delimiter"));
    return static_cast<Delimiter>(d);
}

Result<Spacing, DecodeError> read_spacing(Reader& r) {
    const std::size_t at = r.position();
    VORN_TRY(std::uint8_t s, r.u8());
    if (s > static_cast<std::uint8_t>(Spacing::Joint))
        return fail(r.error_at(at, "invalid punctuation spacing"));
    return static_cast<Spacing>(s);
}

Result<bool, DecodeError> read_flag(Reader& r) {
    const std::size_t at = r.position();
    VORN_TRY(std::uint8_t f, r.u8());
    if (f > 1) return fail(r.error_at(at, "invalid flag"));
    return f == 1;
}

// Input side: spans are numbered in the order the trees are read.
class InputDecoder {
public:
    explicit InputDecoder(Reader& r) : r_(r) {}

    std::uint32_t span_count() const { return next_; }

    Result<TokenStream, DecodeError> stream(std::size_t depth) {
        if (depth > kMaxDepth) return fail(r_.error("token groups nested too deeply"));
        VORN_TRY(std::uint32_t count, r_.u32());
        TokenStream out;
        // Every tree takes at least two bytes; a count beyond that is corrupt
        // and must not drive a huge reservation.
        out.trees.reserve(std::min<std::size_t>(count, 1024));
        for (std::uint32_t i = 0; i < count; ++i) {
            VORN_TRY(TokenTree tree, this->tree(depth));
            out.push(std::move(tree));
        }
        return out;
    }

private:
    Result<Span, DecodeError> take() {
        if (next_ == UINT32_MAX) return fail(r_.error("too many tokens"));
        return Span{next_++};
    }

    Result<TokenTree, DecodeError> tree(std::size_t depth) {
        const std::size_t at = r_.position();
        VORN_TRY(std::uint8_t tag, r_.u8());
        switch (tag) {
            case kGroup: {
                VORN_TRY(Delimiter delimiter, read_delimiter(r_));
                Group g;
                g.delimiter = delimiter;
                VORN_TRY(g.span, take());
                VORN_TRY(g.open, take());
                VORN_TRY(g.close, take());
                VORN_TRY(g.stream, stream(depth + 1));
                return TokenTree{std::move(g)};
            }
            case kIdent: {
                Ident id;
                VORN_TRY(id.raw, read_flag(r_));
                VORN_TRY(id.name, r_.string());
                VORN_TRY(id.span, take());
                return TokenTree{std::move(id)};
            }
            case kPunct: {
                Punct p;
                VORN_TRY(std::uint8_t ch, r_.u8());
                p.ch = static_cast<char>(ch);
                VORN_TRY(p.spacing, read_spacing(r_));
                VORN_TRY(p.span, take());
                return TokenTree{p};
            }
            case kLiteral: {
                VORN_TRY(std::string text, r_.string());
                VORN_TRY(Span span, take());
                return TokenTree{Literal::source(std::move(text), span)};
            }
            default:
                return fail(r_.error_at(at, "unknown token tag"));
        }
    }

    Reader& r_;
    std::uint32_t next_ = 2;
};

// `stream` holds no text runs (encode_input unfolds them once).
void write_input_stream(Writer& w, const TokenStream& stream) {
    w.u32(static_cast<std::uint32_t>(stream.size()));
    for (const TokenTree& tree : stream.trees) {
        if (auto* g = tree.group()) {
            w.u8(kGroup);
            w.u8(static_cast<std::uint8_t>(g->delimiter));
            write_input_stream(w, g->stream);
        } else if (auto* id = tree.ident()) {
            w.u8(kIdent);
            w.u8(id->raw ? 1 : 0);
            w.string(id->name);
        } else if (auto* p = tree.punct()) {
            w.u8(kPunct);
            w.u8(static_cast<std::uint8_t>(p->ch));
            w.u8(static_cast<std::uint8_t>(p->spacing));
        } else if (auto* lit = tree.literal()) {
            w.u8(kLiteral);
            w.string(lit->text);
        }
    }
}

// Output side. A tree travels as text when the text lexes back into exactly
// that tree at the call site; runs of such trees become one text item.
// Per byte: 1 may start an ASCII name, 2 may continue one.
constexpr std::array<std::uint8_t, 256> kNameBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        table[c] = static_cast<std::uint8_t>((start ? 1 : 0) | (start || (c >= '0' && c <= '9') ? 2 : 0));
    }
    return table;
}();

bool is_ascii_ident(const Ident& id) {
    const std::string& name = id.name;
    if (name.empty() || !(kNameBytes[static_cast<unsigned char>(name[0])] & 1)) return false;
    for (const char c : name)
        if (!(kNameBytes[static_cast<unsigned char>(c)] & 2)) return false;
    return !id.raw || (name != "_" && name != "crate" && name != "self" && name != "super" && name != "Self");
}

// Groups nest at most this deep in the output to travel as text (deeper
// ones travel as trees), well within what a lexer takes.
constexpr std::size_t kMaxTextDepth = 64;

// Whether a token that is not a group can be written as text, given whether
// the tree after it can (`next_text`, with `next` that tree or null).
[[gnu::always_inline]] inline bool token_is_text(const TokenTree& tree, const TokenTree* next,
                                                 bool next_text) {
    if (const Ident* id = tree.ident()) return is_ascii_ident(*id);
    if (const Literal* lit = tree.literal()) {
        if (lit->kind == Literal::Kind::StringValue) {
            // Beyond ASCII the compiler's escaping rules would be needed.
            for (char c : lit->text)
                if (static_cast<unsigned char>(c) >= 0x80) return false;
            return true;
        }
        // A leading minus would come back as a separate punctuation token.
        return !lit->text.empty() && lit->text[0] != '-';
    }
    const Punct& p = *tree.punct();
    if (p.spacing == Spacing::Alone) return p.ch != '\'';
    // Joint: the next token is written right after it, so it must be text
    // too (a group after it is not: the lexer joins punctuation only to
    // punctuation), and the two must not start a comment. A `'` joined to a
    // name is a lifetime.
    if (!next_text || next->group()) return false;
    if (p.ch == '\'') return next->ident() && !next->ident()->raw;
    const Punct* np = next->punct();
    return !(p.ch == '/' && np && (np->ch == '/' || np->ch == '*'));
}

// An item header: tag, a, b, 0, span id, n.
std::array<std::uint8_t, kHeaderSize> item_header(Tag tag, std::uint8_t a, std::uint8_t b, Span span,
                                                  std::size_t n) {
    const auto id = span.id;
    const auto len = static_cast<std::uint32_t>(n);
    return {tag,
            a,
            b,
            0,
            static_cast<std::uint8_t>(id),
            static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id >> 16),
            static_cast<std::uint8_t>(id >> 24),
            static_cast<std::uint8_t>(len),
            static_cast<std::uint8_t>(len >> 8),
            static_cast<std::uint8_t>(len >> 16),
            static_cast<std::uint8_t>(len >> 24)};
}

// The output encoder, in one pass. Runs of trees at the call site become
// text items. A group at the call site is written into the run as text; when
// something inside it cannot be text, the group becomes a group item where
// it stands: the text written for its first trees becomes a text item inside
// it (the bytes moved to make room for the headers, nothing written again),
// and the rest of it is written as items. Text groups nest at most
// kMaxTextDepth deep, so no byte is moved more often than that.
class OutputEncoder {
public:
    explicit OutputEncoder(Writer& w) : w_(w) {}

    void write(const TokenStream& stream) {
        const std::size_t count_at = w_.u32_slot();
        w_.patch_u32(count_at, items(stream.trees, 0, 0, 0));
    }

    // Writes `trees`, at the call site and outside any group, as the text of
    // one text item; false when some tree cannot be text.
    bool text(const std::vector<TokenTree>& trees) {
        for (std::size_t i = 0; i < trees.size(); ++i) {
            if (append_text(trees, i, 0) != Wrote::Text) return false;
        }
        return true;
    }

private:
    static constexpr std::size_t kNoRun = ~std::size_t{0};

    // What `append_text` did with a tree.
    enum class Wrote : std::uint8_t {
        Text,     // wrote it as text
        NotText,  // it cannot be text; what it wrote is to be taken back
        Item,     // a group that became a group item where its text began
    };

    // Writes `trees[from..]`, the rest of a stream inside `depth` groups, as
    // items after the `count` items already written; returns the count.
    std::uint32_t items(const std::vector<TokenTree>& trees, std::size_t from, std::size_t depth,
                        std::uint32_t count) {
        std::size_t run = kNoRun;  // where the open text item's header starts
        for (std::size_t i = from; i < trees.size(); ++i) {
            const bool opening = run == kNoRun;
            const std::size_t mark = w_.size();
            if (opening) write_header(kText, 0, 0, Span::call_site(), 0);
            const std::size_t at = w_.size();
            const Wrote wrote = append_text(trees, i, depth);
            if (wrote == Wrote::Text) {
                if (opening) run = mark;
                continue;
            }
            if (wrote == Wrote::NotText) w_.truncate(at);
            if (opening) {
                // The run would have been empty: its header goes.
                if (wrote == Wrote::NotText)
                    w_.truncate(mark);
                else
                    w_.erase(mark, kHeaderSize);
            } else {
                close_run(run, at);
                ++count;
                run = kNoRun;
            }
            count += wrote == Wrote::NotText ? write_tree(trees[i], depth) : 1;
        }
        if (run != kNoRun) {
            close_run(run, w_.size());
            ++count;
        }
        return count;
    }

    // Sets the length of the text item whose header is at `header_at` and
    // whose text ends at `end`.
    void close_run(std::size_t header_at, std::size_t end) {
        w_.patch_u32(header_at + 8, static_cast<std::uint32_t>(end - header_at - kHeaderSize));
    }

    // Writes `tree` as items; returns how many (a text run: one per tree).
    std::uint32_t write_tree(const TokenTree& tree, std::size_t depth) {
        if (const TextRun* run = tree.text_run()) return items(run->text->tokens.trees, 0, depth, 0);
        if (auto* g = tree.group()) {
            write_header(kGroup, static_cast<std::uint8_t>(g->delimiter), 0, g->span, 0);
            const std::size_t count_at = w_.size() - 4;
            w_.patch_u32(count_at, items(g->stream.trees, 0, depth + 1, 0));
        } else if (auto* id = tree.ident()) {
            write_header(kIdent, id->raw ? 1 : 0, 0, id->span, id->name.size());
            w_.bytes(id->name);
        } else if (auto* p = tree.punct()) {
            write_header(kPunct, static_cast<std::uint8_t>(p->ch), static_cast<std::uint8_t>(p->spacing),
                         p->span, 0);
        } else if (auto* lit = tree.literal()) {
            write_header(kLiteral, static_cast<std::uint8_t>(lit->kind), 0, lit->span, lit->text.size());
            w_.bytes(lit->text);
        }
        return 1;
    }

    void write_header(Tag tag, std::uint8_t a, std::uint8_t b, Span span, std::size_t n) {
        w_.bytes(item_header(tag, a, b, span, n));
    }

    // Whether `trees[i]`, joint punctuation, is text: that depends on the
    // token after it, so a chain of it is decided once, back to front.
    bool joint_text(const std::vector<TokenTree>& trees, std::size_t i, std::size_t depth) {
        if (chain_of_ == &trees && i >= chain_begin_ && i - chain_begin_ < chain_.size())
            return chain_[i - chain_begin_] != 0;
        std::size_t end = i;  // the first tree of the chain that is not joint punctuation
        while (end < trees.size() && trees[end].punct() && trees[end].punct()->spacing == Spacing::Joint)
            ++end;
        chain_.assign(end - i, 0);
        chain_of_ = &trees;
        chain_begin_ = i;
        const TokenTree* next = end < trees.size() ? &trees[end] : nullptr;
        bool next_text = false;
        if (const TextRun* run = next ? next->text_run() : nullptr) {
            // As if its trees stood here: the first one follows the chain (a
            // run does not end in joint punctuation, so that one's own
            // chain ends inside the run).
            next = &run->text->tokens.trees.front();
            next_text = !next->group() && run_is_text(*run, depth);
        } else if (next) {
            next_text =
                !next->group() && next->span() == Span::call_site() && token_is_text(*next, nullptr, false);
        }
        for (std::size_t k = end; k-- > i;) {
            next_text = trees[k].span() == Span::call_site() && token_is_text(trees[k], next, next_text);
            chain_[k - i] = next_text;
            next = &trees[k];
        }
        return chain_[0] != 0;
    }

    // Appends `trees[i]` as text inside `depth` groups, or, for a group that
    // turns out not to be text, as a group item in the same place.
    Wrote append_text(const std::vector<TokenTree>& trees, std::size_t i, std::size_t depth) {
        const TokenTree& tree = trees[i];
        if (const Group* g = tree.group()) {
            if (g->span != Span::call_site() || g->delimiter == Delimiter::None || depth >= kMaxTextDepth)
                return Wrote::NotText;
            static constexpr char kOpen[] = {'(', '{', '['};
            static constexpr char kClose[] = {')', '}', ']'};
            const auto d = static_cast<std::size_t>(g->delimiter);
            const std::size_t open_at = w_.size();
            w_.u8(kOpen[d]);
            const auto& inner = g->stream.trees;
            for (std::size_t k = 0; k < inner.size(); ++k) {
                const std::size_t mark = w_.size();
                const Wrote wrote = append_text(inner, k, depth + 1);
                if (wrote == Wrote::Text) continue;
                if (wrote == Wrote::NotText) w_.truncate(mark);
                // The group header replaces the opening delimiter; the text
                // of the trees before this one gets a header of its own.
                const std::size_t text = mark - open_at - 1;
                w_.insert_gap(open_at + 1, (text > 0 ? 2 * kHeaderSize : kHeaderSize) - 1);
                std::uint32_t count = 0;
                if (text > 0) {
                    w_.put_at(open_at + kHeaderSize, item_header(kText, 0, 0, Span::call_site(), text));
                    ++count;
                }
                count += wrote == Wrote::NotText ? write_tree(inner[k], depth + 1) : 1;
                count = items(inner, k + 1, depth + 1, count);
                w_.put_at(open_at, item_header(kGroup, static_cast<std::uint8_t>(d), 0, g->span, count));
                return Wrote::Item;
            }
            w_.u8(kClose[d]);
            return Wrote::Text;
        }
        // One dispatch on the kind of token; the common cases (names and
        // lone punctuation at the call site) are decided here.
        if (const TextRun* run = tree.text_run()) {
            if (!run_is_text(*run, depth)) return Wrote::NotText;
            w_.bytes(run->text->text);
        } else if (const Ident* id = tree.ident()) {
            if (id->span != Span::call_site() || !is_ascii_ident(*id)) return Wrote::NotText;
            w_.name(id->name, id->raw);
        } else if (const Punct* p = tree.punct()) {
            if (p->spacing == Spacing::Alone) {
                if (p->span != Span::call_site() || p->ch == '\'') return Wrote::NotText;
                w_.pair(static_cast<std::uint8_t>(p->ch), ' ');
            } else {
                if (!joint_text(trees, i, depth)) return Wrote::NotText;
                w_.u8(static_cast<std::uint8_t>(p->ch));
            }
        } else {
            const Literal& lit = *tree.literal();
            if (lit.span != Span::call_site() || !token_is_text(tree, nullptr, false)) return Wrote::NotText;
            if (lit.kind == Literal::Kind::StringValue) {
                append_string_value(lit.text);
            } else {
                w_.bytes(lit.text);
            }
            w_.u8(' ');
        }
        return Wrote::Text;
    }

    // Whether a text run inside `depth` groups travels as its text: its
    // groups must stay within the depth that text takes.
    static bool run_is_text(const TextRun& run, std::size_t depth) {
        return depth + run.text->depth <= kMaxTextDepth;
    }

    // An ASCII string value as the compiler's `Literal::string` writes it:
    // the bytes between escapes copied in one piece.
    void append_string_value(std::string_view value) {
        static constexpr char kHex[] = "0123456789abcdef";
        w_.u8('"');
        std::size_t copied = 0;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const char c = value[i];
            const auto byte = static_cast<unsigned char>(c);
            if (c != '"' && c != '\\' && byte >= 0x20 && byte != 0x7f) continue;
            w_.bytes(value.substr(copied, i - copied));
            copied = i + 1;
            switch (c) {
                case '"':
                    w_.bytes("\\\"");
                    break;
                case '\\':
                    w_.bytes("\\\\");
                    break;
                case '\n':
                    w_.bytes("\\n");
                    break;
                case '\r':
                    w_.bytes("\\r");
                    break;
                case '\t':
                    w_.bytes("\\t");
                    break;
                case '\0':
                    w_.bytes("\\0");
                    break;
                default:
                    w_.bytes("\\u{");
                    if (c >= 0x10) w_.u8(static_cast<std::uint8_t>(kHex[c >> 4]));
                    w_.u8(static_cast<std::uint8_t>(kHex[c & 0xf]));
                    w_.u8('}');
            }
        }
        w_.bytes(value.substr(copied));
        w_.u8('"');
    }

    Writer& w_;
    // The decisions of the last chain of joint punctuation: trees
    // `chain_begin_` onwards of the stream `chain_of_`.
    std::vector<std::uint8_t> chain_;
    const std::vector<TokenTree>* chain_of_ = nullptr;
    std::size_t chain_begin_ = 0;
};

struct ItemHeader {
    std::uint8_t tag, a, b;
    Span span;
    std::uint32_t n;
};

Result<ItemHeader, DecodeError> read_header(Reader& r) {
    ItemHeader h;
    VORN_TRY(h.tag, r.u8());
    VORN_TRY(h.a, r.u8());
    VORN_TRY(h.b, r.u8());
    VORN_TRY(std::uint8_t zero, r.u8());
    (void)zero;
    VORN_TRY(h.span.id, r.u32());
    VORN_TRY(h.n, r.u32());
    return h;
}

Result<TokenStream, DecodeError> read_output_items(Reader& r, std::uint32_t count, std::size_t depth) {
    if (depth > kMaxDepth) return fail(r.error("token groups nested too deeply"));
    TokenStream out;
    out.trees.reserve(std::min<std::size_t>(count, 1024));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = r.position();
        VORN_TRY(ItemHeader h, read_header(r));
        switch (h.tag) {
            case kGroup: {
                if (h.a > static_cast<std::uint8_t>(Delimiter::None))
                    return fail(r.error("invalid group delimiter"));
                Group g;
                g.delimiter = static_cast<Delimiter>(h.a);
                g.span = g.open = g.close = h.span;
                VORN_TRY(g.stream, read_output_items(r, h.n, depth + 1));
                out.push(std::move(g));
                break;
            }
            case kIdent: {
                if (h.a > 1) return fail(r.error("invalid flag"));
                VORN_TRY(std::string name, r.bytes(h.n));
                out.push(Ident{std::move(name), h.a == 1, h.span});
                break;
            }
            case kPunct: {
                if (h.b > static_cast<std::uint8_t>(Spacing::Joint))
                    return fail(r.error("invalid punctuation spacing"));
                Punct p;
                p.ch = static_cast<char>(h.a);
                p.spacing = static_cast<Spacing>(h.b);
                p.span = h.span;
                out.trees.emplace_back(p);
                break;
            }
            case kLiteral: {
                if (h.a > static_cast<std::uint8_t>(Literal::Kind::StringValue))
                    return fail(r.error("invalid literal kind"));
                VORN_TRY(std::string text, r.bytes(h.n));
                out.push(Literal{static_cast<Literal::Kind>(h.a), std::move(text), h.span});
                break;
            }
            case kText: {
                VORN_TRY(std::string text, r.bytes(h.n));
                auto lexed = syntax::lex(text, Span::call_site());
                if (!lexed) return fail(r.error("text item does not lex"));
                out.extend(std::move(lexed).value());
                break;
            }
            default:
                return fail(r.error_at(at, "unknown token tag"));
        }
    }
    return out;
}

Result<void, DecodeError> expect_version(Reader& r) {
    const std::size_t at = r.position();
    VORN_TRY(std::uint8_t version, r.u8());
    if (version != kFormatVersion) return fail(r.error_at(at, "unsupported buffer version"));
    return {};
}

Result<void, DecodeError> expect_end(const Reader& r) {
    if (!r.at_end()) return fail(r.error("trailing bytes after the last value"));
    return {};
}

}  // namespace

std::optional<std::string> text_of(const TokenStream& tokens) {
    Writer w;
    OutputEncoder encoder(w);
    if (!encoder.text(tokens.trees)) return std::nullopt;
    const std::vector<std::uint8_t> bytes = std::move(w).finish();
    return std::string(bytes.begin(), bytes.end());
}

Result<Input, DecodeError> decode_input(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    VORN_CHECK(expect_version(r));
    VORN_TRY(std::uint8_t count, r.u8());
    Input input;
    InputDecoder decoder(r);
    for (std::uint8_t i = 0; i < count; ++i) {
        VORN_TRY(TokenStream stream, decoder.stream(0));
        input.streams.push_back(std::move(stream));
    }
    VORN_TRY(input.features, r.u32());
    VORN_CHECK(expect_end(r));
    input.span_count = decoder.span_count();
    return input;
}

std::vector<std::uint8_t> encode_input(const std::vector<TokenStream>& streams, std::uint32_t features) {
    Writer w;
    w.u8(kFormatVersion);
    w.u8(static_cast<std::uint8_t>(streams.size()));
    for (const TokenStream& s : streams) {
        if (syntax::has_text_runs(s))
            write_input_stream(w, syntax::expand_text_runs(s));
        else
            write_input_stream(w, s);
    }
    w.u32(features);
    return std::move(w).finish();
}

std::vector<std::uint8_t> encode_output(const Output& output) {
    Writer w;
    w.u8(kFormatVersion);
    if (auto* tokens = std::get_if<TokenStream>(&output)) {
        w.u8(kTokens);
        OutputEncoder(w).write(*tokens);
    } else if (auto* watched = std::get_if<Watched>(&output)) {
        w.u8(kWatched);
        w.u32(static_cast<std::uint32_t>(watched->dirs.size()));
        for (const std::string& dir : watched->dirs) w.string(dir);
        OutputEncoder(w).write(watched->tokens);
    } else {
        w.u8(kStop);
        w.string(std::get<Stop>(output).message);
    }
    return std::move(w).finish();
}

Result<Output, DecodeError> decode_output(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    VORN_CHECK(expect_version(r));
    const std::size_t at = r.position();
    VORN_TRY(std::uint8_t outcome, r.u8());
    Output output;
    if (outcome == kTokens) {
        VORN_TRY(std::uint32_t count, r.u32());
        VORN_TRY(TokenStream tokens, read_output_items(r, count, 0));
        output = std::move(tokens);
    } else if (outcome == kWatched) {
        Watched watched;
        VORN_TRY(std::uint32_t dir_count, r.u32());
        for (std::uint32_t i = 0; i < dir_count; ++i) {
            VORN_TRY(std::string dir, r.string());
            watched.dirs.push_back(std::move(dir));
        }
        VORN_TRY(std::uint32_t count, r.u32());
        VORN_TRY(watched.tokens, read_output_items(r, count, 0));
        output = std::move(watched);
    } else if (outcome == kStop) {
        VORN_TRY(std::string message, r.string());
        output = Stop{std::move(message)};
    } else {
        return fail(r.error_at(at, "unknown outcome"));
    }
    VORN_CHECK(expect_end(r));
    return output;
}

}  // namespace vorn::macros::bridge
