/*
 * Turns text into a normalised absolute URL with a character-by-character state machine that
 * follows the URL standard's parser without a base URL. The input is decoded and trimmed, then the
 * states move a shared pointer, collect text in buffers and store finished components already
 * percent-encoded. Hosts take a separate chain: brackets lead to IPv6, non-special schemes to an
 * opaque host, and the rest is percent-decoded, made ASCII and read as IPv4 when its last label is
 * numeric. After the loop the path segments are joined and the serialised form is built from the
 * components. The accessors and form decoding work on that stored, still encoded text.
 */
#include "vorn-core/src/url.hpp"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "vorn-core/src/io/utf8.hpp"
#include "vorn-core/src/unicode.hpp"

namespace vorn::core {
namespace {

// Marks the end of input. It lies above 0x10FFFF, so it equals no valid code point, and the ASCII
// class tests below are false for it, which lets scans such as the hex-digit loop stop without a
// separate bounds check.
constexpr char32_t kEof = 0xFFFFFFFF;

// --- Code point classes -----------------------------------------------------

bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alnum(char32_t c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
// Expects a character that passed `is_ascii_hex`; anything else gives a meaningless number. For
// 'F', lower-casing gives 'f', and 'f' - 'a' + 10 is 15.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return int(c - '0');
    return int(ascii_lower(c) - 'a' + 10);
}

// `%` is not listed, so an opaque host may keep its percent escapes. The domain test adds it.
bool is_forbidden_host(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Applied to a domain after percent-decoding, where a remaining `%` came from a broken or doubly
// escaped sequence: "a%2541" decodes once to "a%41" and is refused.
bool is_forbidden_domain(char32_t c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// --- Percent-encode sets ----------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets nest through the recursive calls: Query lies within Path, and Path within Userinfo. `%`
// is in none of them, so an escape already in the input, such as "%20", passes through unchanged
// instead of becoming "%2520".
bool in_set(EncodeSet set, char32_t c) {
    // Common to every set: controls, DEL and all non-ASCII are encoded. What is left is 0x20 to
    // 0x7E, which is why `percent_encode_into` can narrow an unencoded character to one `char`.
    if (c <= 0x1F || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_set(EncodeSet::Query, c) || c == '\'';
        case EncodeSet::Path:
            return in_set(EncodeSet::Query, c) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(EncodeSet::Path, c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                   (c >= '[' && c <= '^') || c == '|';
    }
    return false;
}

void percent_encode_into(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(set, c)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    // Encoding works on UTF-8 bytes, not code points: U+00E9 becomes the bytes C3 A9 and is
    // written as "%C3%A9".
    std::string bytes;
    io::append_utf8(bytes, c);
    for (unsigned char byte : bytes) out += fmt::format("%{:02X}", byte);
}

std::string percent_encode(std::u32string_view input, EncodeSet set) {
    std::string out;
    for (char32_t c : input) percent_encode_into(out, c, set);
    return out;
}

std::string to_utf8(std::u32string_view input) {
    std::string out;
    for (char32_t c : input) io::append_utf8(out, c);
    return out;
}

// --- Schemes ----------------------------------------------------------------

std::optional<std::uint16_t> special_default_port(std::string_view scheme, bool& special) {
    // `special` is a separate output because "file" is special yet has no default port, so an
    // empty result alone could not tell it from an unknown scheme. The comparison is
    // case-sensitive; the Scheme state has lower-cased the text by then.
    special = true;
    if (scheme == "ftp") return 21;
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "file") return std::nullopt;
    special = false;
    return std::nullopt;
}

// --- Hosts ------------------------------------------------------------------

struct Host {
    HostKind kind;
    std::string text;  // serialized
};

// Takes the address without its brackets. `piece` is the next of the eight 16-bit slots to fill,
// and `compress` remembers the slot after a "::". Without a "::" all eight slots must be filled;
// with one, the pieces written after it are moved to the end once the input is read.
Result<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::u32string_view in) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
    const auto invalid = fail(UrlError::InvalidIpv6Address);

    if (at(p) == ':') {
        // An address may begin with "::" but not with a single colon.
        if (at(p + 1) != ':') return invalid;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return invalid;
        // The single colon after a piece is consumed further down, so a colon seen here is the
        // second one of a "::". Only one is allowed, since with two the number of zeros each
        // stands for would be ambiguous.
        if (at(p) == ':') {
            if (compress) return invalid;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four digits are read, so `value` fits in 16 bits. A fifth hex digit is neither a
        // separator nor the end and falls into the branch that rejects the address.
        while (length < 4 && is_ascii_hex(at(p))) {
            value = value * 0x10 + unsigned(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return invalid;
            // The digits just read as hexadecimal were really the first decimal number of an
            // embedded IPv4 address, so the pointer goes back to read them again. That address
            // fills two slots, hence the limit of 6 for `piece`.
            p -= length;
            if (piece > 6) return invalid;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return invalid;
                    }
                }
                if (!is_ascii_digit(at(p))) return invalid;
                while (is_ascii_digit(at(p))) {
                    unsigned number = unsigned(at(p) - '0');
                    if (!ipv4_piece) {
                        // A first digit of 0 may not be followed by another digit, so "01" is
                        // refused. The range check after each digit keeps the number small enough
                        // that it can't overflow.
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return invalid;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return invalid;
                    ++p;
                }
                // Two decimal numbers share one slot: 192 then 168 gives 0xC0 * 0x100 + 0xA8 =
                // 0xC0A8. The slot advances after the second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return invalid;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single trailing colon, as in "1:", is an error. In "1::" the next character is
            // another colon, which the following round handles.
            if (at(p) == kEof) return invalid;
        } else if (at(p) != kEof) {
            return invalid;
        }
        if (piece == 8) return invalid;
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, swapping zeros into their place.
        // For "1::2" the loop leaves 1 in slot 0, 2 in slot 2, `compress` 2 and `piece` 3; one
        // swap exchanges slots 7 and 2, giving 1, six zeros, 2.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // Past slot 0 the previous piece has already written its own colon, so one more
            // completes the "::". For 1, six zeros, 2 the output grows as "1:", "1::", "1::2".
            // `ignore0` then skips the rest of the run, and the next non-zero piece clears it, so
            // later zeros are printed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// An IPv4 number: decimal, octal with a leading 0, hexadecimal with 0x.
// Values beyond 2^32 saturate; they are rejected by the caller anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    // An empty part is not a number, but "0x" with nothing after it counts as 0. A lone "0" stays
    // decimal, "010" is 8, and "08" fails because 8 is not an octal digit.
    if (in.empty()) return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : in) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (radix == 16 && is_ascii_hex(char32_t(c))) digit = hex_value(char32_t(c));
        if (digit < 0 || digit >= radix) return std::nullopt;
        // Growth stops once the value passes 2^40, so the largest product is about 2^44 and can't
        // overflow 64 bits. Later digits are still checked, so a long number with a bad character
        // is refused as such.
        value =
            value > (std::uint64_t(1) << 40) ? value : value * std::uint64_t(radix) + std::uint64_t(digit);
    }
    return value;
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty input gives one empty part. The
// result therefore has at least one element, which lets callers use `back()` unchecked. The views
// point into the input, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view in) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = in.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(in.substr(start));
            return parts;
        }
        parts.push_back(in.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a host has to be an IPv4 address. One trailing dot is ignored. A last label made
// only of digits counts even when it is no valid number, such as "09", so that host fails as IPv4
// instead of passing as a domain name.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers; the last one fills all the bytes the others leave. An empty part in
// the middle fails in `parse_ipv4_number`.
Result<std::string, UrlError> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(UrlError::InvalidIpv4Address);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return fail(UrlError::InvalidIpv4Address);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return fail(UrlError::InvalidIpv4Address);
    }
    // The limit for the last number is 256 to the power of the bytes left: 2^32 for a single
    // number, 256 when there are four. For "127.1" it is 2^24, and the sum below is 127 * 2^24 +
    // 1, printed as 127.0.0.1.
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size()))))
        return fail(UrlError::InvalidIpv4Address);
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF,
                       ipv4 & 0xFF);
}

