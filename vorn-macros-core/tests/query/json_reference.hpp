#pragma once
// What `query/json` must read and write the way it always did: the reader
// and writer that query data had before, on nlohmann/json, and a text of any
// value read (its numbers' kinds included) that both sides can be compared
// by. Shared by the tests and the fuzz target.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "vorn-macros-core/src/query/json.hpp"

namespace vorn::macros::query::json_reference {

using Dom = nlohmann::json;
using OrderedDom = nlohmann::ordered_json;

// The value as text: kinds spelled out, objects by key with the last of a
// repeated key (how a map holds them).
inline std::string shape(const Dom& v) {
    switch (v.type()) {
        case Dom::value_t::null:
            return "null";
        case Dom::value_t::boolean:
            return v.get<bool>() ? "true" : "false";
        case Dom::value_t::number_integer:
            return "i" + std::to_string(v.get<std::int64_t>());
        case Dom::value_t::number_unsigned:
            return "u" + std::to_string(v.get<std::uint64_t>());
        case Dom::value_t::number_float:
            return fmt::format("f{:a}", v.get<double>());
        case Dom::value_t::string:
            return "s\"" + v.get<std::string>() + "\"";
        case Dom::value_t::array: {
            std::string out = "[";
            for (const Dom& e : v) out += shape(e) + ",";
            return out + "]";
        }
        case Dom::value_t::object: {
            std::string out = "{";
            for (auto it = v.begin(); it != v.end(); ++it)
                out += "\"" + it.key() + "\":" + shape(it.value()) + ",";
            return out + "}";
        }
        default:
            return "?";
    }
}

inline std::string shape(const query::json::Value& v) {
    using Kind = query::json::Value::Kind;
    switch (v.kind) {
        case Kind::Null:
            return "null";
        case Kind::Boolean:
            return v.boolean ? "true" : "false";
        case Kind::Integer:
            return "i" + std::to_string(v.integer);
        case Kind::Unsigned:
            return "u" + std::to_string(v.unsigned_integer);
        case Kind::Float:
            return fmt::format("f{:a}", v.floating);
        case Kind::String:
            return "s\"" + v.string + "\"";
        case Kind::Array: {
            std::string out = "[";
            for (const auto& e : v.elements) out += shape(e) + ",";
            return out + "]";
        }
        case Kind::Object: {
            std::set<std::string> keys;
            for (const auto& m : v.members) keys.insert(m.key);
            std::string out = "{";
            for (const std::string& key : keys) out += "\"" + key + "\":" + shape(*v.find(key)) + ",";
            return out + "}";
        }
    }
    return "?";
}

// The DOM builder query data was read with: refuses a key given twice in the
// top-level object and nesting deeper than `max_depth`, and keeps the
// parser's error text without its "[json.exception...] " tag.
class StrictSax {
public:
    StrictSax(Dom& root, int max_depth, bool unique_top_level_keys)
        : dom_(root, false), max_depth_(max_depth), unique_(unique_top_level_keys) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Dom::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Dom::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Dom::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
    bool string(std::string& v) { return dom_.string(v); }
    bool binary(Dom::binary_t& v) { return dom_.binary(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(std::string& k) {
        if (unique_ && depth_ == 1 && !top_keys_.insert(k).second) {
            error_ = "duplicate field `" + k + "`";
            return false;
        }
        return dom_.key(k);
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        std::string_view what = e.what();
        if (!what.empty() && what.front() == '[') {
            if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
        }
        error_ = std::string(what);
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    bool enter() {
        if (++depth_ <= max_depth_) return true;
        error_ = "recursion limit exceeded";
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Dom> dom_;
    int max_depth_;
    bool unique_;
    int depth_ = 0;
    std::set<std::string> top_keys_;
    std::optional<std::string> error_;
};

// "error: <text>" or "value: <shape>", by the reference reader.
inline std::string reference_read(std::string_view text, int max_depth, bool unique_top_level_keys) {
    Dom root;
    StrictSax sax(root, max_depth, unique_top_level_keys);
    bool ok = Dom::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (!ok || sax.error()) return "error: " + sax.error().value_or("invalid JSON");
    return "value: " + shape(root);
}

// The same, by `query::json::read`.
inline std::string ours_read(std::string_view text, int max_depth, bool unique_top_level_keys) {
    query::json::ReadOptions options;
    options.max_depth = max_depth;
    options.unique_top_level_keys = unique_top_level_keys;
    auto read = query::json::read(text, options);
    if (!read) return "error: " + read.error();
    return "value: " + shape(*read);
}

// The value as the reference writer holds it: members in their order.
inline OrderedDom to_reference(const query::json::Value& v) {
    using Kind = query::json::Value::Kind;
    switch (v.kind) {
        case Kind::Null:
            return nullptr;
        case Kind::Boolean:
            return v.boolean;
        case Kind::Integer:
            return v.integer;
        case Kind::Unsigned:
            return v.unsigned_integer;
        case Kind::Float:
            return v.floating;
        case Kind::String:
            return v.string;
        case Kind::Array: {
            OrderedDom out = OrderedDom::array();
            for (const auto& e : v.elements) out.push_back(to_reference(e));
            return out;
        }
        case Kind::Object: {
            OrderedDom out = OrderedDom::object();
            for (const auto& m : v.members) out[m.key] = to_reference(m.value);
            return out;
        }
    }
    return nullptr;
}

// "text: <bytes>" or "error: <what>", by the reference writer.
inline std::string reference_write(const query::json::Value& v, int indent) {
    try {
        return "text: " + to_reference(v).dump(indent);
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

inline std::string ours_write(const query::json::Value& v, int indent) {
    auto text = query::json::write(v, indent);
    return text ? "text: " + *text : "error: " + text.error();
}

}  // namespace vorn::macros::query::json_reference
