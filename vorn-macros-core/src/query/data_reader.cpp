/*
 * Reads stored query data in one forward pass over the text, filling typed values as it goes. The
 * describe section nests: columns and parameters lead down to type information, and these readers
 * share the generic object and array readers, which call back with a key or an element. One cursor
 * is shared by all of them and never moves back, so a reader that returns false may leave the
 * cursor and its output half done. The whole attempt is then dropped, and the caller's data is
 * filled in after the last check has passed.
 */
#include "vorn-macros-core/src/query/data_reader.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "vorn-core/src/io/utf8.hpp"

namespace vorn::macros::query {
namespace {

using mysql::ColumnFlags;
using mysql::MySqlColumn;
using mysql::MySqlDescribe;
using mysql::MySqlTypeInfo;

// Every read returns false where the document leaves the layout this reader
// takes; the document then goes to the general reader.
class LayoutReader {
public:
    // Keeps pointers into `text` without copying it, so the text must outlive the reader.
    explicit LayoutReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // Members may come in any order, since `object` matches them by key. `out` is written after
    // all checks, so a refused document leaves it as it was.
    bool document(DynQueryData& out) {
        std::string db_name, query, hash;
        std::optional<MySqlDescribe> describe;
        bool ok = object(
            [&](std::string_view key) {
                if (key == "db_name") return string(db_name);
                if (key == "query") return string(query);
                if (key == "hash") return string(hash);
                if (key == "describe") {
                    // Created when the key turns up; as `describe` is a required key, the
                    // dereference below is reached with a value in place.
                    describe.emplace();
                    return read_describe(*describe);
                }
                return false;
            },
            {"db_name", "query", "describe", "hash"});
        // Data for another database is typed by another driver.
        if (!ok || !at_end() || db_name != QueryData::DB_NAME) return false;
        out.db_name = std::move(db_name);
        out.query = std::move(query);
        out.describe = std::move(*describe);
        out.hash = std::move(hash);
        return true;
    }

private:
    // Reads into locals and builds the description at the end, because its parts can arrive in any
    // order. A document without `parameters`, or with null there, gives an empty optional.
    bool read_describe(MySqlDescribe& out) {
        std::vector<MySqlColumn> columns;
        std::optional<MySqlDescribe::Parameters> parameters;
        std::vector<std::optional<bool>> nullable;
        bool ok = object(
            [&](std::string_view key) {
                if (key == "columns")
                    return array([&] {
                        MySqlColumn column;
                        if (!read_column(column)) return false;
                        columns.push_back(std::move(column));
                        return true;
                    });
                if (key == "parameters") return read_parameters(parameters);
                if (key == "nullable")
                    return array([&] {
                        bool n = false;
                        // Tried first because `null` consumes nothing but white space when it
                        // fails, which leaves the value for `boolean`. For example `[true, null]`
                        // becomes true followed by an empty optional, so null stays distinct from
                        // false.
                        if (null()) {
                            nullable.emplace_back(std::nullopt);
                            return true;
                        }
                        if (!boolean(n)) return false;
                        nullable.emplace_back(n);
                        return true;
                    });
                return false;
            },
            {"columns", "nullable"}, {"parameters"});
        if (!ok) return false;
        out = MySqlDescribe(std::move(columns), std::move(parameters), std::move(nullable));
        return true;
    }

    // `out.type_info` is filled directly while the other members wait in locals, so after a
    // failure the column is partly written and must be discarded, as `read_describe` does by
    // returning before the push.
    bool read_column(MySqlColumn& out) {
        std::uint64_t ordinal = 0;
        std::string name;
        bool ok = object(
            [&](std::string_view key) {
                if (key == "ordinal") return unsigned_number(ordinal, SIZE_MAX);
                if (key == "name") return string(name);
                if (key == "type_info") return read_type_info(out.type_info);
                return false;
            },
            {"ordinal", "name", "type_info"});
        if (!ok) return false;
        out.ordinal = static_cast<std::size_t>(ordinal);
        out.name = core::ext::UStr::from_owned(std::move(name));
        return true;
    }

