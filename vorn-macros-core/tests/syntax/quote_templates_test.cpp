// Every quasi-quote template the handlers are built from, taken from their
// sources: each one lexes, every name it interpolates is bound at its call,
// and it instantiates (names inside a repetition bound to lists) into tokens
// that print and lex again. A broken template thus fails here instead of
// reaching a user as `compile_error!`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vorn-macros-core/src/syntax/lexer.hpp"
#include "vorn-macros-core/src/syntax/print.hpp"
#include "vorn-macros-core/src/syntax/quote.hpp"

namespace vorn::macros::syntax {
namespace {

namespace fs = std::filesystem;

// Template arguments that are neither literals nor variables assigned
// literals in the same file, with where their text comes from.
const std::pair<std::string_view, std::string_view> kRuntimeTemplates[] = {
    {"derives/row.cpp", "value"},  // `v` or `v.0`, literals at the two calls of `conversion`
};

// One record per template text, not per call: a call whose template is a variable assigned several
// literals yields several records that share the file, the line and the bound names.
struct Call {
    std::string file;
    int line = 0;
    std::string tmpl;
    std::vector<std::string> bound;
};

// A file that cannot be opened reads as an empty string, which the scan then treats as a source
// without calls.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A cursor over C++ source that steps over comments and string literals.
class Source {
public:
    explicit Source(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }

    // The end of the literal or comment starting at `pos`, or `pos` when none
    // starts there.
    std::size_t skip(std::size_t pos) const {
        // A comment on a last line without a newline makes `find` return npos, which `min` turns
        // into the end of the text.
        if (text_.compare(pos, 2, "//") == 0) return std::min(text_.find('\n', pos), text_.size());
        if (text_.compare(pos, 2, "/*") == 0) return text_.find("*/", pos) + 2;
        if (text_.compare(pos, 2, "R\"") == 0 && (pos == 0 || !is_ident(text_[pos - 1]))) {
            std::size_t open = text_.find('(', pos);
            // The closing mark repeats the delimiter: in `R"sql(x)sql"` the parenthesis is at `pos
            // + 5`, the delimiter is three characters long, and the search is for `)sql"`. A bare
            // quote or parenthesis in the body therefore does not end it.
            std::string close = ")" + text_.substr(pos + 2, open - pos - 2) + "\"";
            return text_.find(close, open) + close.size();
        }
        // An apostrophe right after an identifier character is a digit separator, as in `1'000`,
        // and must not open a character literal.
        if (text_[pos] == '"' || (text_[pos] == '\'' && (pos == 0 || !is_ident(text_[pos - 1])))) {
            char quote = text_[pos];
            std::size_t i = pos + 1;
            while (i < text_.size() && text_[i] != quote) i += text_[i] == '\\' ? 2 : 1;
            return i + 1;
        }
        // The unchanged position tells callers that this is ordinary code, which they must step
        // over themselves.
        return pos;
    }

    // The top-level arguments of the call whose `(` is at `open`, as text.
    std::vector<std::string> arguments(std::size_t open) const {
        std::vector<std::string> args;
        int depth = 0;
        std::size_t start = open + 1;
        // Starting on the `(` itself puts the call's own arguments at depth 1. `quote(s, "a, b",
        // {{"x", y}})` gives three pieces: the comma in the string is skipped and the one in the
        // braces is at depth 3. Pieces keep their surrounding whitespace, and `f()` gives one
        // empty piece.
        for (std::size_t i = open; i < text_.size();) {
            if (std::size_t end = skip(i); end != i) {
                i = end;
                continue;
            }
            char c = text_[i];
            if (c == '(' || c == '{' || c == '[') ++depth;
            if (c == ')' || c == '}' || c == ']') {
                if (--depth == 0) {
                    args.push_back(text_.substr(start, i - start));
                    return args;
                }
            }
            if (c == ',' && depth == 1) {
                args.push_back(text_.substr(start, i - start));
                start = i + 1;
            }
            ++i;
        }
        return args;
    }

