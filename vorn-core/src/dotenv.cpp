/*
 * Parses `.env` text into key/value entries, then settles which file and which `DATABASE_URL`
 * apply to a crate. `Parser` moves one cursor through the text, and a parsed entry joins
 * `entries_` before the next line is read, so later `$NAME` substitutions can see it. The parsing
 * steps leave the cursor wherever they fail; `run` alone moves it back. `database_url_for` asks
 * the environment first and goes on to `find_dot_env` and `read_entries` only when that gives
 * nothing.
 */
#include "vorn-core/src/dotenv.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/io/utf8.hpp"

namespace vorn::core {

namespace {

// `\n` is left out so that skipping blanks cannot leave the line; `\r` is in, so CRLF files lose
// it as trailing white space.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}
// Wider than what a `$NAME` reference accepts: a key may start with a digit or hold a `.`. With a
// key `a.b`, the text `$a.b` looks up `a` and then keeps `.b`.
bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

class Parser {
public:
    // Keeps a view and a reference, not copies, so the text and the function must outlive the
    // parser.
    Parser(std::string_view text,
           const std::function<std::optional<std::string>(const std::string&)>& lookup_env)
        : text_(text), lookup_env_(lookup_env) {}

    // A parsed entry leaves the cursor at the start of the next line. A failed one is rewound and
    // costs one line: in `A="x` followed by `B=1`, the unclosed quote drops `A`, and `B` is still
    // read. Either way at least one character is consumed, so the loop ends.
    std::vector<DotenvEntry> run() {
        while (pos_ < text_.size()) {
            const std::size_t line_start = pos_;
            auto entry = parse_entry();
            if (entry) {
                entries_.push_back(std::move(*entry));
            } else {
                // Skip only the line where the failed (or empty) entry began,
                // even when a quote ran on past it.
                pos_ = line_start;
                skip_to_next_line();
            }
        }
        // Moves the entries out, so a parser is good for one run.
        return std::move(entries_);
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    // Does no bounds check; callers test `at_end()` first.
    char peek() const { return text_[pos_]; }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }
    void skip_to_next_line() {
        while (!at_end() && peek() != '\n') ++pos_;
        if (!at_end()) ++pos_;
    }

    // After a value: only blanks and an optional comment may remain on the line.
    bool finish_line() {
        skip_blanks();
        if (at_end()) return true;
        // Here a `#` may touch the closing quote, as in `"x"#note`; after unquoted text it needs
        // white space before it.
        if (peek() == '#') {
            skip_to_next_line();
            return true;
        }
        if (peek() == '\n') {
            ++pos_;
            return true;
        }
        return false;
    }

    // Gives nothing for blank lines, comments and malformed lines alike; `run` treats them the
    // same way.
    std::optional<DotenvEntry> parse_entry() {
        skip_blanks();
        if (at_end() || peek() == '\n' || peek() == '#') return std::nullopt;
        // The white space is part of the match, so `export=1` still defines a key named `export`.
        // `substr` shortens itself near the end of the text.
        if (text_.substr(pos_, 7) == "export " || text_.substr(pos_, 7) == "export\t") {
            pos_ += 7;
            skip_blanks();
        }
        const std::size_t key_start = pos_;
        while (!at_end() && is_key_char(peek())) ++pos_;
        if (pos_ == key_start) return std::nullopt;
        std::string key(text_.substr(key_start, pos_ - key_start));
        skip_blanks();
        if (at_end() || peek() != '=') return std::nullopt;
        ++pos_;
        // Stops before a newline, so `KEY=` at the end of a line becomes an empty value and does
        // not take the next line.
        skip_blanks();

        std::string value;
        bool ok = false;
        // A quote counts only as the first character of the value: `a"b"` is unquoted and keeps
        // both quotes.
        if (!at_end() && peek() == '\'') {
            ok = parse_single_quoted(value) && finish_line();
        } else if (!at_end() && peek() == '"') {
            ok = parse_double_quoted(value) && finish_line();
        } else {
            ok = parse_unquoted(value);
        }
        if (!ok) return std::nullopt;
        return DotenvEntry{std::move(key), std::move(value)};
    }

    bool parse_single_quoted(std::string& out) {
        ++pos_;
        // The next quote closes the value, whatever precedes it: `'it\'s'` ends after the
        // backslash, and the leftover `s` makes `finish_line` reject the entry.
        std::size_t close = text_.find('\'', pos_);
        if (close == std::string_view::npos) return false;
        out.assign(text_.substr(pos_, close - pos_));
        pos_ = close + 1;
        return true;
    }

    bool parse_double_quoted(std::string& out) {
        ++pos_;
        while (!at_end()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (at_end()) return false;
                char e = text_[pos_++];
                switch (e) {
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 'r':
                        out.push_back('\r');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    case '\\':
                    case '"':
                    case '\'':
                    case '$':
                        out.push_back(e);
                        break;
                    // An unknown escape rejects the whole entry; it is not kept as text.
                    default:
                        return false;
                }
            } else if (c == '$') {
                substitute(out);
            } else {
                out.push_back(c);
            }
        }
        return false;  // no closing quote
    }