// UTS #46 ToASCII with CheckHyphens and VerifyDnsLength off.
Result<std::string, UrlError> domain_to_ascii(const std::string& domain) {
    // Plain ASCII names are only lower-cased here and don't need the Unicode table, so they also
    // parse with the built-in one, whose conversion returns nothing for every input.
    bool plain = true;
    for (unsigned char c : domain) {
        if (c >= 0x80) plain = false;
    }
    if (plain) {
        std::string lowered;
        for (char c : domain) lowered.push_back(static_cast<char>(ascii_lower(char32_t(c))));
        // A label starting with "xn--" is ASCII but holds encoded Unicode, so it goes to the table
        // too. The test runs on the lower-cased copy and so also finds "XN--".
        bool punycode = false;
        for (auto label : split_dots(lowered)) {
            if (label.starts_with("xn--")) punycode = true;
        }
        if (!punycode) return lowered;
    }
    auto ascii = unicode().domain_to_ascii(domain);
    if (!ascii || ascii->empty()) return fail(UrlError::IdnaError);
    return std::move(*ascii);
}

// `opaque` is true for schemes that are not special. The states that call this deal with an empty
// host themselves.
Result<Host, UrlError> parse_host(std::u32string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return fail(UrlError::InvalidIpv6Address);
        VORN_TRY(auto address, parse_ipv6(input.substr(1, input.size() - 2)));
        return Host{HostKind::Ipv6, serialize_ipv6(address)};
    }
    if (opaque) {
        for (char32_t c : input) {
            if (is_forbidden_host(c)) return fail(UrlError::InvalidDomainCharacter);
        }
        // An opaque host is neither decoded nor lower-cased, and it is not tried as IPv4: "Foo"
        // stays "Foo", and only control and non-ASCII characters are escaped.
        return Host{HostKind::Opaque, percent_encode(input, EncodeSet::C0Control)};
    }
    // Decoding comes before the character check, so an escaped delimiter can't slip into a domain:
    // "a%2Fb" becomes "a/b" and is refused below.
    std::string domain = io::utf8_lossy(percent_decode(to_utf8(input)));
    VORN_TRY(auto ascii, domain_to_ascii(domain));
    for (unsigned char c : ascii) {
        if (is_forbidden_domain(c)) return fail(UrlError::InvalidDomainCharacter);
    }
    // Runs on the finished ASCII form, so "0x7F.1" has become "0x7f.1" by now and ends up as
    // 127.0.0.1.
    if (ends_in_number(ascii)) {
        VORN_TRY(auto ipv4, parse_ipv4(ascii));
        return Host{HostKind::Ipv4, std::move(ipv4)};
    }
    return Host{HostKind::Domain, std::move(ascii)};
}