    // The value of the string literals (raw or escaped, side by side) that
    // make up `expr`; none when it holds anything else.
    std::optional<std::string> literal_value(std::string_view expr) const {
        Source inner{std::string(expr)};
        std::string value;
        bool any = false;
        for (std::size_t i = 0; i < inner.text_.size();) {
            char c = inner.text_[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            std::size_t end = inner.skip(i);
            // A name or an operator leaves `skip` where it was, so an expression such as `cond ?
            // "a" : "b"` has no value here.
            if (end == i || inner.text_.compare(i, 2, "//") == 0) return std::nullopt;
            if (c == 'R') {
                std::size_t open = inner.text_.find('(', i);
                std::size_t delimiter = open - i - 2;
                // For `R"x(ab)x"`, `open` is 3, `end` is 9 and the delimiter is 1 long, so 9 - 3 -
                // 3 - 1 = 2 characters are taken. The fixed 3 covers both parentheses and the
                // final quote.
                value += inner.text_.substr(open + 1, end - open - 3 - delimiter);
            } else if (c == '"') {
                for (std::size_t k = i + 1; k + 1 < end; ++k) {
                    char ch = inner.text_[k];
                    if (ch == '\\') {
                        char e = inner.text_[++k];
                        // Escapes other than `\n` and `\t` yield the character after the
                        // backslash, which suits `\"` and `\\`.
                        value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                    } else {
                        value += ch;
                    }
                }
            } else {
                return std::nullopt;
            }
            any = true;
            i = end;
        }
        // Keeps a blank expression apart from `""`, which is a literal with an empty value.
        if (!any) return std::nullopt;
        return value;
    }

    static bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

private:
    std::string text_;
};

// The literals assigned to or initialising `name` in the file.
std::vector<std::string> assigned_literals(const Source& source, const std::string& name) {
    std::vector<std::string> values;
    // A comparison `name == x` matches too, but what follows the match then starts with `=`, is no
    // literal, and is dropped below.
    std::regex assignment("\\b" + name + "\\s*=\\s*");
    const std::string& text = source.text();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), assignment); it != std::sregex_iterator();
         ++it) {
        std::size_t start = static_cast<std::size_t>(it->position() + it->length());
        std::size_t end = start;
        // The initialiser ends at the first `;` in code; stepping over literals keeps the
        // semicolons inside a template from cutting it short.
        while (end < text.size() && text[end] != ';') {
            std::size_t next = source.skip(end);
            end = next == end ? end + 1 : next;
        }
        if (auto value = source.literal_value(std::string_view(text).substr(start, end - start)))
            values.push_back(*value);
    }
    return values;
}

