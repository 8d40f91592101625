/*
 * Flattens a token stream into one indexed Buffer and walks it with cursors that hold little more
 * than two indices and two spans. Forks and the cursors returned for a group's content share that
 * Buffer, so copying a cursor is cheap and positions taken from different cursors over one input
 * can be compared. Peeking methods compute a position and leave the cursor alone; consuming
 * methods set pos_ and prev_ only once their checks have passed, so a failed call leaves the
 * cursor where it was. The nesting and link counters sit in the Buffer too, and so apply to all
 * its cursors together.
 */
#include "vorn-macros-core/src/syntax/parse.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vorn-macros-core/src/syntax/ident.hpp"

namespace vorn::macros::syntax {

namespace detail {

// The token trees of one top-level stream, flattened: a group's entry is
// followed by its content and an End entry, so a cursor is an index and
// entering or leaving a group is a step.
struct Buffer {
    // For `a (b) c` the entries are 0 `a`, 1 the group, 2 `b`, 3 its End, 4 `c` and 5 the final
    // End. Entry 1 has end 3 and entry 3 has end 1.
    struct Entry {
        const TokenTree* tree;  // the token, or for End the group that ends
        std::size_t end;        // a group's End index; for End, its group's index
        bool is_end;
        bool invisible = false;  // the start or End of a None-delimited group
    };
    TokenStream source;  // a copy of the input (text runs expanded), which the entries point into
    std::vector<Entry> entries;
    mutable std::size_t depth = 0;  // current nesting of the tree parsers
    mutable std::size_t links = 0;  // operator and postfix links read so far

    // The entries hold pointers into source, so source must be initialised first and must not
    // change afterwards. For the same reason a Buffer is shared by pointer: the entries of a copy
    // would still point into the original.
    explicit Buffer(const TokenStream& input) : source(expand_text_runs(input)) {
        const TokenStream& tokens = source;
        entries.reserve(tokens.size() + 1);
        // Iterative, so that no nesting depth can exhaust the stack.
        struct Frame {
            const TokenStream* stream;
            std::size_t next;
            std::size_t group_entry;
        };
        std::vector<Frame> stack{{&tokens, 0, 0}};
        while (!stack.empty()) {
            // This reference dies as soon as the stack is pushed or popped. That is why
            // group_entry is copied before the pop, and next is advanced before a group's frame is
            // pushed.
            Frame& frame = stack.back();
            if (frame.next == frame.stream->trees.size()) {
                const std::size_t start = frame.group_entry;
                stack.pop_back();
                // An empty stack means the top-level stream has ended. It has no group entry to
                // patch, and its End is added after the loop.
                if (!stack.empty()) {
                    entries[start].end = entries.size();
                    entries.push_back(Entry{entries[start].tree, start, true, entries[start].invisible});
                }
                continue;
            }
            const TokenTree& tree = frame.stream->trees[frame.next++];
            const Group* group = tree.group();
            // The group's end is not known yet, so 0 is stored and replaced when its frame is
            // popped.
            entries.push_back(Entry{&tree, 0, false, group && group->delimiter == Delimiter::None});
            if (group) stack.push_back(Frame{&group->stream, 0, entries.size() - 1});
        }
        // This last entry has no tree. It is the end position of a top-level cursor, so code must
        // compare a position with end_pos_ before it reads the tree there.
        entries.push_back(Entry{nullptr, 0, true});
    }