// --- Paths ------------------------------------------------------------------

bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(char32_t(a[i])) != ascii_lower(char32_t(b[i]))) return false;
    }
    return true;
}

// The path buffer keeps its escapes, so the escaped spellings of a dot are compared here too, in
// either case: "%2E%2e" acts like "..".
bool is_single_dot(std::string_view s) {
    return s == "." || ieq(s, "%2e");
}
bool is_double_dot(std::string_view s) {
    return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// Accepts "C|" as well as "C:". The Path state rewrites the bar to a colon, and only the colon
// form is protected by `shorten_path`.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(char32_t(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

}  // namespace

// --- The parser ---------------------------------------------------------------

class UrlParser {
public:
    static Result<Url, UrlError> run(std::string_view text);

private:
    enum class State {
        SchemeStart,
        Scheme,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        PathOrAuthority,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    void shorten_path() {
        if (url_.scheme_ == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0]))
            return;
        if (!path_.empty()) path_.pop_back();
    }

    Url url_;
    // Segments stay separate while parsing so that ".." can remove one whole; they are joined into
    // the URL's path after the loop.
    std::vector<std::string> path_;
    std::optional<std::uint16_t> default_port_;
};

// Runs the current state for each character and once more for `kEof`, so each component is
// finished by the same code that handles its delimiters. A state that does `--p` hands the same
// character to the next state. The first error ends the parse, and no partial URL is returned.
Result<Url, UrlError> UrlParser::run(std::string_view text) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    std::u32string decoded = io::decode_utf8_lossy(text);
    std::size_t begin = 0;
    std::size_t end = decoded.size();
    while (begin < end && decoded[begin] <= 0x20) ++begin;
    while (end > begin && decoded[end - 1] <= 0x20) --end;
    std::u32string in;
    in.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char32_t c = decoded[i];
        if (c != 0x09 && c != 0x0A && c != 0x0D) in.push_back(c);
    }

    UrlParser parser;
    Url& url = parser.url_;
    State state = State::SchemeStart;
    std::u32string buffer;
    std::string path_buffer;
    bool at_sign_seen = false;
    // While set, a colon belongs to an IPv6 address and doesn't start the port.
    bool inside_brackets = false;
    bool password_token_seen = false;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
    auto remaining_starts_with = [&](std::size_t p, char32_t c) { return at(p + 1) == c; };

    // The pointer may step back to just before the start, as the standard's does.
    for (std::ptrdiff_t p = 0;; ++p) {
        char32_t c = p < 0 ? kEof : at(std::size_t(p));
        std::size_t up = std::size_t(p);
        switch (state) {
            case State::SchemeStart:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(c));
                    state = State::Scheme;
                } else {
                    // There is no base to resolve against, so empty input and text such as "/path"
                    // end here.
                    return fail(UrlError::RelativeUrlWithoutBase);
                }
                break;
            case State::Scheme:
                if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(c));
                } else if (c == ':') {
                    url.scheme_ = to_utf8(buffer);
                    // Also sets `special_`, which the branches below and many later states test,
                    // so it must come before them.
                    parser.default_port_ = special_default_port(url.scheme_, url.special_);
                    buffer.clear();
                    if (url.scheme_ == "file") {
                        state = State::File;
                    } else if (url.special_) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts_with(up, '/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // With no slash after the scheme, as in "mailto:x", the rest is one opaque
                        // string that is not split into segments.
                        url.opaque_path_ = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return fail(UrlError::RelativeUrlWithoutBase);
                }
                break;
            case State::SpecialAuthoritySlashes:
                if (c == '/' && remaining_starts_with(up, '/')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --p;
                }
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    // One slash only, so there is no authority. The first slash is already
                    // consumed, and stepping back lets "foo:/bar" start its first segment at 'b'.
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    // An earlier '@' turned out to belong to the credentials and is put back in
                    // escaped form: "a@b@host" gives the user name "a%40b".
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (char32_t b : buffer) {
                        // Only the first colon separates user name and password. Later ones are
                        // escaped into the password: "u:p:q@h" gives "p%3Aq".
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_into(password_token_seen ? url.password_ : url.username_, b,
                                            EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special_ && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return fail(UrlError::EmptyHost);
                    p -= std::ptrdiff_t(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer.push_back(c);
                }
                break;
            case State::Host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail(UrlError::EmptyHost);
                    VORN_TRY(auto host, parse_host(buffer, !url.special_));
                    url.host_ = std::move(host.text);
                    url.host_kind_ = host.kind;
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special_ && c == '\\')) {
                    --p;
                    // Special schemes need a host. Others may leave it out after "//", which is
                    // recorded as an empty host and differs from having no authority at all.
                    if (url.special_ && buffer.empty()) return fail(UrlError::EmptyHost);
                    if (buffer.empty()) {
                        url.host_.clear();
                        url.host_kind_ = HostKind::Empty;
                    } else {
                        VORN_TRY(auto host, parse_host(buffer, !url.special_));
                        url.host_ = std::move(host.text);
                        url.host_kind_ = host.kind;
                    }
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(c);
                }
                break;
            case State::Port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special_ && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t d : buffer) {
                            port = port * 10 + std::uint32_t(d - '0');
                            // Checked after each digit, so a long port can't overflow. Leading
                            // zeros are accepted: "0080" is 80.
                            if (port > 65535) return fail(UrlError::InvalidPort);
                        }
                        if (parser.default_port_ == port) {
                            url.port_.reset();
                        } else {
                            url.port_ = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return fail(UrlError::InvalidPort);
                }
                break;
            case State::File:
                url.host_.clear();
                url.host_kind_ = HostKind::Empty;
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_windows_drive_letter(to_utf8(buffer))) {
                        // The drive letter is kept in the buffer and becomes the first path segment.
                        path_buffer = to_utf8(buffer);
                        buffer.clear();
                        state = State::Path;
                    } else if (buffer.empty()) {
                        url.host_.clear();
                        url.host_kind_ = HostKind::Empty;
                        state = State::PathStart;
                    } else {
                        VORN_TRY(auto host, parse_host(buffer, false));
                        // Compared after `parse_host` has lower-cased it, so "LOCALHOST" is
                        // dropped as well.
                        if (host.text == "localhost") {
                            host.text.clear();
                            host.kind = HostKind::Empty;
                        }
                        url.host_ = std::move(host.text);
                        url.host_kind_ = host.kind;
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;
            case State::PathStart:
                if (url.special_) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query_ = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment_ = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (c == kEof || c == '/' || (url.special_ && c == '\\') || c == '?' || c == '#') {
                    bool slash = c == '/' || (url.special_ && c == '\\');
                    if (is_double_dot(path_buffer)) {
                        parser.shorten_path();
                        // When the dots end the path, an empty segment keeps the trailing slash:
                        // "/a/b/.." pops "b", adds "" and gives "/a/". If a slash follows, the
                        // next segment supplies it. A single dot works the same way without the
                        // pop.
                        if (!slash) parser.path_.emplace_back();
                    } else if (is_single_dot(path_buffer) && !slash) {
                        parser.path_.emplace_back();
                    } else if (!is_single_dot(path_buffer)) {
                        if (url.scheme_ == "file" && parser.path_.empty() &&
                            is_windows_drive_letter(path_buffer)) {
                            path_buffer[1] = ':';
                        }
                        parser.path_.push_back(path_buffer);
                    }
                    path_buffer.clear();
                    if (c == '?') {
                        // Set even if nothing follows the '?', so an empty query differs from an
                        // absent one. The Query state dereferences it, so it must hold a value
                        // before the switch; the same goes for the fragment.
                        url.query_ = std::string();
                        state = State::Query;
                    }
                    if (c == '#') {
                        url.fragment_ = std::string();
                        state = State::Fragment;
                    }
                } else {
                    percent_encode_into(path_buffer, c, EncodeSet::Path);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.query_ = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment_ = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    // Written straight to the final path with the smallest set, so spaces and dots
                    // stay as they are.
                    percent_encode_into(url.path_, c, EncodeSet::C0Control);
                }
                break;
            case State::Query:
                // The query is encoded as a whole at its end; special schemes also escape the
                // apostrophe.
                if (c == '#' || c == kEof) {
                    *url.query_ +=
                        percent_encode(buffer, url.special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment_ = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;
            case State::Fragment:
                if (c != kEof) percent_encode_into(*url.fragment_, c, EncodeSet::Fragment);
                break;
        }
        // Tested after the state has run, so one that stepped back from `kEof` gets another round,
        // and the next state also sees the end of input.
        if (p >= 0 && std::size_t(p) >= in.size()) break;
    }

    // An opaque path is already complete. Otherwise each segment brings its own slash: "a" and ""
    // give "/a/".
    if (!url.opaque_path_) {
        for (const auto& segment : parser.path_) url.path_ += "/" + segment;
    }

    std::string& href = url.href_;
    href = url.scheme_ + ":";
    if (url.host_kind_) {
        href += "//";
        if (!url.username_.empty() || !url.password_.empty()) {
            href += url.username_;
            if (!url.password_.empty()) href += ":" + url.password_;
            href += "@";
        }
        href += url.host_;
        if (url.port_) href += fmt::format(":{}", *url.port_);
    } else if (!url.opaque_path_ && parser.path_.size() > 1 && parser.path_[0].empty()) {
        href += "/.";
    }
    href += url.path_;
    if (url.query_) href += "?" + *url.query_;
    if (url.fragment_) href += "#" + *url.fragment_;
    return std::move(parser.url_);
}

