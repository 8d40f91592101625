/*
 * Converts the stored data of a query between JSON text and the typed description of its columns
 * and parameters, and derives the data file's name from a SHA-256 of the SQL. Reading tries a
 * reader for the written layout first and falls back to the general JSON parser, which leaves the
 * description as raw JSON; `QueryData::from_dyn_data` then checks the database name and converts
 * what is still raw. Writing takes the opposite path through `describe_to_json`. Failures travel
 * as text in a `Result`, and the JSON entry points turn exceptions into the same form.
 */
#include "vorn-macros-core/src/query/data.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-macros-core/src/query/data_reader.hpp"

namespace vorn::macros::query {

using json::Value;
using mysql::ColumnFlags;
using mysql::ColumnType;
using mysql::MySqlColumn;
using mysql::MySqlDescribe;
using mysql::MySqlTypeInfo;

namespace {

// SHA-256 (FIPS 180-4) of one message. Written here rather than asked of
// OpenSSL: a compiler process names the data file of every query macro, and
// OpenSSL's first digest lookup (loading its configuration and providers)
// costs more instructions than a hundred expansions' hashing.
class Sha256 {
public:
    // Hashes the whole message in the constructor, so the object is finished once built. Full
    // blocks are read straight from the message and only the remainder is copied: for 150 bytes,
    // 128 are hashed in place and 22 go to `tail`.
    explicit Sha256(std::string_view message) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
        const std::size_t full = message.size() / 64 * 64;
        for (std::size_t at = 0; at < full; at += 64) block(bytes + at);
        // The rest, the 0x80 marker and the bit length, in one or two blocks.
        std::array<std::uint8_t, 128> tail{};
        const std::size_t rest = message.size() - full;
        // An empty message may come with a null data pointer, which `memcpy` must not receive even
        // for zero bytes.
        if (rest > 0) std::memcpy(tail.data(), bytes + full, rest);
        // `rest` is at most 63, so the marker always fits the first block. The zeros that must
        // follow it are already there, as `tail` starts out cleared.
        tail[rest] = 0x80;
        // The marker and the length need 9 bytes after the remainder. With 55 bytes left, 64 fit
        // one block exactly; with 56 the total is 65 and a second block is needed.
        const std::size_t blocks = rest + 9 > 64 ? 2 : 1;
        const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
        // The length in bits goes big-endian into the last eight bytes of the final block, lowest
        // byte last. A 3-byte message has 24 bits, so the very last byte is 0x18 and the seven
        // before it are zero.
        for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
        for (std::size_t b = 0; b < blocks; ++b) block(tail.data() + 64 * b);
    }

