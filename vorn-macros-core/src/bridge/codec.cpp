#include "vorn-macros-core/src/bridge/codec.hpp"

#include <fmt/format.h>

#include <string_view>

namespace vorn::macros::bridge {
namespace {

using syntax::Delimiter;
using syntax::Group;
using syntax::Ident;
using syntax::Literal;
using syntax::Punct;
using syntax::Spacing;
using syntax::Span;
using syntax::TokenStream;
using syntax::TokenTree;

enum Tag : std::uint8_t { kGroup = 0, kIdent = 1, kPunct = 2, kLiteral = 3 };
enum Outcome : std::uint8_t { kTokens = 0, kStop = 1 };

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
        if (bytes_.size() - pos_ < len) return truncated();
        std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), len);
        pos_ += len;
        return s;
    }

    DecodeError error(std::string_view what) const {
        return DecodeError{fmt::format("{} at byte {}", what, pos_)};
    }

private:
    Failure<DecodeError> truncated() const { return fail(error("buffer ends in the middle of a value")); }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void string(std::string_view s) {
        u32(static_cast<std::uint32_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
    std::vector<std::uint8_t> finish() && { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

Result<Delimiter, DecodeError> read_delimiter(Reader& r) {
    auto at = r.error("invalid group delimiter");
    VORN_TRY(std::uint8_t d, r.u8());
    if (d > static_cast<std::uint8_t>(Delimiter::None)) return fail(at);
    return static_cast<Delimiter>(d);
}

Result<Spacing, DecodeError> read_spacing(Reader& r) {
    auto at = r.error("invalid punctuation spacing");
    VORN_TRY(std::uint8_t s, r.u8());
    if (s > static_cast<std::uint8_t>(Spacing::Joint)) return fail(at);
    return static_cast<Spacing>(s);
}

Result<bool, DecodeError> read_flag(Reader& r) {
    auto at = r.error("invalid flag");
    VORN_TRY(std::uint8_t f, r.u8());
    if (f > 1) return fail(at);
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
        auto at = r_.error("unknown token tag");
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
                return fail(at);
        }
    }

    Reader& r_;
    std::uint32_t next_ = 2;
};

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

void write_output_stream(Writer& w, const TokenStream& stream) {
    w.u32(static_cast<std::uint32_t>(stream.size()));
    for (const TokenTree& tree : stream.trees) {
        if (auto* g = tree.group()) {
            w.u8(kGroup);
            w.u8(static_cast<std::uint8_t>(g->delimiter));
            w.u32(g->span.id);
            write_output_stream(w, g->stream);
        } else if (auto* id = tree.ident()) {
            w.u8(kIdent);
            w.u8(id->raw ? 1 : 0);
            w.u32(id->span.id);
            w.string(id->name);
        } else if (auto* p = tree.punct()) {
            w.u8(kPunct);
            w.u8(static_cast<std::uint8_t>(p->ch));
            w.u8(static_cast<std::uint8_t>(p->spacing));
            w.u32(p->span.id);
        } else if (auto* lit = tree.literal()) {
            w.u8(kLiteral);
            w.u8(static_cast<std::uint8_t>(lit->kind));
            w.u32(lit->span.id);
            w.string(lit->text);
        }
    }
}

Result<TokenStream, DecodeError> read_output_stream(Reader& r, std::size_t depth) {
    if (depth > kMaxDepth) return fail(r.error("token groups nested too deeply"));
    VORN_TRY(std::uint32_t count, r.u32());
    TokenStream out;
    out.trees.reserve(std::min<std::size_t>(count, 1024));
    for (std::uint32_t i = 0; i < count; ++i) {
        auto at = r.error("unknown token tag");
        VORN_TRY(std::uint8_t tag, r.u8());
        switch (tag) {
            case kGroup: {
                Group g;
                VORN_TRY(g.delimiter, read_delimiter(r));
                VORN_TRY(std::uint32_t span, r.u32());
                g.span = g.open = g.close = Span{span};
                VORN_TRY(g.stream, read_output_stream(r, depth + 1));
                out.push(std::move(g));
                break;
            }
            case kIdent: {
                Ident id;
                VORN_TRY(id.raw, read_flag(r));
                VORN_TRY(id.span.id, r.u32());
                VORN_TRY(id.name, r.string());
                out.push(std::move(id));
                break;
            }
            case kPunct: {
                Punct p;
                VORN_TRY(std::uint8_t ch, r.u8());
                p.ch = static_cast<char>(ch);
                VORN_TRY(p.spacing, read_spacing(r));
                VORN_TRY(p.span.id, r.u32());
                out.push(p);
                break;
            }
            case kLiteral: {
                Literal lit;
                auto kind_at = r.error("invalid literal kind");
                VORN_TRY(std::uint8_t kind, r.u8());
                if (kind > static_cast<std::uint8_t>(Literal::Kind::StringValue)) return fail(kind_at);
                lit.kind = static_cast<Literal::Kind>(kind);
                VORN_TRY(lit.span.id, r.u32());
                VORN_TRY(lit.text, r.string());
                out.push(std::move(lit));
                break;
            }
            default:
                return fail(at);
        }
    }
    return out;
}

Result<void, DecodeError> expect_version(Reader& r) {
    auto at = r.error("unsupported buffer version");
    VORN_TRY(std::uint8_t version, r.u8());
    if (version != kFormatVersion) return fail(at);
    return {};
}

Result<void, DecodeError> expect_end(const Reader& r) {
    if (!r.at_end()) return fail(r.error("trailing bytes after the last value"));
    return {};
}

}  // namespace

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
    for (const TokenStream& s : streams) write_input_stream(w, s);
    w.u32(features);
    return std::move(w).finish();
}

std::vector<std::uint8_t> encode_output(const Output& output) {
    Writer w;
    w.u8(kFormatVersion);
    if (auto* tokens = std::get_if<TokenStream>(&output)) {
        w.u8(kTokens);
        write_output_stream(w, *tokens);
    } else {
        w.u8(kStop);
        w.string(std::get<Stop>(output).message);
    }
    return std::move(w).finish();
}

Result<Output, DecodeError> decode_output(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    VORN_CHECK(expect_version(r));
    auto at = r.error("unknown outcome");
    VORN_TRY(std::uint8_t outcome, r.u8());
    Output output;
    if (outcome == kTokens) {
        VORN_TRY(TokenStream tokens, read_output_stream(r, 0));
        output = std::move(tokens);
    } else if (outcome == kStop) {
        VORN_TRY(std::string message, r.string());
        output = Stop{std::move(message)};
    } else {
        return fail(at);
    }
    VORN_CHECK(expect_end(r));
    return output;
}

}  // namespace vorn::macros::bridge
