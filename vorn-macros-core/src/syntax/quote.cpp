/*
 * Turns template text and named values into token streams. The text is lexed, compiled into a tree
 * of nodes and cached; each quote call then walks that tree, copying fixed tokens and asking the
 * bound values to append their own. Stretches without interpolation are also rendered to text in
 * advance, and go out as a single tree when the span is the call site, the template stays cached
 * and a scope is open on the thread. Errors stop the walk, and the caller gets either an error
 * string or `compile_error!` tokens in place of the partial output.
 */
#include "vorn-macros-core/src/syntax/quote.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vorn-macros-core/src/bridge/codec.hpp"
#include "vorn-macros-core/src/syntax/lexer.hpp"

namespace vorn::macros::syntax {

namespace {

// A count rather than a flag, so that scopes can nest: text runs stay on until the outermost one
// closes. Each thread has its own.
thread_local std::size_t open_text_run_scopes = 0;

// A template, lexed once: tokens to copy, groups, `#name` interpolations,
// `#(...) sep *` repetitions, and runs of tokens and groups without any of
// those, which the bridge takes as text when they are placed at the call site.
struct Node {
    enum class Kind : std::uint8_t { Token, Group, Var, Repeat, Text };
    Kind kind = Kind::Token;
    TokenTree token = Punct{};         // Token
    Delimiter delimiter{};             // Group
    std::vector<Node> children;        // Group, Repeat; Text: its tokens and groups
    std::string name;                  // Var
    std::optional<Punct> separator;    // Repeat
    std::vector<std::string> names;    // Repeat: every name used inside
    std::unique_ptr<QuotedText> text;  // Text
};

// Not modified once compiled() has returned it, so threads can share one instance without a lock.
struct Template {
    std::vector<Node> nodes;
    std::string error;  // set when the template itself is broken
    bool kept = false;  // in the cache, for as long as the process runs
};

// Descends into nested repetitions too, so an outer repetition also lists the names of the inner
// ones. Duplicates stay in; emit_repeat drops them.
void collect_names(const std::vector<Node>& nodes, std::vector<std::string>& names) {
    for (const Node& node : nodes) {
        if (node.kind == Node::Kind::Var) names.push_back(node.name);
        collect_names(node.children, names);
    }
}

// Looks ahead from each `#` to tell interpolation from an ordinary `#`. A `#` that ends its
// stream, stands before `[`, or stands before a parenthesis with no `*` after it stays a token,
// and the group behind it is compiled on the next turn of the loop.
std::vector<Node> compile(const TokenStream& tokens) {
    std::vector<Node> nodes;
    const auto& trees = tokens.trees;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        const TokenTree& tree = trees[i];
        const Punct* pound = tree.punct();
        if (pound && pound->ch == '#' && i + 1 < trees.size()) {
            const TokenTree& next = trees[i + 1];
            if (const Ident* ident = next.ident()) {
                Node var;
                var.kind = Node::Kind::Var;
                // The `r#` prefix becomes part of the name, so `#r#type` looks up an argument
                // named `r#type`.
                var.name = ident->raw ? "r#" + ident->name : ident->name;
                nodes.push_back(std::move(var));
                ++i;
                continue;
            }
            const Group* group = next.group();
            if (group && group->delimiter == Delimiter::Parenthesis && i + 2 < trees.size()) {
                const Punct* a = trees[i + 2].punct();
                const Punct* b = i + 3 < trees.size() ? trees[i + 3].punct() : nullptr;
                std::optional<Punct> separator;
                std::size_t consumed = 0;
                // Tested before the separator form, so a `*` right after the parenthesis always
                // ends the repetition and cannot itself be a separator.
                if (a && a->ch == '*') {
                    consumed = 3;
                } else if (a && b && b->ch == '*') {
                    separator = *a;
                    // In `#(#f),*` the comma's neighbour in the template is the `*`, which is not
                    // emitted. Its spacing there says nothing about the output, where the next
                    // repetition follows it.
                    separator->spacing = Spacing::Alone;
                    consumed = 4;
                }
                if (consumed > 0) {
                    Node repeat;
                    repeat.kind = Node::Kind::Repeat;
                    repeat.children = compile(group->stream);
                    repeat.separator = separator;
                    collect_names(repeat.children, repeat.names);
                    nodes.push_back(std::move(repeat));
                    // The loop's own `++i` accounts for one tree. `#(#f),*` spans four, so `i`
                    // moves by 3 here and by 1 there.
                    i += consumed - 1;
                    continue;
                }
            }
        }
        if (const Group* group = tree.group()) {
            Node node;
            node.kind = Node::Kind::Group;
            node.delimiter = group->delimiter;
            node.children = compile(group->stream);
            nodes.push_back(std::move(node));
        } else {
            Node node;
            node.token = tree;
            nodes.push_back(std::move(node));
        }
    }
    return nodes;
}

// An empty group counts as fixed. One interpolation at any depth makes all the groups around it
// not fixed.
bool is_fixed(const Node& node) {
    if (node.kind == Node::Kind::Token) return true;
    if (node.kind != Node::Kind::Group) return false;
    return std::all_of(node.children.begin(), node.children.end(), is_fixed);
}

// 0 for a stream without groups; `a (b [c])` gives 2.
std::size_t group_depth(const TokenStream& tokens) {
    std::size_t depth = 0;
    for (const TokenTree& tree : tokens.trees) {
        if (const Group* group = tree.group()) depth = std::max(depth, 1 + group_depth(group->stream));
    }
    return depth;
}

// Expects nodes that passed is_fixed: whatever is not a token is taken to be a group. The tokens
// keep the call-site span they were lexed with, and the groups are given the same.
void emit_fixed(const std::vector<Node>& nodes, std::size_t begin, std::size_t end, TokenStream& out) {
    for (std::size_t i = begin; i < end; ++i) {
        const Node& node = nodes[i];
        if (node.kind == Node::Kind::Token) {
            out.push(node.token);
        } else {
            Group group{node.delimiter, {}, Span::call_site(), Span::call_site(), Span::call_site()};
            emit_fixed(node.children, 0, node.children.size(), group.stream);
            out.push(std::move(group));
        }
    }
}

bool is_joint(const Node& node) {
    const Punct* punct = node.kind == Node::Kind::Token ? node.token.punct() : nullptr;
    return punct && punct->spacing == Spacing::Joint;
}

// Gathers every run of tokens and groups that interpolate nothing into one
// Text node. A run does not end in joint punctuation: whether that travels
// as text depends on the token after it, which the template does not fix.
void gather_text(std::vector<Node>& nodes) {
    std::vector<Node> gathered;
    gathered.reserve(nodes.size());
    std::size_t i = 0;
    while (i < nodes.size()) {
        // An interpolating node splits the run. Its children are gathered on their own, so the
        // fixed parts inside a group or repetition become text as well.
        if (!is_fixed(nodes[i])) {
            gather_text(nodes[i].children);
            gathered.push_back(std::move(nodes[i++]));
            continue;
        }
        std::size_t end = i;
        while (end < nodes.size() && is_fixed(nodes[end])) ++end;
        // With `x` and a Joint `:` before an interpolation, `end` is i + 2 and `run_end` is i + 1:
        // `x` becomes text and the `:` stays a token. If the whole run is joint punctuation, no
        // text is made.
        std::size_t run_end = end;
        while (run_end > i && is_joint(nodes[run_end - 1])) --run_end;
        if (run_end > i) {
            auto text = std::make_unique<QuotedText>();
            // Copies the tokens out before the nodes are moved below. If the text cannot be
            // rendered, the nodes are still intact for the loop that pushes them one by one.
            emit_fixed(nodes, i, run_end, text->tokens);
            if (auto rendered = bridge::text_of(text->tokens)) {
                text->text = std::move(*rendered);
                text->depth = group_depth(text->tokens);
                Node node;
                node.kind = Node::Kind::Text;
                node.text = std::move(text);
                // The nodes stay beside their text, since the instantiator falls back to them when
                // it may not emit a text run. They are not gathered again, so a Text node never
                // holds another one.
                node.children.assign(
                    std::make_move_iterator(nodes.begin() + static_cast<std::ptrdiff_t>(i)),
                    std::make_move_iterator(nodes.begin() + static_cast<std::ptrdiff_t>(run_end)));
                gathered.push_back(std::move(node));
                i = run_end;
            }
        }
        // Takes what did not become text: the trailing joint punctuation, or the whole run.
        for (; i < end; ++i) gathered.push_back(std::move(nodes[i]));
    }
    nodes = std::move(gathered);
}

// `is_transparent`, together with `std::equal_to<>`, lets the cache be searched with a string_view
// without building a std::string for each quote call.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The lock is held through lexing and compiling, so two threads asking for the same new template
// do not compile it twice. A template that does not lex is cached too, with its error.
std::shared_ptr<const Template> compiled(std::string_view text) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<const Template>, StringHash, std::equal_to<>>
        cache;
    std::lock_guard lock(mutex);
    if (auto found = cache.find(text); found != cache.end()) return found->second;
    auto tmpl = std::make_shared<Template>();
    auto tokens = lex(text, Span::call_site());
    if (tokens) {
        tmpl->nodes = compile(*tokens);
        gather_text(tmpl->nodes);
    } else {
        tmpl->error = fmt::format("quote template does not lex: {}", tokens.error().message());
    }
    // Templates are constants of the code base, so the cache stays small; the
    // bound only guards against a caller that builds template text at run time.
    constexpr std::size_t kMaxCachedTemplates = 4096;
    if (cache.size() < kMaxCachedTemplates) {
        // Entries are never erased, and a rehash moves only the shared pointers. That keeps the
        // address of a kept template's QuotedText valid for the text runs that point to it. Past
        // the bound, the template lives only as long as the returned pointer.
        tmpl->kept = true;
        cache.emplace(std::string(text), tmpl);
    }
    return tmpl;
}