// --- Url ----------------------------------------------------------------------

std::string_view url_error_message(UrlError error) {
    switch (error) {
        case UrlError::EmptyHost:
            return "empty host";
        case UrlError::IdnaError:
            return "invalid international domain name";
        case UrlError::InvalidPort:
            return "invalid port number";
        case UrlError::InvalidIpv4Address:
            return "invalid IPv4 address";
        case UrlError::InvalidIpv6Address:
            return "invalid IPv6 address";
        case UrlError::InvalidDomainCharacter:
            return "invalid domain character";
        case UrlError::RelativeUrlWithoutBase:
            return "relative URL without a base";
    }
    return "invalid URL";
}

std::string UrlParseError::display() const {
    return std::string(url_error_message(error_));
}

std::string UrlParseError::debug() const {
    switch (error_) {
        case UrlError::EmptyHost:
            return "EmptyHost";
        case UrlError::IdnaError:
            return "IdnaError";
        case UrlError::InvalidPort:
            return "InvalidPort";
        case UrlError::InvalidIpv4Address:
            return "InvalidIpv4Address";
        case UrlError::InvalidIpv6Address:
            return "InvalidIpv6Address";
        case UrlError::InvalidDomainCharacter:
            return "InvalidDomainCharacter";
        case UrlError::RelativeUrlWithoutBase:
            return "RelativeUrlWithoutBase";
    }
    return "InvalidUrl";
}