    // Gives 64 lowercase digits, eight per state word. The shift runs from 28 down to 0, so the
    // highest four bits of a word come first, as the standard's big-endian output requires.
    std::string hex() const {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out(64, '0');
        for (std::size_t i = 0; i < 8; ++i)
            for (std::size_t k = 0; k < 8; ++k) out[8 * i + k] = kHex[(state_[i] >> (28 - 4 * k)) & 0xf];
        return out;
    }

private:
    // `n` must lie between 1 and 31, since shifting a 32-bit value by 32 is undefined. The callers
    // here use 2 to 25.
    static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    // Mixes exactly 64 bytes from `p` into the state. Blocks must be given in message order,
    // because each one starts from the state the previous one left. All sums rely on unsigned
    // arithmetic wrapping at 32 bits.
    void block(const std::uint8_t* p) {
        static constexpr std::uint32_t kRound[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::uint32_t w[64];
        // Words are put together byte by byte, highest first, so the result does not depend on the
        // host's byte order or on the alignment of `p`.
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t{p[4 * i]} << 24 | std::uint32_t{p[4 * i + 1]} << 16 |
                   std::uint32_t{p[4 * i + 2]} << 8 | std::uint32_t{p[4 * i + 3]};
        // Stretches the 16 message words to 64. Each new word needs those 2, 7, 15 and 16 places
        // back, so the array has to be filled in ascending order.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The rounds work on copies, because the state from before the block is still needed for
        // the additions at the end.
        std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The variables shift down one place, last one first; in the opposite order each would
            // be overwritten before it was passed on. `t1` and `t2` are computed beforehand from
            // the old values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the old state, instead of replacing it, is what chains the blocks together.
        state_[0] += a;
        state_[1] += b;
        state_[2] += c;
        state_[3] += d;
        state_[4] += e;
        state_[5] += f;
        state_[6] += g;
        state_[7] += h;
    }

    // The standard's starting values. They are changed in place, so one object hashes one message.
    std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

}  // namespace

// The bytes are hashed as given, without normalizing: one more space in the SQL gives another
// hash.
std::string hash_string(std::string_view text) {
    return Sha256(text).hex();
}

// The name depends on the SQL alone and has a fixed length: 6 characters of prefix, 64 digits and
// 5 of suffix make 75.
std::string data_file_name(std::string_view sql) {
    return "query-" + hash_string(sql) + ".json";
}

namespace {

// ---- reading -------------------------------------------------------------

// How a JSON value is named in a shape error.
std::string unexpected(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Boolean:
            return fmt::format("boolean `{}`", v.boolean);
        case Value::Kind::Integer:
            return fmt::format("integer `{}`", v.integer);
        case Value::Kind::Unsigned:
            return fmt::format("integer `{}`", v.unsigned_integer);
        case Value::Kind::Float:
            return fmt::format("floating point `{}`", v.floating);
        case Value::Kind::String:
            return fmt::format("string {}", core::debug_str(v.string));
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    // Each case above returns, so this is reached only by a kind that has no case.
    return "value";
}

// For a null where text is needed, this gives `invalid type: null, expected a string`.
std::string invalid_type(const Value& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}

// Only absence is an error here; a member that is present but null is returned, and the reader of
// its value has to reject it. The pointer leads into `object` and is valid only as long as that
// stays alive and unchanged.
Result<const Value*, std::string> field(const Value& object, std::string_view name) {
    const Value* v = object.find(name);
    if (!v) return fail(fmt::format("missing field `{}`", name));
    return v;
}

Result<std::string, std::string> read_string(const Value& v) {
    if (!v.is(Value::Kind::String)) return fail(invalid_type(v, "a string"));
    return v.string;
}

// Accepts only the unsigned kind, up to and including `max`; a value of the signed kind is refused
// whatever its number. Both count as an invalid value, other kinds as an invalid type. With the
// limit for `u16`, 70000 gives `invalid value: integer `70000`, expected u16`.
Result<std::uint64_t, std::string> read_unsigned(const Value& v, std::string_view expected,
                                                 std::uint64_t max) {
    if (v.is(Value::Kind::Unsigned)) {
        const std::uint64_t n = v.unsigned_integer;
        if (n > max) return fail(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
        return n;
    }
    if (v.is(Value::Kind::Integer))
        return fail(fmt::format("invalid value: integer `{}`, expected {}", v.integer, expected));
    return fail(invalid_type(v, expected));
}

Result<std::string, std::string> read_string_field(const Value& object, std::string_view name) {
    VORN_TRY(const Value* v, field(object, name));
    return read_string(*v);
}

// A member that may be absent or null.
const Value* optional_field(const Value& object, std::string_view name) {
    const Value* v = object.find(name);
    return v && !v->is(Value::Kind::Null) ? v : nullptr;
}

// `type` and `flags` are required, while `max_size` and `charset` may be missing or null and then
// stay unset.
Result<MySqlTypeInfo, std::string> type_info_from_json(const Value& v) {
    if (!v.is(Value::Kind::Object)) return fail(invalid_type(v, "struct MySqlTypeInfo"));
    VORN_TRY(std::string type_name, read_string_field(v, "type"));
    auto type = mysql::protocol::text::column_type_from_name(type_name);
    if (!type)
        return fail(fmt::format(
            "unknown variant `{}`, expected one of `Decimal`, `Tiny`, `Short`, `Long`, `Float`, `Double`, `Null`, `Timestamp`, `LongLong`, `Int24`, `Date`, `Time`, `Datetime`, `Year`, `VarChar`, `Bit`, `Json`, `NewDecimal`, `Enum`, `Set`, `TinyBlob`, `MediumBlob`, `LongBlob`, `Blob`, `VarString`, `String`, `Geometry`",
            type_name));
    VORN_TRY(std::string flags_text, read_string_field(v, "flags"));
    auto flags = ColumnFlags::from_text(flags_text);
    if (!flags) return fail(std::move(flags).error());
    MySqlTypeInfo info{*type, *flags, std::nullopt, std::nullopt};
    if (const Value* max_size = optional_field(v, "max_size")) {
        VORN_TRY(std::uint64_t max, read_unsigned(*max_size, "u32", UINT32_MAX));
        // The limit passed to `read_unsigned` makes this narrowing lossless.
        info.max_size = static_cast<std::uint32_t>(max);
    }
    // Newer data only; kept for string columns, where it tells text from bytes.
    if (const Value* charset_value = optional_field(v, "charset")) {
        // The number is read and range-checked before the column's type is looked at, so a
        // malformed charset is an error even on a column that would not keep it.
        VORN_TRY(std::uint64_t charset, read_unsigned(*charset_value, "u16", UINT16_MAX));
        if (info.is_string_code()) info.charset = static_cast<std::uint16_t>(charset);
    }
    return info;
}

Result<MySqlColumn, std::string> column_from_json(const Value& v) {
    if (!v.is(Value::Kind::Object)) return fail(invalid_type(v, "struct MySqlColumn"));
    // The ordinal is taken as written, not derived from the column's place in the list.
    VORN_TRY(const Value* ordinal, field(v, "ordinal"));
    VORN_TRY(std::uint64_t index, read_unsigned(*ordinal, "usize", SIZE_MAX));
    VORN_TRY(std::string name, read_string_field(v, "name"));
    VORN_TRY(const Value* type_info, field(v, "type_info"));
    VORN_TRY(MySqlTypeInfo info, type_info_from_json(*type_info));
    return MySqlColumn{static_cast<std::size_t>(index), core::ext::UStr::from_owned(std::move(name)), info,
                       std::nullopt};
}

// The outer `Result` reports malformed data, while the inner optional says whether parameters are
// known: an absent or null member is a success with an empty optional. Otherwise `Left` holds a
// list of types and `Right` only their number.
Result<std::optional<MySqlDescribe::Parameters>, std::string> parameters_from_json(const Value& object) {
    const Value* found = optional_field(object, "parameters");
    if (!found) return std::optional<MySqlDescribe::Parameters>();
    const Value& v = *found;
    if (!v.is(Value::Kind::Object) || v.key_count() != 1)
        return fail(v.is(Value::Kind::Object)
                        ? std::string("expected an object with exactly one member `Left` or `Right`")
                        : invalid_type(v, "enum Either"));
    // The check above ensures there is a first member. Its value is fetched with `find`, so it is
    // selected by the same rule as in the other lookups.
    const std::string& key = v.members.front().key;
    const Value& value = *v.find(key);
    if (key == "Left") {
        if (!value.is(Value::Kind::Array)) return fail(invalid_type(value, "a sequence"));
        std::vector<MySqlTypeInfo> list;
        list.reserve(value.elements.size());
        for (const Value& e : value.elements) {
            VORN_TRY(MySqlTypeInfo info, type_info_from_json(e));
            list.push_back(info);
        }
        return std::optional<MySqlDescribe::Parameters>(std::move(list));
    }
    if (key == "Right") {
        VORN_TRY(std::uint64_t count, read_unsigned(value, "usize", SIZE_MAX));
        return std::optional<MySqlDescribe::Parameters>(static_cast<std::size_t>(count));
    }
    return fail(fmt::format("unknown variant `{}`, expected `Left` or `Right`", key));
}

}  // namespace

Result<DynQueryData, std::string> DynQueryData::from_json_text(std::string_view text) {
    // An empty result only means that the fast reader did not take the text. The general parser
    // then decides whether it is valid and supplies the error message.
    if (auto data = read_written_layout(text)) return std::move(*data);
    return from_any_json_text(text);
}

Result<DynQueryData, std::string> DynQueryData::from_any_json_text(std::string_view text) {
    try {
        // Deeper nesting than any query-data document needs is refused: a
        // hand-edited file could otherwise nest deep enough for copying or
        // destroying the value to overflow the compiler's stack.
        json::ReadOptions options;
        options.max_depth = 128;
        options.unique_top_level_keys = true;
        VORN_TRY(Value root, json::read(text, options));
        if (!root.is(Value::Kind::Object)) return fail(invalid_type(root, "struct DynQueryData"));
        DynQueryData data;
        VORN_TRY(data.db_name, read_string_field(root, "db_name"));
        VORN_TRY(data.query, read_string_field(root, "query"));
        // This lookup is there for its missing-field error. Its pointer is to const and cannot be
        // moved from, so the next line finds the member again through the mutable `root`. Only
        // that member's value is moved out, so `hash` can still be read afterwards. The content of
        // `describe` is not checked here, which is why its shape errors appear only in
        // `QueryData::from_dyn_data`.
        VORN_TRY(const Value* describe, field(root, "describe"));
        data.describe.emplace<Value>(std::move(*root.find("describe")));
        (void)describe;
        VORN_TRY(data.hash, read_string_field(root, "hash"));
        return data;
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }
}

// ---- typed data ----------------------------------------------------------

Result<MySqlDescribe, std::string> describe_from_json(const Value& v) {
    // The try block covers what the containers may throw, such as a failed allocation, so that
    // callers see one kind of error.
    try {
        if (!v.is(Value::Kind::Object)) return fail(invalid_type(v, "struct Describe"));
        VORN_TRY(const Value* columns_value, field(v, "columns"));
        if (!columns_value->is(Value::Kind::Array)) return fail(invalid_type(*columns_value, "a sequence"));
        std::vector<MySqlColumn> columns;
        columns.reserve(columns_value->elements.size());
        for (const Value& c : columns_value->elements) {
            VORN_TRY(MySqlColumn column, column_from_json(c));
            columns.push_back(std::move(column));
        }
        // Unlike `columns` and `nullable`, this member may be left out.
        VORN_TRY(auto parameters, parameters_from_json(v));
        VORN_TRY(const Value* nullable_value, field(v, "nullable"));
        if (!nullable_value->is(Value::Kind::Array)) return fail(invalid_type(*nullable_value, "a sequence"));
        std::vector<std::optional<bool>> nullable;
        nullable.reserve(nullable_value->elements.size());
        for (const Value& n : nullable_value->elements) {
            // Three states are kept apart: true, false and null, the last stored as an empty
            // optional. Numbers or text are not accepted in place of a boolean.
            if (n.is(Value::Kind::Null))
                nullable.emplace_back(std::nullopt);
            else if (n.is(Value::Kind::Boolean))
                nullable.emplace_back(n.boolean);
            else
                return fail(invalid_type(n, "a boolean"));
        }
        return MySqlDescribe(std::move(columns), std::move(parameters), std::move(nullable));
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }
}

namespace {

// Counterpart of `type_info_from_json`. An unset `max_size` is written as null but an unset
// `charset` is left out altogether; the reader treats both forms as unset.
Value type_info_to_json(const MySqlTypeInfo& info) {
    Value out = Value::object();
    out.add("type", Value::of(std::string(mysql::protocol::text::column_type_name(info.type))));
    out.add("flags", Value::of(info.flags.to_text()));
    out.add("max_size", info.max_size ? Value::of(std::uint64_t{*info.max_size}) : Value::null());
    if (info.charset) out.add("charset", Value::of(std::uint64_t{*info.charset}));
    return out;
}

}  // namespace

// Counterpart of `describe_from_json`: member names and nesting have to change in both together,
// or data written here can no longer be read back.
Value describe_to_json(const MySqlDescribe& describe) {
    Value out = Value::object();
    Value columns = Value::array();
    for (const MySqlColumn& c : describe.columns()) {
        Value column = Value::object();
        column.add("ordinal", Value::of(std::uint64_t{c.ordinal}));
        column.add("name", Value::of(std::string(c.name.view())));
        column.add("type_info", type_info_to_json(c.type_info));
        columns.elements.push_back(std::move(column));
    }
    out.add("columns", std::move(columns));
    // Known parameters are wrapped in an object with a single member, as the reader demands:
    // `{"Left": [...]}` for types or `{"Right": 2}` for a bare count of two. Unknown ones become
    // null.
    if (const auto& params = describe.parameters()) {
        Value p = Value::object();
        if (const auto* list = std::get_if<std::vector<MySqlTypeInfo>>(&*params)) {
            Value left = Value::array();
            for (const MySqlTypeInfo& info : *list) left.elements.push_back(type_info_to_json(info));
            p.add("Left", std::move(left));
        } else {
            p.add("Right", Value::of(std::uint64_t{std::get<std::size_t>(*params)}));
        }
        out.add("parameters", std::move(p));
    } else {
        out.add("parameters", Value::null());
    }
    Value nullable = Value::array();
    for (const auto& n : describe.nullable_list())
        nullable.elements.push_back(n ? Value::of(*n) : Value::null());
    out.add("nullable", std::move(nullable));
    return out;
}

QueryData QueryData::from_describe(std::string query, MySqlDescribe describe) {
    // The hash has to be taken first, because the next line moves `query` away.
    std::string hash = hash_string(query);
    return QueryData{std::move(query), std::move(describe), std::move(hash)};
}

Result<QueryData, std::string> QueryData::from_dyn_data(DynQueryData data) {
    // The empty checks come before the comparison with `DB_NAME`, so that an empty name gets the
    // advice to prepare the query again and not a message about data for a different database.
    if (data.db_name.empty())
        return fail("query data has an empty `db_name`; delete the file and prepare the query again");
    if (data.hash.empty())
        return fail("query data has an empty `hash`; delete the file and prepare the query again");
    if (data.db_name != DB_NAME)
        return fail(fmt::format("expected query data for {}, got data for {}", DB_NAME, data.db_name));
    // The description is either typed already, and then simply moved, or still raw JSON, which is
    // converted below and may fail on its shape. The hash is carried over from the data in both
    // cases.
    if (auto* typed = std::get_if<MySqlDescribe>(&data.describe))
        return QueryData{std::move(data.query), std::move(*typed), std::move(data.hash)};
    auto describe = describe_from_json(std::get<Value>(data.describe));
    if (!describe) return fail(std::move(describe).error());
    return QueryData{std::move(data.query), std::move(describe).value(), std::move(data.hash)};
}

Result<std::string, std::string> QueryData::to_json_text() const {
    try {
        Value doc = Value::object();
        // The name written is the constant that `from_dyn_data` compares against, so data produced
        // here passes that check when it is read again.
        doc.add("db_name", Value::of(std::string(DB_NAME)));
        doc.add("query", Value::of(query));
        doc.add("describe", describe_to_json(describe));
        doc.add("hash", Value::of(hash));
        auto text = json::write(doc, 2);
        if (!text)
            return fail(fmt::format("failed to serialize query data: {}", core::debug_str(text.error())));
        return std::move(text).value();
    } catch (const std::exception& e) {
        // An exception gets the same prefix as an error returned by the writer, so both look alike
        // to the caller.
        return fail(fmt::format("failed to serialize query data: {}", core::debug_str(e.what())));
    }
}

}  // namespace vorn::macros::query
