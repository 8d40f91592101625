/*
 * Turns JSON text into a tree of values and such a tree back into text, and gives the lookups on
 * object members that go with it. For reading, the reader pulls one token at a time from the lexer
 * and hangs each value under the innermost open array or object. A token is only a kind: its text
 * or number stays inside the lexer and has to be fetched before the next scan. The first error
 * ends the reading; the lexer leaves a cause, and the reader adds the position and what it
 * expected. For writing, the tree is walked recursively and appended to one string, which is given
 * up when a key or string is not UTF-8.
 */
#include "vorn-macros-core/src/query/json.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

#include "vorn-core/src/io/utf8.hpp"

namespace vorn::macros::query::json {

Value Value::null() {
    return Value();
}

Value Value::of(bool b) {
    Value v;
    v.kind = Kind::Boolean;
    v.boolean = b;
    return v;
}

// A plain int argument converts equally well to this overload and to the bool one, so the call
// does not compile; the caller has to pass an unsigned 64-bit value.
Value Value::of(std::uint64_t n) {
    Value v;
    v.kind = Kind::Unsigned;
    v.unsigned_integer = n;
    return v;
}

Value Value::of(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.string = std::move(s);
    return v;
}

Value Value::array() {
    Value v;
    v.kind = Kind::Array;
    return v;
}

Value Value::object() {
    Value v;
    v.kind = Kind::Object;
    return v;
}

// Walks the members backwards so that the last of several equal keys wins: for `{"a":1,"a":2}` the
// key `a` gives 2. Other kinds have no members and so end at nullptr. The pointer leads into the
// vector, so a later `add` to the same object can leave it dangling.
const Value* Value::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

Value* Value::find(std::string_view key) {
    // The cast to const picks the other overload; without it this function would call itself
    // forever. Casting the const away again is sound because this object was reached as non-const.
    return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

std::size_t Value::key_count() const {
    // The set holds views of the keys, not copies, which works because the members do not change
    // while it lives. `{"a":1,"a":2}` counts 1 although it has two members.
    std::set<std::string_view> keys;
    for (const Member& m : members) keys.insert(m.key);
    return keys.size();
}

// No check for an equal key is made here: a second one would be stored, and written, next to the
// first. The vector may move its members to grow, so pointers got from `find` on this object do
// not outlast the call.
void Value::add(std::string key, Value value) {
    members.push_back(Member{std::move(key), std::move(value)});
}

namespace {

// ---- reading -------------------------------------------------------------

enum class Token {
    // Not a token of the text: the reader's state before its first scan and, passed as the
    // expected token of an error, the sign that no expectation is to be named.
    Uninitialized,
    True,
    False,
    Null,
    String,
    Unsigned,
    Integer,
    Float,
    BeginArray,
    BeginObject,
    EndArray,
    EndObject,
    NameSeparator,
    ValueSeparator,
    ParseError,
    EndOfInput,
    // Stands only for an expectation in an error text, at a place where a value should begin; no
    // scan returns it.
    LiteralOrValue,
};

// These words go straight into the reader's error messages, so changing one changes what users and
// tests see. The three number tokens share one name because the message does not tell them apart.
const char* token_name(Token t) {
    switch (t) {
        case Token::Uninitialized:
            return "<uninitialized>";
        case Token::True:
            return "true literal";
        case Token::False:
            return "false literal";
        case Token::Null:
            return "null literal";
        case Token::String:
            return "string literal";
        case Token::Unsigned:
        case Token::Integer:
        case Token::Float:
            return "number literal";
        case Token::BeginArray:
            return "'['";
        case Token::BeginObject:
            return "'{'";
        case Token::EndArray:
            return "']'";
        case Token::EndObject:
            return "'}'";
        case Token::NameSeparator:
            return "':'";
        case Token::ValueSeparator:
            return "','";
        case Token::ParseError:
            return "<parse error>";
        case Token::EndOfInput:
            return "end of input";
        case Token::LiteralOrValue:
            return "'[', '{', or a literal";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so that a
    // compiler can warn when a new token lacks its name.
    return "unknown token";
}

// What an unescaped control character in a string is told, by its code.
constexpr const char* kControlCharacterErrors[32] = {
    "invalid string: control character U+0000 (NUL) must be escaped to \\u0000",
    "invalid string: control character U+0001 (SOH) must be escaped to \\u0001",
    "invalid string: control character U+0002 (STX) must be escaped to \\u0002",
    "invalid string: control character U+0003 (ETX) must be escaped to \\u0003",
    "invalid string: control character U+0004 (EOT) must be escaped to \\u0004",
    "invalid string: control character U+0005 (ENQ) must be escaped to \\u0005",
    "invalid string: control character U+0006 (ACK) must be escaped to \\u0006",
    "invalid string: control character U+0007 (BEL) must be escaped to \\u0007",
    "invalid string: control character U+0008 (BS) must be escaped to \\u0008 or \\b",
    "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t",
    "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n",
    "invalid string: control character U+000B (VT) must be escaped to \\u000B",
    "invalid string: control character U+000C (FF) must be escaped to \\u000C or \\f",
    "invalid string: control character U+000D (CR) must be escaped to \\u000D or \\r",
    "invalid string: control character U+000E (SO) must be escaped to \\u000E",
    "invalid string: control character U+000F (SI) must be escaped to \\u000F",
    "invalid string: control character U+0010 (DLE) must be escaped to \\u0010",
    "invalid string: control character U+0011 (DC1) must be escaped to \\u0011",
    "invalid string: control character U+0012 (DC2) must be escaped to \\u0012",
    "invalid string: control character U+0013 (DC3) must be escaped to \\u0013",
    "invalid string: control character U+0014 (DC4) must be escaped to \\u0014",
    "invalid string: control character U+0015 (NAK) must be escaped to \\u0015",
    "invalid string: control character U+0016 (SYN) must be escaped to \\u0016",
    "invalid string: control character U+0017 (ETB) must be escaped to \\u0017",
    "invalid string: control character U+0018 (CAN) must be escaped to \\u0018",
    "invalid string: control character U+0019 (EM) must be escaped to \\u0019",
    "invalid string: control character U+001A (SUB) must be escaped to \\u001A",
    "invalid string: control character U+001B (ESC) must be escaped to \\u001B",
    "invalid string: control character U+001C (FS) must be escaped to \\u001C",
    "invalid string: control character U+001D (GS) must be escaped to \\u001D",
    "invalid string: control character U+001E (RS) must be escaped to \\u001E",
    "invalid string: control character U+001F (US) must be escaped to \\u001F",
};

// Splits the text into tokens one byte at a time, keeping what error texts
// show: the line and column reached, and the bytes read since the last
// string or number began (`token_string`).
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {
        // `strtod` expects the decimal point of the current C locale, so numbers are buffered with
        // that character in place of the dot. With a comma locale, `1.5` is buffered as `1,5`. It
        // is looked up once, so the locale has to stay the same until the reading is done.
        const std::lconv* locale = std::localeconv();
        if (locale != nullptr && locale->decimal_point != nullptr && *locale->decimal_point != '\0')
            decimal_point_ = *locale->decimal_point;
    }

    Token scan() {
        // The count is 0 only before the first scan, so a byte order mark is accepted at the very
        // start of the text and nowhere else.
        if (chars_read_total_ == 0 && !skip_bom()) {
            error_ = "invalid BOM; must be 0xEF 0xBB 0xBF if given";
            return Token::ParseError;
        }
        // White space is read through `get` like other bytes, so it counts for the position and
        // also lands in the token string.
        do get();
        while (current_ == ' ' || current_ == '\t' || current_ == '\n' || current_ == '\r');
        // Punctuation and literals do not restart the token string; only strings and numbers do.
        // For `[1, x` the error at `x` therefore shows `1, x` as last read.
        switch (current_) {
            case '[':
                return Token::BeginArray;
            case ']':
                return Token::EndArray;
            case '{':
                return Token::BeginObject;
            case '}':
                return Token::EndObject;
            case ':':
                return Token::NameSeparator;
            case ',':
                return Token::ValueSeparator;
            case 't':
                return literal("true", Token::True);
            case 'f':
                return literal("false", Token::False);
            case 'n':
                return literal("null", Token::Null);
            case '"':
                return scan_string();
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                return scan_number();
            case '\0':
            case kEof:
                return Token::EndOfInput;
            default:
                error_ = "invalid literal";
                return Token::ParseError;
        }
    }

    // Hands out the buffer itself so that the reader can move the text out instead of copying it.
    // It holds the decoded text of the last string only until the next string or number is
    // scanned, which clears it first.
    std::string& string() { return buffer_; }
    // This and the next two getters are meaningful only right after `scan` returned the matching
    // token; the other two then still hold an older number or 0.
    std::int64_t integer() const { return integer_; }
    std::uint64_t unsigned_integer() const { return unsigned_; }
    double floating() const { return floating_; }
    const char* error() const { return error_; }

    // " at line 1, column 21"
    std::string position() const {
        return " at line " + std::to_string(lines_read_ + 1) + ", column " +
               std::to_string(chars_read_current_line_);
    }

    // The bytes read for the token, control characters shown as <U+001F>.
    std::string token_string() const {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (char c : token_string_) {
            const auto byte = static_cast<unsigned char>(c);
            // Only bytes up to 0x1F are rewritten, one digit for each half: 0x0A gives 0 and A,
            // and so `<U+000A>`.
            if (byte <= 0x1F) {
                out += "<U+00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
                out.push_back('>');
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

private:
    // Lies outside 0 to 255. Bytes are made unsigned before they are stored, so a 0xFF in the text
    // becomes 255 and cannot pass for the end.
    static constexpr int kEof = -1;

    int get() {
        // Counts the end of the text too, so an unexpected end is reported one column past the
        // last byte: for `[` alone, column 2.
        ++chars_read_total_;
        ++chars_read_current_line_;
        if (next_unget_)
            next_unget_ = false;
        else
            current_ = next_ < text_.size() ? static_cast<unsigned char>(text_[next_++]) : kEof;
        // The end of the text adds nothing here, and `unget` has to make the same exception, or it
        // would remove a byte that belongs to the token.
        if (current_ != kEof) token_string_.push_back(static_cast<char>(current_));
        if (current_ == '\n') {
            ++lines_read_;
            chars_read_current_line_ = 0;
        }
        return current_;
    }

    // The next `get` reads the current byte again.
    void unget() {
        // Goes back one byte only, since just the current one is kept. `next_` stays where it is;
        // the flag makes `get` hand out `current_` once more.
        next_unget_ = true;
        --chars_read_total_;
        // Column 0 means that the current byte is a newline, so the line count goes back instead.
        // The old column is not restored and stays 0 until `get` reads the newline again and
        // counts the line anew.
        if (chars_read_current_line_ == 0) {
            if (lines_read_ > 0) --lines_read_;
        } else {
            --chars_read_current_line_;
        }
        if (current_ != kEof) token_string_.pop_back();
    }

    // Starts a new string or number at its first byte, which `scan` has already read. That byte
    // goes into the token string, so error texts show the opening quote, but not into the buffer:
    // the quote is no part of the value, and `scan_number` adds its first byte itself.
    void reset() {
        buffer_.clear();
        token_string_.clear();
        token_string_.push_back(static_cast<char>(current_));
    }

    void add(int c) { buffer_.push_back(static_cast<char>(c)); }

    bool skip_bom() {
        // Once 0xEF is seen, the other two bytes must follow, since no JSON token starts with
        // 0xEF.
        if (get() == 0xEF) return get() == 0xBB && get() == 0xBF;
        // Any other start is given back, which also sets the total count back to 0. An empty text
        // passes here too: the end is read again by `scan` and becomes the end-of-input token.
        unget();
        return true;
    }

    Token literal(std::string_view text, Token token) {
        // Starts at 1 because the switch in `scan` has matched the first letter. What comes after
        // the word is not looked at: `[truex]` gives a true literal, and the `x` fails as the next
        // token.
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (get() != static_cast<unsigned char>(text[i])) {
                error_ = "invalid literal";
                return Token::ParseError;
            }
        }
        return token;
    }

    // The four hexadecimal digits after `\u`, or -1.
    int codepoint() {
        // Four digits give 0 to 0xFFFF, so -1 is free to signal a failure; the caller then sets
        // the error text. For `00e9` the sum is 14 << 4 plus 9, that is 0xE9.
        int cp = 0;
        for (int shift = 12; shift >= 0; shift -= 4) {
            get();
            int digit;
            if (current_ >= '0' && current_ <= '9')
                digit = current_ - '0';
            else if (current_ >= 'A' && current_ <= 'F')
                digit = current_ - 'A' + 10;
            else if (current_ >= 'a' && current_ <= 'f')
                digit = current_ - 'a' + 10;
            else
                return -1;
            cp += digit << shift;
        }
        return cp;
    }

    // The current byte, then one byte in each of the ranges (inclusive
    // bounds, two per range).
    bool next_bytes_in(std::initializer_list<int> ranges) {
        // The list must have an even number of entries, as the loop steps by two. A text that ends
        // inside a sequence fails as well, because the end marker -1 lies below each lower bound.
        add(current_);
        for (auto range = ranges.begin(); range != ranges.end(); range += 2) {
            get();
            if (current_ < range[0] || current_ > range[1]) {
                error_ = "invalid string: ill-formed UTF-8 byte";
                return false;
            }
            add(current_);
        }
        return true;
    }

    // Decodes what follows a backslash into the buffer. `Token::String` here only means that the
    // escape was good and the string goes on; it does not mean that the closing quote was reached.
    Token scan_escape() {
        switch (get()) {
            case '"':
                add('"');
                return Token::String;
            case '\\':
                add('\\');
                return Token::String;
            case '/':
                add('/');
                return Token::String;
            case 'b':
                add('\b');
                return Token::String;
            case 'f':
                add('\f');
                return Token::String;
            case 'n':
                add('\n');
                return Token::String;
            case 'r':
                add('\r');
                return Token::String;
            case 't':
                add('\t');
                return Token::String;
            case 'u': {
                const int first = codepoint();
                if (first == -1) {
                    error_ = "invalid string: '\\u' must be followed by 4 hex digits";
                    return Token::ParseError;
                }
                int cp = first;
                if (first >= 0xD800 && first <= 0xDBFF) {
                    if (!(get() == '\\' && get() == 'u')) {
                        error_ =
                            "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
                        return Token::ParseError;
                    }
                    const int second = codepoint();
                    if (second == -1) {
                        error_ = "invalid string: '\\u' must be followed by 4 hex digits";
                        return Token::ParseError;
                    }
                    if (second < 0xDC00 || second > 0xDFFF) {
                        error_ =
                            "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
                        return Token::ParseError;
                    }
                    cp = ((first - 0xD800) << 10) + (second - 0xDC00) + 0x10000;
                } else if (first >= 0xDC00 && first <= 0xDFFF) {
                    // A second half without a first is refused, so that no surrogate reaches the
                    // UTF-8 encoder below.
                    error_ = "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF";
                    return Token::ParseError;
                }
                core::io::append_utf8(buffer_, static_cast<char32_t>(cp));
                return Token::String;
            }
            default:
                error_ = "invalid string: forbidden character after backslash";
                return Token::ParseError;
        }
    }

    // Fills the buffer with the decoded text while the token string collects the raw bytes for
    // error messages. The opening quote has been read already; a quote right after it gives an
    // empty string.
    Token scan_string() {
        reset();
        for (;;) {
            const int c = get();
            // Has to come before the control character test: the end marker is -1, which is below
            // 0x20 and would index the message table out of bounds.
            if (c == kEof) {
                error_ = "invalid string: missing closing quote";
                return Token::ParseError;
            }
            if (c == '"') return Token::String;
            if (c == '\\') {
                if (scan_escape() == Token::ParseError) return Token::ParseError;
                continue;
            }
            if (c < 0x20) {
                error_ = kControlCharacterErrors[c];
                return Token::ParseError;
            }
            // The ranges are those of well-formed UTF-8. After 0xE0 and 0xF0 the second byte
            // starts higher, which shuts out overlong forms; after 0xED it ends at 0x9F, which
            // shuts out surrogates; after 0xF4 it ends at 0x8F, which keeps the code at or below
            // 0x10FFFF. 0xED must be tested before the wider range 0xE1 to 0xEF that contains it.
            bool ok = true;
            if (c < 0x80)
                add(c);
            else if (c >= 0xC2 && c <= 0xDF)
                ok = next_bytes_in({0x80, 0xBF});
            else if (c == 0xE0)
                ok = next_bytes_in({0xA0, 0xBF, 0x80, 0xBF});
            else if (c == 0xED)
                ok = next_bytes_in({0x80, 0x9F, 0x80, 0xBF});
            else if (c >= 0xE1 && c <= 0xEF)
                ok = next_bytes_in({0x80, 0xBF, 0x80, 0xBF});
            else if (c == 0xF0)
                ok = next_bytes_in({0x90, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
            else if (c >= 0xF1 && c <= 0xF3)
                ok = next_bytes_in({0x80, 0xBF, 0x80, 0xBF, 0x80, 0xBF});
            else if (c == 0xF4)
                ok = next_bytes_in({0x80, 0x8F, 0x80, 0xBF, 0x80, 0xBF});
            else {
                // Left over are the bytes 0x80 to 0xC1 and 0xF5 to 0xFF, with which no well-formed
                // sequence begins.
                error_ = "invalid string: ill-formed UTF-8 byte";
                ok = false;
            }
            if (!ok) return Token::ParseError;
        }
    }

    static bool is_digit(int c) { return c >= '0' && c <= '9'; }

    // Adds the digits that follow to the buffer; the first byte that is not
    // one is current.
    void digits() {
        while (is_digit(get())) add(current_);
    }

    // A number by RFC 8259's grammar: an unsigned or a signed integer where
    // it fits, else a double.
    Token scan_number() {
        // Works in two steps: the grammar is checked byte by byte while the buffer fills, then the
        // C library converts the buffer. The type starts as unsigned, a minus makes it a signed
        // integer, and a fraction or an exponent makes it a double, so `1e2` is a double although
        // its value is whole.
        reset();
        Token type = Token::Unsigned;
        add(current_);
        if (current_ == '-') {
            type = Token::Integer;
            if (!is_digit(get())) {
                error_ = "invalid number; expected digit after '-'";
                return Token::ParseError;
            }
            add(current_);
        }
        // Nothing may follow a leading zero but a fraction or an exponent. In `01` the number ends
        // after the 0, and the 1 becomes a token of its own, which the reader then refuses.
        if (current_ == '0')
            get();
        else
            digits();
        if (current_ == '.') {
            // The locale's character goes into the buffer for `strtod`, while the token string
            // keeps the dot as it was read.
            add(decimal_point_);
            type = Token::Float;
            if (!is_digit(get())) {
                error_ = "invalid number; expected digit after '.'";
                return Token::ParseError;
            }
            add(current_);
            digits();
        }
        if (current_ == 'e' || current_ == 'E') {
            add(current_);
            type = Token::Float;
            get();
            if (current_ == '+' || current_ == '-') {
                add(current_);
                if (!is_digit(get())) {
                    error_ = "invalid number; expected digit after exponent sign";
                    return Token::ParseError;
                }
            } else if (!is_digit(current_)) {
                error_ = "invalid number; expected '+', '-', or digit after exponent";
                return Token::ParseError;
            }
            add(current_);
            digits();
        }
        // Each way to this line has read one byte past the number, such as the `]` in `[1]`. It is
        // given back because it belongs to the next token.
        unget();
        char* end = nullptr;
        // The conversions set `errno` on overflow but do not clear it on success, so an old value
        // would look like a failure.
        errno = 0;
        if (type == Token::Unsigned) {
            const unsigned long long n = std::strtoull(buffer_.c_str(), &end, 10);
            if (errno == 0) {
                unsigned_ = n;
                return Token::Unsigned;
            }
        } else if (type == Token::Integer) {
            const long long n = std::strtoll(buffer_.c_str(), &end, 10);
            if (errno == 0) {
                integer_ = n;
                return Token::Integer;
            }
        }
        // Integers that do not fit end up here too: 18446744073709551616 is one more than 64 bits
        // can hold, so `strtoull` reports a range error and the number is read as a double. A
        // double that is itself too large becomes infinite, which the reader refuses.
        floating_ = std::strtod(buffer_.c_str(), &end);
        return Token::Float;
    }

    // A view, not a copy: the caller's text has to outlive the lexer.
    std::string_view text_;
    std::size_t next_ = 0;
    // An int rather than a char, so that it can hold each byte value and the end marker as well.
    int current_ = kEof;
    bool next_unget_ = false;
    std::size_t chars_read_total_ = 0;
    std::size_t chars_read_current_line_ = 0;
    std::size_t lines_read_ = 0;
    // The raw bytes, for error texts only; `buffer_` below holds the decoded string, or the digits
    // to convert.
    std::string token_string_;
    std::string buffer_;
    // Points to a string literal, so nobody has to free it. It belongs to the last parse error and
    // means nothing after other tokens.
    const char* error_ = "";
    std::int64_t integer_ = 0;
    std::uint64_t unsigned_ = 0;
    double floating_ = 0;
    char decimal_point_ = '.';
};

// Reads one value into a tree, without recursion: `open_` holds the arrays
// and objects not yet closed. The first error stops it.
class Reader {
public:
    Reader(std::string_view text, ReadOptions options) : lexer_(text), options_(options) {}

    // Good for one call, since the tree or the error is moved out at the end.
    Result<Value, std::string> run() {
        next();
        // `value` stops right behind the value without looking further, so one more token is read
        // here; in `1 2` the second number is the error. A false from `value` comes with `error_`
        // set on each path, which is why the next line need only test that.
        if (value() && next() != Token::EndOfInput) syntax_error(Token::EndOfInput, "value");
        if (error_) return fail(std::move(*error_));
        return std::move(root_);
    }

private:
    // Keeps the token as well as returning it, so that a condition can test it and a later line
    // can still name it in an error.
    Token next() { return token_ = lexer_.scan(); }

    bool syntax_error(Token expected, std::string_view context) {
        std::string message = "parse error" + lexer_.position() + ": syntax error while parsing ";
        message += context;
        message += " - ";
        if (token_ == Token::ParseError) {
            message += lexer_.error();
            message += "; last read: '" + lexer_.token_string() + "'";
        } else {
            message += "unexpected ";
            message += token_name(token_);
        }
        if (expected != Token::Uninitialized) {
            message += "; expected ";
            message += token_name(expected);
        }
        error_ = std::move(message);
        return false;
    }

    // Where the value just read goes: the root, the next element of the open
    // array, or the member whose key was read last.
    Value& place(Value v) {
        // The reference returned is to the value's final place, which `open` relies on to store a
        // pointer to it.
        if (open_.empty()) {
            root_ = std::move(v);
            return root_;
        }
        Value& parent = *open_.back();
        if (parent.kind == Value::Kind::Array) return parent.elements.emplace_back(std::move(v));
        // `key` has already appended the member with a null value, so the last member is the one
        // waiting to be filled.
        Value& member = parent.members.back().value;
        member = std::move(v);
        return member;
    }

    bool open(Value container) {
        // Tested before the container is added, so exactly `max_depth` levels may be open at once:
        // with 2, `[[1]]` is read and `[[[` fails at its third bracket. Scalars do not count. The
        // message carries no position.
        if (static_cast<int>(open_.size()) >= options_.max_depth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        // The stored pointers stay valid because only the innermost open container grows. A
        // parent's vector gets no new entry until its child is closed, and by then the pointer to
        // the child has been popped.
        open_.push_back(&place(std::move(container)));
        return true;
    }

    bool key() {
        Value& object = *open_.back();
        std::string& key = lexer_.string();
        // One open container means that this is the outermost one; in `[{"a":1,"a":2}]` the object
        // is the second, so its keys are not checked. The test runs before the colon is read, so a
        // repeated key is reported ahead of a missing colon.
        if (options_.unique_top_level_keys && open_.size() == 1 && !top_keys_.insert(key).second) {
            error_ = "duplicate field `" + key + "`";
            return false;
        }
        object.members.push_back(Member{key, Value()});
        return true;
    }

    // The value that starts at the current token, and what follows it up to
    // the end of the outermost array or object it opens.
    bool value() {
        // Whether a value was just completed (and the open container is next).
        bool after_value = false;
        // A round normally starts with the first token of a value in `token_`. `break` leaves the
        // switch with a finished value and goes on to what follows it; `continue` starts on a new
        // value. Closing a container finishes a value too, so `after_value` makes the next round
        // skip the switch. In `[[1],2]` the first `]` closes the inner array, and the next round
        // reads the comma in the outer one.
        for (;;) {
            if (!after_value) {
                switch (token_) {
                    case Token::BeginObject:
                        if (!open(Value::object())) return false;
                        // An empty object is complete at once, so it is closed here and then
                        // treated like a scalar.
                        if (next() == Token::EndObject) {
                            open_.pop_back();
                            break;
                        }
                        if (token_ != Token::String) return syntax_error(Token::String, "object key");
                        if (!key()) return false;
                        if (next() != Token::NameSeparator)
                            return syntax_error(Token::NameSeparator, "object separator");
                        next();
                        continue;
                    case Token::BeginArray:
                        if (!open(Value::array())) return false;
                        if (next() == Token::EndArray) {
                            open_.pop_back();
                            break;
                        }
                        // The token just read already starts the first element, so the loop must
                        // not read another.
                        continue;
                    case Token::Float: {
                        const double d = lexer_.floating();
                        // The lexer gives infinity for a number such as `1e999`, and JSON has no
                        // way to write that back.
                        if (!std::isfinite(d)) {
                            error_ = "number overflow parsing '" + lexer_.token_string() + "'";
                            return false;
                        }
                        Value v;
                        v.kind = Value::Kind::Float;
                        v.floating = d;
                        place(std::move(v));
                        break;
                    }
                    case Token::False:
                        place(Value::of(false));
                        break;
                    case Token::True:
                        place(Value::of(true));
                        break;
                    case Token::Null:
                        place(Value::null());
                        break;
                    case Token::Integer: {
                        Value v;
                        v.kind = Value::Kind::Integer;
                        v.integer = lexer_.integer();
                        place(std::move(v));
                        break;
                    }
                    case Token::Unsigned:
                        place(Value::of(lexer_.unsigned_integer()));
                        break;
                    case Token::String:
                        // Moving is fine here because the lexer clears its buffer before it fills
                        // it again.
                        place(Value::of(std::move(lexer_.string())));
                        break;
                    case Token::ParseError:
                        return syntax_error(Token::Uninitialized, "value");
                    // Punctuation in the wrong place and the end of the text come here. For `[1,]`
                    // the comma has been accepted, and the `]` is then unexpected where a value
                    // should start.
                    default:
                        return syntax_error(Token::LiteralOrValue, "value");
                }
            } else {
                after_value = false;
            }

            // The outermost value is finished, whether it was a scalar or a container just closed.
            // The token after it is left unread for `run`.
            if (open_.empty()) return true;
            if (open_.back()->kind == Value::Kind::Array) {
                if (next() == Token::ValueSeparator) {
                    next();
                    continue;
                }
                if (token_ != Token::EndArray) return syntax_error(Token::EndArray, "array");
                open_.pop_back();
                after_value = true;
                continue;
            }
            if (next() == Token::ValueSeparator) {
                // After a comma only a key may follow, so `{"a":1,}` fails on the brace with a
                // string literal expected.
                if (next() != Token::String) return syntax_error(Token::String, "object key");
                if (!key()) return false;
                if (next() != Token::NameSeparator)
                    return syntax_error(Token::NameSeparator, "object separator");
                next();
                continue;
            }
            if (token_ != Token::EndObject) return syntax_error(Token::EndObject, "object");
            open_.pop_back();
            after_value = true;
        }
    }

    Lexer lexer_;
    ReadOptions options_;
    Token token_ = Token::Uninitialized;
    Value root_;
    // Points into the tree under `root_` and owns nothing, outermost container first. Its size is
    // the current nesting depth.
    std::vector<Value*> open_;
    // Filled only when unique top-level keys are asked for.
    std::set<std::string> top_keys_;
    std::optional<std::string> error_;
};

// ---- writing -------------------------------------------------------------

class Writer {
public:
    explicit Writer(int indent) : indent_(indent) {}

    // Calls itself for each nested array or object, with `depth` as the level of the value being
    // written. On false, `out_` holds the text up to the failure and `error_` the reason, so the
    // text must be dropped.
    bool value(const Value& v, int depth) {
        switch (v.kind) {
            case Value::Kind::Null:
                out_ += "null";
                return true;
            case Value::Kind::Boolean:
                out_ += v.boolean ? "true" : "false";
                return true;
            case Value::Kind::Integer:
                out_ += std::to_string(v.integer);
                return true;
            case Value::Kind::Unsigned:
                out_ += std::to_string(v.unsigned_integer);
                return true;
            case Value::Kind::Float:
                out_ += fmt::format("{}", v.floating);
                return true;
            case Value::Kind::String:
                return string(v.string);
            case Value::Kind::Array:
                if (v.elements.empty()) {
                    out_ += "[]";
                    return true;
                }
                out_ += '[';
                // The comma goes before each element but the first, so none trails. With an indent
                // of 2, an array of 1 and an empty array becomes `[`, then `1,` and `[]` on lines
                // of their own two spaces in, then `]`.
                for (std::size_t i = 0; i < v.elements.size(); ++i) {
                    if (i > 0) out_ += ',';
                    line(depth + 1);
                    if (!value(v.elements[i], depth + 1)) return false;
                }
                line(depth);
                out_ += ']';
                return true;
            case Value::Kind::Object:
                if (v.members.empty()) {
                    out_ += "{}";
                    return true;
                }
                out_ += '{';
                for (std::size_t i = 0; i < v.members.size(); ++i) {
                    if (i > 0) out_ += ',';
                    line(depth + 1);
                    if (!string(v.members[i].key)) return false;
                    out_ += indent_ < 0 ? ":" : ": ";
                    if (!value(v.members[i].value, depth + 1)) return false;
                }
                line(depth);
                out_ += '}';
                return true;
        }
        return true;
    }

    std::string& text() { return out_; }
    std::string& error() { return error_; }

private:
    // A new line at `depth` levels of indentation (nothing on one line).
    void line(int depth) {
        if (indent_ < 0) return;
        out_ += '\n';
        // An indent of 0 still breaks the lines but adds no spaces.
        out_.append(static_cast<std::size_t>(depth * indent_), ' ');
    }

    bool string(const std::string& s) {
        // The whole string is checked before anything is written, so the loop below can copy the
        // bytes of longer sequences one at a time without looking at them.
        if (auto utf8 = core::io::check_utf8(s); !utf8) {
            error_ = invalid_utf8(s, utf8.error());
            return false;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        out_ += '"';
        for (char c : s) {
            switch (c) {
                case '\b':
                    out_ += "\\b";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20) {
                        out_ += "\\u00";
                        out_ += kHex[static_cast<unsigned char>(c) >> 4];
                        out_ += kHex[static_cast<unsigned char>(c) & 0xF];
                    } else {
                        out_ += c;
                    }
            }
        }
        out_ += '"';
        return true;
    }

    // The error names the byte where the text stops being UTF-8: the first
    // byte of the sequence when no sequence starts with it, else the byte
    // after the longest start of one.
    static std::string invalid_utf8(const std::string& s, const core::io::Utf8Error& e) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        auto hex = [](unsigned char b) { return std::string{kHex[b >> 4], kHex[b & 0xF]}; };
        // Without an error length the text ended in the middle of a sequence, so its last byte is
        // named. This needs a string that is not empty.
        if (!e.error_len)
            return "[json.exception.type_error.316] incomplete UTF-8 string; last byte: 0x" +
                   hex(static_cast<unsigned char>(s.back()));
        const auto lead = static_cast<unsigned char>(s[e.valid_up_to]);
        const bool no_sequence = (lead >= 0x80 && lead <= 0xC1) || lead >= 0xF5;
        // For `abc` followed by 0xFF, nothing can start with the lead byte, so index 3 itself is
        // named. For `a`, 0xE2, 0x28 with an error length of 1, the lead at index 1 is a good
        // start and index 2 is named, the byte that broke it.
        const std::size_t at = e.valid_up_to + (no_sequence ? 0 : *e.error_len);
        return "[json.exception.type_error.316] invalid UTF-8 byte at index " + std::to_string(at) + ": 0x" +
               hex(static_cast<unsigned char>(s[at]));
    }

    int indent_;
    std::string out_;
    std::string error_;
};

}  // namespace

Result<Value, std::string> read(std::string_view text, ReadOptions options) {
    // The reader lives only for this call and the tree holds its own strings, so the text may go
    // away afterwards.
    return Reader(text, options).run();
}

Result<std::string, std::string> write(const Value& value, int indent) {
    Writer writer(indent);
    // On failure only the error is returned and the text written so far is lost with the writer.
    if (!writer.value(value, 0)) return fail(std::move(writer.error()));
    return std::move(writer.text());
}

}  // namespace vorn::macros::query::json