    // Tells whether an invisible group closes here, which lets raw_pos leave finished groups
    // without entering new ones.
    bool is_none_end(std::size_t pos) const { return entries[pos].is_end && entries[pos].invisible; }
};

}  // namespace detail

namespace {

std::string_view delimiter_name(Delimiter d) {
    switch (d) {
        case Delimiter::Parenthesis:
            return "parentheses";
        case Delimiter::Brace:
            return "curly braces";
        case Delimiter::Bracket:
            return "square brackets";
        case Delimiter::None:
            return "invisible group";
    }
    return "group";
}

}  // namespace

ParseStream::ParseStream(const TokenStream& tokens, Span end)
    : buffer_(std::make_shared<detail::Buffer>(tokens)), end_(end), prev_(end) {
    // The index of the final End entry, so the readable range stops just before it.
    end_pos_ = buffer_->entries.size() - 1;
}

ParseStream::ParseStream(std::shared_ptr<const detail::Buffer> buffer, std::size_t begin, std::size_t end,
                         Span end_span, Span prev)
    : buffer_(std::move(buffer)), pos_(begin), end_pos_(end), end_(end_span), prev_(prev) {}

// Position of the next tree, leaving invisible groups that have ended.
static std::size_t raw_pos(const detail::Buffer& b, std::size_t pos, std::size_t end) {
    while (pos < end && b.is_none_end(pos)) ++pos;
    return pos;
}

// Steps over both the starts and the Ends of invisible groups, so it enters and leaves them alike.
// With an invisible group at 0, `x` at 1 and its End at 2, position 0 gives 1 and position 2 gives
// 3. The bound at end_pos_ keeps a cursor over a group's content from running out of that group.
std::size_t ParseStream::skip_none(std::size_t pos) const {
    const auto& entries = buffer_->entries;
    while (pos < end_pos_ && entries[pos].invisible) ++pos;
    return pos;
}

// Input that holds nothing but empty invisible groups counts as empty here, although peek_tree
// still returns such a group.
bool ParseStream::is_empty() const {
    return skip_none(pos_) >= end_pos_;
}

Span ParseStream::span() const {
    const std::size_t p = skip_none(pos_);
    if (p >= end_pos_) return end_;
    return buffer_->entries[p].tree->span();
}

Span ParseStream::prev_span() const {
    return prev_;
}

SyntaxError ParseStream::error(std::string_view message) const {
    const std::size_t p = skip_none(pos_);
    if (p >= end_pos_) return SyntaxError(fmt::format("unexpected end of input, {}", message), end_);
    const TokenTree* tree = buffer_->entries[p].tree;
    // When the next token is a visible group, the error covers it from its first to its last span.
    return SyntaxError(std::string(message), tree->first_span(), tree->last_span());
}

// Uses raw_pos, not skip_none, so an invisible group is returned as a single tree.
const TokenTree* ParseStream::peek_tree() const {
    const std::size_t p = raw_pos(*buffer_, pos_, end_pos_);
    return p < end_pos_ ? buffer_->entries[p].tree : nullptr;
}

const Ident* ParseStream::peek_ident_token() const {
    const std::size_t p = skip_none(pos_);
    return p < end_pos_ ? buffer_->entries[p].tree->ident() : nullptr;
}
const Punct* ParseStream::peek_punct_token() const {
    const std::size_t p = skip_none(pos_);
    return p < end_pos_ ? buffer_->entries[p].tree->punct() : nullptr;
}
const Literal* ParseStream::peek_literal_token() const {
    const std::size_t p = skip_none(pos_);
    return p < end_pos_ ? buffer_->entries[p].tree->literal() : nullptr;
}

// Matches `op` char by char from `pos`; returns the position after it, or
// npos. Every char but the last must be Joint.
static std::size_t match_punct(const ParseStream& s, const detail::Buffer& b, std::size_t pos,
                               std::size_t end, std::string_view op,
                               std::size_t (ParseStream::*skip)(std::size_t) const) {
    // Only the text of the last char is compared, not its spacing, so `=` also matches the start
    // of `==`. Callers that need to tell them apart must test the longer operator too. Conversely
    // `::` fails on `: :`, because the first colon is not Joint.
    for (std::size_t i = 0; i < op.size(); ++i) {
        // Skipping before each char lets an operator match even when an invisible group starts or
        // ends between its chars.
        pos = (s.*skip)(pos);
        if (pos >= end) return std::string_view::npos;
        const Punct* p = b.entries[pos].tree->punct();
        if (!p || b.entries[pos].is_end || p->ch != op[i]) return std::string_view::npos;
        if (i + 1 < op.size() && p->spacing != Spacing::Joint) return std::string_view::npos;
        ++pos;
    }
    return pos;
}

// Runs the same match as expect_punct, so when this returns true, expect_punct with the same op
// succeeds from the same position.
bool ParseStream::peek_punct(std::string_view op) const {
    return match_punct(*this, *buffer_, pos_, end_pos_, op, &ParseStream::skip_none) !=
           std::string_view::npos;
}

bool ParseStream::peek_punct2(std::string_view op) const {
    std::size_t p = skip_none(pos_);
    if (p >= end_pos_) return false;
    const auto& e = buffer_->entries[p];
    // A group is stepped over whole, to the entry after its End. Any other token is one step, so
    // on `::<` the second token is the second colon.
    p = e.tree->group() ? e.end + 1 : p + 1;
    return match_punct(*this, *buffer_, p, end_pos_, op, &ParseStream::skip_none) != std::string_view::npos;
}

bool ParseStream::peek_ident() const {
    const Ident* ident = peek_ident_token();
    // A raw identifier passes even if its name is a keyword, which is how `r#type` can serve as a
    // name.
    return ident && (ident->raw || !is_keyword(ident->name));
}

bool ParseStream::peek_any_ident() const {
    return peek_ident_token() != nullptr;
}

bool ParseStream::peek_keyword(std::string_view keyword) const {
    const Ident* ident = peek_ident_token();
    return ident && !ident->raw && ident->name == keyword;
}

bool ParseStream::peek_lifetime() const {
    const Punct* p = peek_punct_token();
    if (!p || p->ch != '\'' || p->spacing != Spacing::Joint) return false;
    // The inner call finds the apostrophe and the outer one finds the token after it, in case an
    // invisible group separates the two.
    const std::size_t next = skip_none(skip_none(pos_) + 1);
    return next < end_pos_ && buffer_->entries[next].tree->ident() != nullptr &&
           !buffer_->entries[next].is_end;
}

bool ParseStream::peek_literal() const {
    if (peek_literal_token()) return true;
    // `true` and `false` arrive as identifier tokens, so they need their own test. The raw forms
    // do not count as literals.
    const Ident* ident = peek_ident_token();
    return ident && !ident->raw && (ident->name == "true" || ident->name == "false");
}

bool ParseStream::peek_group(Delimiter delimiter) const {
    // skip_none would walk straight past the start of an invisible group, so a search for one has
    // to use raw_pos.
    const std::size_t p = delimiter == Delimiter::None ? raw_pos(*buffer_, pos_, end_pos_) : skip_none(pos_);
    if (p >= end_pos_) return false;
    const Group* g = buffer_->entries[p].tree->group();
    return g && g->delimiter == delimiter;
}

ParseResult<Ident> ParseStream::parse_ident() {
    const Ident* ident = peek_ident_token();
    if (!ident) return fail(error("expected identifier"));
    if (!ident->raw && is_keyword(ident->name))
        return fail(error(fmt::format("expected identifier, found keyword `{}`", ident->name)));
    Ident result = *ident;
    // The peek gave a token and not its index, so the index is found again before stepping past
    // it.
    pos_ = skip_none(pos_) + 1;
    prev_ = result.span;
    return result;
}

// Leaves out the keyword test of parse_ident, so it also reads words like `self` or `crate`.
// expect_keyword relies on this after its own check.
ParseResult<Ident> ParseStream::parse_any_ident() {
    const Ident* ident = peek_ident_token();
    if (!ident) return fail(error("expected identifier"));
    Ident result = *ident;
    pos_ = skip_none(pos_) + 1;
    prev_ = result.span;
    return result;
}

ParseResult<Ident> ParseStream::expect_keyword(std::string_view keyword) {
    if (!peek_keyword(keyword)) return fail(error(fmt::format("expected `{}`", keyword)));
    return parse_any_ident();
}

ParseResult<Span> ParseStream::expect_punct(std::string_view op) {
    const std::size_t after = match_punct(*this, *buffer_, pos_, end_pos_, op, &ParseStream::skip_none);
    if (after == std::string_view::npos) return fail(error(fmt::format("expected `{}`", op)));
    // Read before pos_ moves, since it looks up the first char from the old position. For `->` at
    // entries 4 and 5, after is 6, the result is the span of entry 4, and prev_ becomes that of
    // entry 5.
    const Span first = buffer_->entries[skip_none(pos_)].tree->span();
    prev_ = buffer_->entries[after - 1].tree->span();
    pos_ = after;
    return first;
}

ParseResult<Literal> ParseStream::parse_literal_token() {
    const Literal* literal = peek_literal_token();
    if (!literal) return fail(error("expected literal"));
    Literal result = *literal;
    pos_ = skip_none(pos_) + 1;
    prev_ = result.span;
    return result;
}

ParseResult<Lit> ParseStream::parse_lit() {
    if (const Ident* ident = peek_ident_token();
        ident && !ident->raw && (ident->name == "true" || ident->name == "false")) {
        LitBool value{ident->name == "true", ident->span};
        pos_ = skip_none(pos_) + 1;
        prev_ = value.span;
        return Lit{value};
    }
    const Literal* literal = peek_literal_token();
    if (!literal) return fail(error("expected literal"));
    // The qualified name is needed because a plain parse_lit would find this member function. The
    // cursor moves only after the conversion has succeeded.
    VORN_TRY(Lit lit, syntax::parse_lit(*literal));
    pos_ = skip_none(pos_) + 1;
    prev_ = literal->span;
    return lit;
}

ParseResult<LitStr> ParseStream::parse_lit_str() {
    const Literal* literal = peek_literal_token();
    if (!literal) return fail(error("expected string literal"));
    VORN_TRY(Lit lit, syntax::parse_lit(*literal));
    auto* s = lit.get<LitStr>();
    // A literal of another kind is reported at that literal, because the cursor has not moved yet.
    if (!s) return fail(error("expected string literal"));
    pos_ = skip_none(pos_) + 1;
    prev_ = literal->span;
    return std::move(*s);
}

ParseResult<LitInt> ParseStream::parse_lit_int() {
    const Literal* literal = peek_literal_token();
    if (!literal) return fail(error("expected integer literal"));
    VORN_TRY(Lit lit, syntax::parse_lit(*literal));
    auto* i = lit.get<LitInt>();
    if (!i) return fail(error("expected integer literal"));
    pos_ = skip_none(pos_) + 1;
    prev_ = literal->span;
    return std::move(*i);
}

ParseResult<LitBool> ParseStream::parse_lit_bool() {
    const Ident* ident = peek_ident_token();
    if (!ident || ident->raw || (ident->name != "true" && ident->name != "false"))
        return fail(error("expected boolean literal"));
    LitBool value{ident->name == "true", ident->span};
    pos_ = skip_none(pos_) + 1;
    prev_ = value.span;
    return value;
}

ParseResult<Lifetime> ParseStream::parse_lifetime() {
    if (!peek_lifetime()) return fail(error("expected lifetime"));
    // peek_lifetime has already checked both tokens, so these two positions can be read without
    // further tests.
    const std::size_t quote = skip_none(pos_);
    const std::size_t name = skip_none(quote + 1);
    Lifetime lifetime{buffer_->entries[quote].tree->span(), *buffer_->entries[name].tree->ident()};
    pos_ = name + 1;
    prev_ = lifetime.ident.span;
    return lifetime;
}

ParseResult<TokenTree> ParseStream::parse_token_tree() {
    const std::size_t p = raw_pos(*buffer_, pos_, end_pos_);
    if (p >= end_pos_) return fail(error("expected token tree"));
    const auto& e = buffer_->entries[p];
    // Copies the tree out of the shared Buffer. An invisible group is copied whole, and the cursor
    // then lands after its End.
    TokenTree tree = *e.tree;
    pos_ = e.tree->group() ? e.end + 1 : p + 1;
    prev_ = e.tree->last_span();
    return tree;
}

ParseResult<ParseStream::GroupContent> ParseStream::parse_group(Delimiter delimiter) {
    if (!peek_group(delimiter)) return fail(error(fmt::format("expected {}", delimiter_name(delimiter))));
    const std::size_t p = delimiter == Delimiter::None ? raw_pos(*buffer_, pos_, end_pos_) : skip_none(pos_);
    const auto& e = buffer_->entries[p];
    const Group* group = e.tree->group();
    // The content cursor covers the entries between the group and its End, and carries the close
    // span for errors at its end. This stream moves past the whole group at once, so a caller that
    // wants leftovers rejected must call expect_end on the content.
    GroupContent content{group, ParseStream(buffer_, p + 1, e.end, group->close, group->open)};
    pos_ = e.end + 1;
    prev_ = group->close;
    return content;
}

std::optional<ParseStream::GroupContent> ParseStream::parse_invisible_group() {
    if (!peek_group(Delimiter::None)) return std::nullopt;
    auto content = parse_group(Delimiter::None);
    // parse_group repeats the check that has just passed from the same position, so its result
    // holds a value here.
    return std::move(content).value();
}

TokenStream ParseStream::parse_rest() {
    // A fork placed at the end lets tokens_until do the copying with its usual handling of groups.
    ParseStream end = *this;
    end.pos_ = end_pos_;
    TokenStream rest = tokens_until(end);
    if (pos_ < end_pos_) {
        const std::size_t last = end_pos_ - 1;
        const auto& e = buffer_->entries[last];
        // If the last entry is an End, the last thing consumed is a group's closing side. With
        // nothing left to read, prev_ keeps its value.
        if (e.is_end)
            prev_ = e.tree->group()->close;
        else
            prev_ = e.tree->span();
    }
    pos_ = end_pos_;
    return rest;
}

ParseResult<void> ParseStream::expect_end() const {
    if (!is_empty()) return fail(error("unexpected token"));
    return {};
}

namespace {

// The token trees of entries [begin, stop), as tokens_until describes.
TokenStream copy_range(const detail::Buffer& b, std::size_t begin, std::size_t stop) {
    // Two passes: count the trees, then copy them into a stream of that size.
    auto walk = [&](auto&& take) {
        // An End met here belongs either to a group that was already open at begin or to one the
        // walk went into, so it is skipped. Groups taken whole are jumped over together with their
        // End.
        std::size_t i = begin;
        while (i < stop) {
            const auto& e = b.entries[i];
            if (e.is_end) {
                ++i;
            } else if (e.tree->group()) {
                // An invisible group whose content was read to its end counts as taken whole.
                if (e.end < stop || (e.invisible && e.end == stop)) {
                    take(*e.tree);
                    i = e.end + 1;
                } else {
                    // Take an invisible group at 0 holding `a + b` with its End at 4. Stopping at
                    // 2 finds the group unfinished and copies only `a`, while stopping at 4 copies
                    // the group itself.
                    ++i;  // partly consumed invisible group: take its consumed content
                }
            } else {
                take(*e.tree);
                ++i;
            }
        }
    };
    std::size_t count = 0;
    walk([&](const TokenTree&) { ++count; });
    TokenStream out;
    out.trees.reserve(count);
    walk([&](const TokenTree& tree) { out.trees.push_back(tree); });
    return out;
}

}  // namespace

TokenStream ParseStream::tokens_until(const ParseStream& later) const {
    // Both cursors must come from the same Buffer, since only indices are compared. A later cursor
    // that is really behind this one gives an empty stream.
    return copy_range(*buffer_, pos_, std::min(later.pos_, end_pos_));
}

TokenRange ParseStream::range_until(const ParseStream& later) const {
    return TokenRange(buffer_, pos_, std::min(later.pos_, end_pos_));
}

const TokenStream& TokenRange::stream() const {
    // The first call makes the copy and the following ones return it. A default-made range has no
    // buffer and gives an empty stream.
    if (!copied_) {
        copied_ =
            std::make_shared<const TokenStream>(buffer_ ? copy_range(*buffer_, begin_, end_) : TokenStream{});
        // Must come after the copy, which reads the buffer. Dropping it lets the whole input be
        // freed once no cursor or range holds it.
        buffer_.reset();
    }
    return *copied_;
}

// Deep enough for any real code, shallow enough for the default stack.
constexpr std::size_t kMaxNesting = 256;

ParseResult<void> ParseStream::enter() {
    // The 256th nested enter succeeds and the 257th fails. A failed enter adds nothing to depth,
    // so it must not be followed by leave.
    if (buffer_->depth >= kMaxNesting) return fail(error("nested too deeply"));
    ++buffer_->depth;
    return {};
}

void ParseStream::leave() {
    --buffer_->depth;
}

// Far more than any real expression; the tree stays shallow enough for the
// expansion's own stack (bridge/stack.hpp) however it is walked.
constexpr std::size_t kMaxLinks = 100000;

ParseResult<void> ParseStream::count_link() {
    // The count is never lowered, and links read on an abandoned fork stay counted, so parsing the
    // same tokens twice counts them twice.
    if (++buffer_->links > kMaxLinks) return fail(error("expression too long"));
    return {};
}

SyntaxError error_spanned(const TokenStream& tokens, std::string message) {
    // An empty stream has no first or last tree to take a span from.
    if (tokens.empty()) return SyntaxError(std::move(message), Span::call_site());
    return SyntaxError(std::move(message), tokens.trees.front().first_span(),
                       tokens.trees.back().last_span());
}

}  // namespace vorn::macros::syntax