    // Null leaves `out` empty. Otherwise `{"Right": 2}` stores the count 2, and `{"Left": [...]}`
    // stores the list of types.
    bool read_parameters(std::optional<MySqlDescribe::Parameters>& out) {
        if (null()) return true;
        // Exactly one member.
        int members = 0;
        // No key lists are passed, so `object` tracks no duplicates and requires nothing here; the
        // member count does both jobs, and a second member is refused before its value is read.
        bool ok = object([&](std::string_view key) {
            if (++members > 1) return false;
            if (key == "Right") {
                std::uint64_t count = 0;
                if (!unsigned_number(count, SIZE_MAX)) return false;
                out.emplace(static_cast<std::size_t>(count));
                return true;
            }
            if (key == "Left") {
                std::vector<MySqlTypeInfo> list;
                // The element is appended first and filled in place; if reading it fails, the
                // whole list goes with it.
                if (!array([&] { return read_type_info(list.emplace_back()); })) return false;
                out.emplace(std::move(list));
                return true;
            }
            return false;
        });
        return ok && members == 1;
    }

    // Names and flags are first collected as text and converted after the object is complete,
    // since the charset rule depends on the type and the type may come last in the document.
    bool read_type_info(MySqlTypeInfo& out) {
        std::string type_name, flags_text;
        std::optional<std::uint64_t> max_size, charset;
        bool ok = object(
            [&](std::string_view key) {
                if (key == "type") return string(type_name);
                if (key == "flags") return string(flags_text);
                // Null is tested before `emplace`, so it leaves the optional empty instead of
                // holding 0. The bound makes the later narrowing to 32 bits lossless; `charset`
                // works alike with 16 bits.
                if (key == "max_size") return null() || unsigned_number(max_size.emplace(), UINT32_MAX);
                if (key == "charset") return null() || unsigned_number(charset.emplace(), UINT16_MAX);
                return false;
            },
            {"type", "flags"}, {"max_size", "charset"});
        if (!ok) return false;
        auto type = mysql::protocol::text::column_type_from_name(type_name);
        if (!type) return false;
        auto flags = ColumnFlags::from_text(flags_text);
        if (!flags) return false;
        // Must precede the charset step, because `is_string_code` looks at the type just stored in
        // `out`.
        out = MySqlTypeInfo{*type, *flags, std::nullopt, std::nullopt};
        if (max_size) out.max_size = static_cast<std::uint32_t>(*max_size);
        // Kept for string columns only, as the general reader does.
        if (charset && out.is_string_code()) out.charset = static_cast<std::uint16_t>(*charset);
        return true;
    }

    // An object whose members `member(key)` reads; every key in `required`
    // must be there and no key may come twice (`optional` lists the other
    // keys `member` takes). An object with no members is left to the
    // general reader too.
    template <class Member>
    bool object(Member&& member, std::initializer_list<std::string_view> required = {},
                std::initializer_list<std::string_view> optional = {}) {
        if (!eat('{')) return false;
        // One bit for each listed key: required keys take the lowest bits, optional ones follow.
        // For `type`, `flags`, `max_size`, `charset` the bits are 1, 2, 4 and 8. The mask has 32
        // bits, so the lists together must stay below 32 keys.
        std::uint32_t seen = 0;
        std::string key;
        do {
            // Asking for a key straight after `{` or a comma is what turns away both `{}` and a
            // trailing comma.
            if (!string(key) || !eat(':')) return false;
            // Which listed key this is (`member` refuses the keys not listed).
            std::uint32_t bit = 0, index = 0;
            for (std::string_view name : required) {
                if (name == key) bit = 1u << index;
                ++index;
            }
            for (std::string_view name : optional) {
                if (name == key) bit = 1u << index;
                ++index;
            }
            // An unlisted key has bit 0 and passes through here to `member`.
            if (bit != 0 && (seen & bit) != 0) return false;
            seen |= bit;
            if (!member(std::string_view(key))) return false;
        } while (eat(','));
        if (!eat('}')) return false;
        // With four required keys this is 15, so `seen` must have its four lowest bits set;
        // optional bits above them do not matter.
        const std::uint32_t all_required = (1u << required.size()) - 1;
        return (seen & all_required) == all_required;
    }