struct Binding {
    const QuoteArg* arg;
    std::size_t index;  // inside a repetition over it
};

// Walks the nodes of one template for one quote call. The first error is stored in `error` and
// ends the walk; what was appended by then stays in the output for the caller to remove.
class Instantiator {
public:
    // Text runs refer to the template; one that is not kept is gone when
    // the quote call returns.
    Instantiator(Span span, std::span<const QuoteArg> args, bool kept)
        : span_(span),
          args_(args),
          text_runs_(kept && span == Span::call_site() && open_text_run_scopes > 0) {}

    std::string error;

    void emit(const std::vector<Node>& nodes, TokenStream& out) {
        // Geometric growth: the same stream takes the output of many
        // templates, and an exact reservation each time would move every
        // earlier tree again.
        if (const std::size_t needed = out.trees.size() + nodes.size(); needed > out.trees.capacity())
            out.trees.reserve(std::max(needed, 2 * out.trees.capacity()));
        for (const Node& node : nodes) {
            // After a failure deeper down, the enclosing loops still run, but each emit returns
            // here before adding a node.
            if (!error.empty()) return;
            switch (node.kind) {
                case Node::Kind::Token: {
                    TokenTree& token = out.trees.emplace_back(node.token);
                    // Templates are lexed at the call site, where most of
                    // them are placed.
                    if (span_ != Span::call_site()) {
                        std::visit(
                            [&](auto& t) {
                                if constexpr (!std::is_same_v<std::decay_t<decltype(t)>, Group>)
                                    t.span = span_;
                            },
                            static_cast<TokenTree::variant&>(token));
                    }
                    break;
                }
                case Node::Kind::Group: {
                    // Filled where it stands: emitting into the group's own
                    // stream leaves `out` alone.
                    auto& group = std::get<Group>(
                        out.trees.emplace_back(Group{node.delimiter, {}, span_, span_, span_}));
                    emit(node.children, group.stream);
                    break;
                }
                case Node::Kind::Var:
                    emit_var(node.name, out);
                    break;
                case Node::Kind::Repeat:
                    emit_repeat(node, out);
                    break;
                case Node::Kind::Text:
                    if (text_runs_)
                        out.trees.emplace_back(TextRun{node.text.get(), Span::call_site()});
                    else
                        emit(node.children, out);
                    break;
            }
        }
    }

private:
    const QuoteArg* find(std::string_view name) const {
        for (const QuoteArg& arg : args_) {
            if (arg.name == name) return &arg;
        }
        return nullptr;
    }