    // For `a b  # c`, `out` grows to five characters while `kept` stays at 3, so the result is `a
    // b`.
    bool parse_unquoted(std::string& out) {
        std::size_t kept = 0;  // length of `out` without trailing blanks
        // Starts true so that a `#` right after the `=` begins a comment and leaves the value
        // empty.
        bool after_blank = true;
        while (!at_end() && peek() != '\n') {
            char c = text_[pos_];
            if (c == '#' && after_blank) {
                skip_to_next_line();
                out.resize(kept);
                return true;
            }
            ++pos_;
            if (c == '\\') {
                if (at_end() || peek() == '\n') return false;
                // Takes the next character as it is, so `\n` gives the letter `n` here, and an
                // escaped blank survives the trimming.
                out.push_back(text_[pos_++]);
                kept = out.size();
                after_blank = false;
            } else if (c == '$') {
                substitute(out);
                // Protects everything up to here from trimming, even when nothing was substituted:
                // `a $UNSET` keeps its blank.
                kept = out.size();
                after_blank = false;
            } else {
                out.push_back(c);
                after_blank = is_blank(c);
                if (!after_blank) kept = out.size();
            }
        }
        if (!at_end()) ++pos_;
        out.resize(kept);
        return true;
    }

    // At the character after `$`: `{NAME}` or `NAME`; a lone `$` stays.
    void substitute(std::string& out) {
        std::string name;
        if (!at_end() && peek() == '{') {
            // The brace found may be on a later line, but a newline is no name character, so such
            // a candidate is rejected below.
            std::size_t close = text_.find('}', pos_);
            std::string_view candidate = close == std::string_view::npos
                                             ? std::string_view()
                                             : text_.substr(pos_ + 1, close - pos_ - 1);
            bool valid = !candidate.empty() && is_name_start(candidate.front());
            for (char c : candidate) valid = valid && is_name_char(c);
            // The cursor still stands on `{`, so the caller reads the rest as plain text and
            // `${1x}` comes out unchanged.
            if (!valid) {
                out.push_back('$');
                return;
            }
            name.assign(candidate);
            pos_ = close + 1;
        } else {
            while (!at_end() && (name.empty() ? is_name_start(peek()) : is_name_char(peek())))
                name.push_back(text_[pos_++]);
            if (name.empty()) {
                out.push_back('$');
                return;
            }
        }
        // An empty string from the lookup still counts as found and hides an entry of the file.
        // The inserted text is not scanned again for `$` or quotes.
        if (auto value = lookup_env_(name)) {
            out += *value;
            return;
        }
        // Searches backwards so the latest duplicate wins: after `A=1` and `A=2`, `$A` gives 2.
        // The entry being parsed is not in the list yet, so `A=$A` refers to an earlier `A`.
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->key == name) {
                out += it->value;
                return;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    const std::function<std::optional<std::string>(const std::string&)>& lookup_env_;
    std::vector<DotenvEntry> entries_;
};

}  // namespace

std::vector<DotenvEntry> parse_dotenv(
    std::string_view text, const std::function<std::optional<std::string>(const std::string&)>& lookup_env) {
    return Parser(text, lookup_env).run();
}

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !io::check_utf8(value)) return std::nullopt;
    // Copied because later changes to the environment may invalidate the pointer from `getenv`.
    return std::string(value);
}

namespace {

// `stat` follows symbolic links, so a link to a regular file counts; a directory or a failed
// `stat` does not.
bool is_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Filters after parsing, so a dropped value could still be substituted into later entries. Keys
// need no check, as `is_key_char` admits ASCII only.
DotEnvFile read_entries(std::filesystem::path path, std::string_view text) {
    DotEnvFile file{std::move(path), {}};
    for (auto& entry : parse_dotenv(text, [](const std::string& name) { return env_var(name.c_str()); }))
        if (io::check_utf8(entry.value)) file.entries.push_back(std::move(entry));
    return file;
}

}  // namespace

Result<std::optional<DotEnvFile>, std::string> find_dot_env(const std::filesystem::path& manifest_dir) {
    const std::filesystem::path own = manifest_dir / ".env";
    // The crate's own file ends the search even when it holds no entries.
    if (io::path_exists(own)) {
        auto text = io::read_whole_file(own);
        if (!text)
            return fail(fmt::format("failed to load environment from {}, {}", debug_path(own),
                                    text.error().display()));
        return std::optional<DotEnvFile>(read_entries(own, *text));
    }
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    if (ec) return std::optional<DotEnvFile>();
    while (true) {
        std::filesystem::path candidate = dir / ".env";
        if (is_file(candidate)) {
            auto text = io::read_whole_file(candidate);
            if (!text) return std::optional<DotEnvFile>();
            return std::optional<DotEnvFile>(read_entries(candidate, *text));
        }
        // The parent of the root is the root itself, so without the comparison the loop would not
        // end. From `/a/b` the search goes to `/a`, then `/`, then stops.
        if (!dir.has_parent_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    return std::optional<DotEnvFile>();
}

Result<std::optional<std::string>, std::string> database_url_for(const std::filesystem::path& manifest_dir) {
    // With the variable set, no file is looked for, so an unreadable `.env` cannot cause an error
    // here.
    if (auto url = env_var("DATABASE_URL")) return url;
    VORN_TRY(std::optional<DotEnvFile> file, find_dot_env(manifest_dir));
    std::optional<std::string> url;
    // Runs through all entries without stopping, which lets the last duplicate win.
    if (file)
        for (auto& entry : file->entries)
            if (entry.key == "DATABASE_URL") url = std::move(entry.value);
    return url;
}

}  // namespace vorn::core