Result<Url, UrlError> Url::parse(std::string_view input) {
    return UrlParser::run(input);
}

// An empty password counts as none, so "u:@h" and "u@h" look the same here and in the serialised
// form.
std::optional<std::string_view> Url::password() const {
    if (password_.empty()) return std::nullopt;
    return std::string_view(password_);
}

// None means the URL has no authority; an empty host gives an empty string. The view points into
// this object, as those of the accessors around it do.
std::optional<std::string_view> Url::host_str() const {
    if (!host_kind_) return std::nullopt;
    return std::string_view(host_);
}

std::optional<std::string_view> Url::query() const {
    if (!query_) return std::nullopt;
    return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
    if (!fragment_) return std::nullopt;
    return std::string_view(*fragment_);
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
    if (!query_) return {};
    return parse_form_urlencoded(*query_);
}

// Returns raw bytes that need not be valid UTF-8; the callers here clean them with
// `io::utf8_lossy`. Incomplete or malformed escapes such as "%4" or "%zz" are copied as they are,
// and decoded output is not scanned again, so "%2541" gives "%41".
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        if (c == '%' && i + 2 < input.size() && is_ascii_hex(char32_t(input[i + 1])) &&
            is_ascii_hex(char32_t(input[i + 2]))) {
            out.push_back(static_cast<char>(hex_value(char32_t(input[i + 1])) * 16 +
                                            hex_value(char32_t(input[i + 2]))));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> pairs;
    auto decode = [](std::string_view part) {
        std::string plus_free(part);
        for (char& c : plus_free) {
            // Plus signs must be replaced before decoding, or an escaped plus would turn into a
            // space: "a+b%2B" gives "a b+".
            if (c == '+') c = ' ';
        }
        return io::utf8_lossy(percent_decode(plus_free));
    };
    std::size_t start = 0;
    // `start` may equal the size, after a trailing '&' or for empty input. That round sees an
    // empty piece, adds nothing and moves `start` past the end.
    while (start <= input.size()) {
        std::size_t amp = input.find('&', start);
        if (amp == std::string_view::npos) amp = input.size();
        std::string_view piece = input.substr(start, amp - start);
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            // Only the first '=' splits, so "a=b=c" gives "a" and "b=c". Without one, `substr`
            // takes the whole piece as the name and the value is empty. Repeated names are all
            // kept, in input order.
            std::string_view name = piece.substr(0, eq);
            std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            pairs.emplace_back(decode(name), decode(value));
        }
        start = amp + 1;
    }
    return pairs;
}

}  // namespace vorn::core