    // A single value is inserted wherever it is named, inside a repetition or not. A list needs an
    // active binding to tell which element is meant.
    void emit_var(const std::string& name, TokenStream& out) {
        const QuoteArg* arg = find(name);
        if (!arg) {
            error = fmt::format("quote template names `#{}`, which is not bound", name);
            return;
        }
        if (!arg->value.repeated()) {
            arg->value.emit(0, out);
            return;
        }
        // Searched from the back so that the innermost repetition wins when nested ones go over
        // the same list.
        for (auto it = active_.rbegin(); it != active_.rend(); ++it) {
            if (it->arg == arg) {
                arg->value.emit(it->index, out);
                return;
            }
        }
        error = fmt::format("quote template uses the list `#{}` outside a repetition", name);
    }

    // Finds the lists among the names used inside, checks that they agree in length, then emits
    // the children once per index. Since names of nested repetitions count here, `#(#a #(#b),*);*`
    // needs `a` and `b` equally long; with two elements each, every outer pass emits one `a` and
    // both `b`s.
    void emit_repeat(const Node& node, TokenStream& out) {
        std::vector<const QuoteArg*> lists;
        for (const std::string& name : node.names) {
            const QuoteArg* arg = find(name);
            if (!arg) {
                error = fmt::format("quote template names `#{}`, which is not bound", name);
                return;
            }
            if (arg->value.repeated() && std::find(lists.begin(), lists.end(), arg) == lists.end())
                lists.push_back(arg);
        }
        // Without a list there is no length to repeat by, so a repetition using only single
        // values, or no names, is an error rather than one pass.
        if (lists.empty()) {
            error = "quote template repeats over no list";
            return;
        }
        const std::size_t count = lists.front()->value.count();
        for (const QuoteArg* list : lists) {
            if (list->value.count() != count) {
                error = fmt::format(
                    "quote template repeats over lists of different lengths (`#{}`: {}, `#{}`: {})",
                    lists.front()->name, count, list->name, list->value.count());
                return;
            }
        }
        const std::size_t depth = active_.size();
        for (const QuoteArg* list : lists) active_.push_back(Binding{list, 0});
        for (std::size_t i = 0; i < count; ++i) {
            // Only the bindings pushed by this call advance; those below `depth` belong to
            // enclosing repetitions.
            for (std::size_t k = depth; k < active_.size(); ++k) active_[k].index = i;
            // Placed before every pass but the first, so three elements get two separators and an
            // empty list emits nothing at all.
            if (i > 0 && node.separator) {
                Punct separator = *node.separator;
                separator.span = span_;
                out.push(separator);
            }
            emit(node.children, out);
        }
        active_.resize(depth);
    }