    // An array whose elements `element()` reads.
    template <class Element>
    bool array(Element&& element) {
        if (!eat('[')) return false;
        // Handled before the loop, which expects an element at once; hence `[]` is accepted while
        // `[1,]` fails on the missing element.
        if (eat(']')) return true;
        do {
            if (!element()) return false;
        } while (eat(','));
        return eat(']');
    }

    // A string whose escapes are the short ones (`\"`, `\\`, `\/`, `\b`,
    // `\f`, `\n`, `\r`, `\t`), with no control character and valid UTF-8.
    bool string(std::string& out) {
        if (!eat('"')) return false;
        out.clear();
        // Start of the stretch not yet copied. Plain characters are appended in whole runs, at an
        // escape or at the closing quote, instead of one by one.
        const char* run = p_;
        bool ascii = true;
        const char* const start = p_;
        for (;;) {
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c >= 0x80) ascii = false;
            if (c != '\\') {
                ++p_;
                continue;
            }
            out.append(run, p_);
            if (++p_ == end_) return false;
            // The short escapes and what they stand for, in the same order.
            static constexpr std::string_view kEscapes = "\"\\/bfnrt";
            static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
            const std::size_t escape = kEscapes.find(*p_);
            if (escape == std::string_view::npos) return false;
            out.push_back(kMeanings[escape]);
            run = ++p_;
        }
        // Checks the raw text between the quotes once, and only when a byte of 0x80 or more was
        // seen. Escapes are pure ASCII, so replacing them cannot change whether the text is valid.
        if (!ascii && !core::io::check_utf8(std::string_view(start, static_cast<std::size_t>(p_ - start))))
            return false;
        out.append(run, p_);
        ++p_;
        return true;
    }

    // A non-negative integer without sign, fraction or exponent, at most
    // `max`. Twenty digits and more are left to the general reader.
    bool unsigned_number(std::uint64_t& out, std::uint64_t max) {
        skip_space();
        const char* const start = p_;
        // A leading zero stands alone: in `007` the scan stops after the first digit, and the
        // check for a following digit then refuses the number.
        if (p_ != end_ && *p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        const auto digits = static_cast<std::size_t>(p_ - start);
        // Nineteen digits give at most 9999999999999999999, which fits in 64 bits, so the sum
        // below cannot overflow. No digits at all, as with a minus sign, also ends here.
        if (digits == 0 || digits > 19) return false;
        if (p_ != end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E'))
            return false;
        std::uint64_t n = 0;
        for (const char* d = start; d != p_; ++d) n = n * 10 + static_cast<std::uint64_t>(*d - '0');
        if (n > max) return false;
        out = n;
        return true;
    }

    bool null() { return word("null"); }

    bool boolean(bool& out) {
        if (word("true")) {
            out = true;
            return true;
        }
        if (word("false")) {
            out = false;
            return true;
        }
        return false;
    }

    // Does not look at what follows the word: `nullx` matches here, and the caller's search for a
    // comma or closing bracket then fails on the `x`.
    bool word(std::string_view w) {
        skip_space();
        // The length is compared first, so the view never reaches past the end of the text.
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
            return false;
        p_ += w.size();
        return true;
    }

    bool eat(char c) {
        skip_space();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // Lets white space follow the document, such as a final newline, but nothing else.
    bool at_end() {
        skip_space();
        return p_ == end_;
    }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Next unread character; it must be compared with `end_` before it is dereferenced, as the
    // text need not end in a zero byte.
    const char* p_;
    const char* end_;
};

}  // namespace

// An empty result says nothing about whether the document is valid, merely that it has to be read
// the general way.
std::optional<DynQueryData> read_written_layout(std::string_view text) {
    DynQueryData data;
    if (!LayoutReader(text).document(data)) return std::nullopt;
    return data;
}

}  // namespace vorn::macros::query