std::vector<Call> template_calls() {
    std::vector<Call> calls;
    const fs::path root = fs::path(VORN_SOURCE_DIR) / "vorn-macros-core" / "src";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".cpp" || entry.path().filename() == "quote.cpp") continue;
        // The generic form uses forward slashes on each platform, as the paths in
        // `kRuntimeTemplates` and in the test do.
        const std::string file = fs::relative(entry.path(), root).generic_string();
        Source source(read(entry.path()));
        const std::string& text = source.text();
        for (std::size_t i = 0; i < text.size();) {
            if (std::size_t end = source.skip(i); end != i) {
                i = end;
                continue;
            }
            // Zero-based position of the template among the arguments: second for `quote`, third
            // for `quote_into`. Zero means that no call starts here.
            std::size_t arg = 0;
            if (text.compare(i, 6, "quote(") == 0)
                arg = 1;
            else if (text.compare(i, 11, "quote_into(") == 0)
                arg = 2;
            // The character before must not belong to a name, so `try_quote(` is passed over while
            // `syntax::quote(` counts.
            if (arg == 0 || (i > 0 && Source::is_ident(text[i - 1]))) {
                ++i;
                continue;
            }
            const std::size_t open = text.find('(', i);
            const int line = static_cast<int>(std::count(text.begin(), text.begin() + i, '\n')) + 1;
            std::vector<std::string> args = source.arguments(open);
            // Scanning resumes just inside the parenthesis, not after the call, so a `quote`
            // nested in the arguments is found as well.
            i = open + 1;
            if (args.size() <= arg) continue;  // a declaration or a forwarding call
            std::vector<std::string> bound;
            // Picks the names out of a written binding list: `{{"name", name}, {"ty", *ty}}` gives
            // `name` and `ty`. Bindings count only when spelled out in the call's own text.
            static const std::regex binding("\\{\\s*\"(\\w+)\"\\s*,");
            for (std::size_t k = arg + 1; k < args.size(); ++k)
                for (auto it = std::sregex_iterator(args[k].begin(), args[k].end(), binding);
                     it != std::sregex_iterator(); ++it)
                    bound.push_back((*it)[1]);

            std::vector<std::string> texts;
            if (auto value = source.literal_value(args[arg])) {
                texts.push_back(*value);
            } else {
                std::string name = args[arg];
                name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return std::isspace(c); }),
                           name.end());
                // Requiring a plain identifier also keeps regex operators out of the pattern that
                // `assigned_literals` builds from the name.
                if (std::all_of(name.begin(), name.end(), Source::is_ident))
                    texts = assigned_literals(source, name);
                const bool runtime =
                    std::any_of(std::begin(kRuntimeTemplates), std::end(kRuntimeTemplates),
                                [&](const auto& r) { return r.first == file && r.second == name; });
                if (runtime) continue;
                // A non-fatal check, so the scan goes on and reports the other unresolved
                // templates in the same run.
                EXPECT_FALSE(texts.empty()) << file << ":" << line << ": template `" << name
                                            << "` is neither a literal nor assigned one";
            }
            for (std::string& t : texts) calls.push_back(Call{file, line, std::move(t), bound});
        }
    }
    return calls;
}

TEST(QuoteTemplatesTest, EveryHandlerTemplateLexesAndInstantiates) {
    const std::vector<Call> calls = template_calls();
    // The scan must see the handlers at all: each of these builds output from templates.
    for (std::string_view file : {"query/args.cpp", "query/output.cpp", "query/mod.cpp", "derives/row.cpp",
                                  "derives/encode.cpp", "derives/decode.cpp", "migrate.cpp", "test_attr.cpp"})
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const Call& c) { return c.file == file; }))
            << "no template found in " << file;

    const Ident placeholder = make_ident("placeholder", Span::call_site());
    // Two elements make a repetition emit its separator once. Using the same list for all repeated
    // names keeps their lengths equal, as lists of different lengths in one repetition are an
    // error.
    const std::vector<Ident> placeholders(2, placeholder);
    for (const Call& call : calls) {
        SCOPED_TRACE(call.file + ":" + std::to_string(call.line));
        auto names = template_names(call.tmpl);
        if (!names) {
            ADD_FAILURE() << names.error() << "\n" << call.tmpl;
            continue;
        }

        std::vector<QuoteArg> args;
        for (const std::string& name : names->single) {
            EXPECT_NE(std::find(call.bound.begin(), call.bound.end(), name), call.bound.end())
                << "`#" << name << "` is not bound\n"
                << call.tmpl;
            args.push_back(QuoteArg{name, QuoteValue(placeholder)});
        }
        for (const std::string& name : names->repeated) {
            EXPECT_NE(std::find(call.bound.begin(), call.bound.end(), name), call.bound.end())
                << "`#" << name << "` is not bound\n"
                << call.tmpl;
            // A name used both inside and outside repetitions keeps its single binding from the
            // loop above, because a list is refused outside a repetition.
            if (std::find(names->single.begin(), names->single.end(), name) == names->single.end())
                args.push_back(QuoteArg{name, QuoteValue(placeholders)});
        }
        // `quote` would turn a failure into `compile_error!` tokens, which lex without trouble and
        // would hide it. `try_quote` hands back the error itself.
        auto out = try_quote(Span::call_site(), call.tmpl, args);
        if (!out) {
            ADD_FAILURE() << out.error() << "\n" << call.tmpl;
            continue;
        }
        const std::string printed = to_string(*out);
        EXPECT_TRUE(lex(printed, Span::call_site()).has_value()) << printed;
    }
}

}  // namespace
}  // namespace vorn::macros::syntax