    Span span_;
    std::span<const QuoteArg> args_;
    bool text_runs_;
    std::vector<Binding> active_;
};

// Builds `::std::compile_error!("message");`. The leading `::` keeps a local item called `std`
// from being picked up, and the Joint first colons make each pair read as one path separator.
TokenStream compile_error_tokens(const std::string& message, Span span) {
    TokenStream out;
    out.push(Punct{':', Spacing::Joint, span});
    out.push(Punct{':', Spacing::Alone, span});
    out.push(Ident{"std", false, span});
    out.push(Punct{':', Spacing::Joint, span});
    out.push(Punct{':', Spacing::Alone, span});
    out.push(Ident{"compile_error", false, span});
    out.push(Punct{'!', Spacing::Alone, span});
    TokenStream message_tokens;
    message_tokens.push(Literal::string(message, span));
    out.push(Group{Delimiter::Parenthesis, std::move(message_tokens), span, span, span});
    out.push(Punct{';', Spacing::Alone, span});
    return out;
}

// Leaves text runs untouched, having no branch for them; respan expands them first.
void respan_into(TokenStream& tokens, Span span) {
    for (TokenTree& tree : tokens.trees) {
        if (Group* g = tree.group()) {
            g->span = g->open = g->close = span;
            respan_into(g->stream, span);
        } else if (Ident* i = tree.ident()) {
            i->span = span;
        } else if (Punct* p = tree.punct()) {
            p->span = span;
        } else if (Literal* l = tree.literal()) {
            l->span = span;
        }
    }
}

