#pragma once
// JSON for query data and `cargo metadata`: a small document tree, a reader
// and a writer. Query-data files are kept in the repositories of users and
// read by every version of the macros and of `cargo vorn`, so both sides keep
// the conventions those files were first written with: the reader's verdicts
// and error texts (position, token read, what was expected), and the
// writer's bytes (members in the order given, two spaces of indentation,
// `[]` and `{}` for empty lists, only `"`, `\` and control characters
// escaped, UTF-8 written as it is).
//
// Those conventions are nlohmann/json 3.11.2's (MIT License, Copyright (c)
// 2013-2022 Niels Lohmann), with which the files were first read and
// written: the reader follows its lexer and parser step by step, so that a
// file gets the verdict and the message it got then, and the tests compare
// both with that library.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/result.hpp"

namespace vorn::macros::query::json {

struct Member;

// A JSON value. Only the fields of its kind mean anything. An object keeps
// its members in the order read or added, a key given twice included: what
// `find` gives is the last one.
struct Value {
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    // Integer: a negative number read; Unsigned: a non-negative one (and
    // everything written).
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string string;
    std::vector<Value> elements;
    std::vector<Member> members;

    static Value null();
    static Value of(bool b);
    static Value of(std::uint64_t n);
    static Value of(std::string s);
    static Value of(const char*) = delete;  // would be a boolean
    static Value array();
    static Value object();

    bool is(Kind k) const { return kind == k; }
    bool is_number_integer() const { return kind == Kind::Integer || kind == Kind::Unsigned; }
    // The member's value, the last one given; nullptr when there is none or
    // this is not an object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // How many different keys the object has.
    std::size_t key_count() const;
    // Appends a member (for writing: the key must not be there yet).
    void add(std::string key, Value value);
};

struct Member {
    std::string key;
    Value value;
};

struct ReadOptions {
    // Objects and arrays nested deeper than this are refused with
    // "recursion limit exceeded".
    int max_depth = 128;
    // A key given twice in the top-level object is refused with
    // "duplicate field `<key>`".
    bool unique_top_level_keys = false;
};

// One JSON text, and nothing but white space after it (a NUL byte ends the
// text). The error reads like "parse error at line 1, column 21: syntax
// error while parsing object key - unexpected end of input; expected string
// literal".
Result<Value, std::string> read(std::string_view text, ReadOptions options = {});

// The text of `value`: with `indent` < 0 on one line without spaces, else
// pretty, each level `indent` spaces further in. Floating-point values are
// written in their shortest form. Fails on a string that is not UTF-8, with
// "[json.exception.type_error.316] invalid UTF-8 byte at index 3: 0xFF" or
// "... incomplete UTF-8 string; last byte: 0xC3".
Result<std::string, std::string> write(const Value& value, int indent = -1);

}  // namespace vorn::macros::query::json