// Either appends the whole instantiation to `out` or leaves it with the trees it had before.
// Holding the shared pointer keeps an uncached template alive while it is being walked.
Result<void, std::string> try_quote_into(TokenStream& out, Span span, std::string_view tmpl,
                                         std::span<const QuoteArg> args) {
    const auto compiled_template = compiled(tmpl);
    if (!compiled_template->error.empty()) return fail(compiled_template->error);
    Instantiator instantiator(span, args, compiled_template->kept);
    const std::size_t before = out.trees.size();
    instantiator.emit(compiled_template->nodes, out);
    if (!instantiator.error.empty()) {
        // Drop the partial output.
        out.trees.erase(out.trees.begin() + static_cast<std::ptrdiff_t>(before), out.trees.end());
        return fail(std::move(instantiator.error));
    }
    return {};
}

// Records each name once per list, in order of first use. Once below a repetition, `repeated`
// stays true for everything nested in it. In `#x #(#x)*` the name lands in both lists.
void collect_template_names(const std::vector<Node>& nodes, bool repeated, TemplateNames& names) {
    for (const Node& node : nodes) {
        if (node.kind == Node::Kind::Var) {
            auto& list = repeated ? names.repeated : names.single;
            if (std::find(list.begin(), list.end(), node.name) == list.end()) list.push_back(node.name);
        }
        collect_template_names(node.children, repeated || node.kind == Node::Kind::Repeat, names);
    }
}

}  // namespace

TextRunScope::TextRunScope() {
    ++open_text_run_scopes;
}
TextRunScope::~TextRunScope() {
    --open_text_run_scopes;
}

Result<TemplateNames, std::string> template_names(std::string_view tmpl) {
    const auto compiled_template = compiled(tmpl);
    if (!compiled_template->error.empty()) return fail(compiled_template->error);
    TemplateNames names;
    collect_template_names(compiled_template->nodes, false, names);
    return names;
}

Result<TokenStream, std::string> try_quote(Span span, std::string_view tmpl, std::span<const QuoteArg> args) {
    TokenStream out;
    VORN_CHECK(try_quote_into(out, span, tmpl, args));
    return out;
}

void quote_into(TokenStream& out, Span span, std::string_view tmpl, std::initializer_list<QuoteArg> args) {
    auto done = try_quote_into(out, span, tmpl, std::span<const QuoteArg>(args.begin(), args.size()));
    // The partial output is already gone, so `out` holds its earlier trees followed by the error
    // tokens.
    if (!done) out.extend(compile_error_tokens(done.error(), span));
}

TokenStream quote(Span span, std::string_view tmpl, std::initializer_list<QuoteArg> args) {
    TokenStream out;
    quote_into(out, span, tmpl, args);
    return out;
}

TokenStream respan(TokenStream tokens, Span span) {
    // The tokens behind a run belong to the shared template and cannot be given a span there, so
    // the run is replaced by its own trees first.
    if (has_text_runs(tokens)) tokens = expand_text_runs(tokens);
    respan_into(tokens, span);
    return tokens;
}

// Only the group's three spans are set; the trees in `stream` keep theirs.
Group make_group(Delimiter delimiter, TokenStream stream, Span span) {
    return Group{delimiter, std::move(stream), span, span, span};
}

// `tokens` must not be `out` itself: a vector may not insert a range of its own elements.
void to_tokens(const TokenStream& tokens, TokenStream& out) {
    out.trees.insert(out.trees.end(), tokens.trees.begin(), tokens.trees.end());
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

}  // namespace vorn::macros::syntax
