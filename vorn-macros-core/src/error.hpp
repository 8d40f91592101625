#pragma once
// How a macro handler fails. Three kinds, reported differently by the entry
// points:
// - a syntax error carries spans and lands where the user wrote the mistake;
// - any other error is reported at the invocation with its display text;
// - a stop ends the expansion outright: the Rust side panics with the message,
//   which the compiler reports as an error of the invocation.

#include <string>
#include <utility>
#include <variant>

#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros {

class MacroError {
public:
    struct Display {
        std::string text;
    };
    struct Stop {
        std::string message;
    };

    MacroError(syntax::SyntaxError error) : value_(std::move(error)) {}
    static MacroError display(std::string text) { return MacroError(Display{std::move(text)}); }
    static MacroError stop(std::string message) { return MacroError(Stop{std::move(message)}); }

    // Null when the error is not of that kind.
    const syntax::SyntaxError* syntax() const { return std::get_if<syntax::SyntaxError>(&value_); }
    const Display* as_display() const { return std::get_if<Display>(&value_); }
    const Stop* as_stop() const { return std::get_if<Stop>(&value_); }

private:
    explicit MacroError(Display d) : value_(std::move(d)) {}
    explicit MacroError(Stop s) : value_(std::move(s)) {}
    std::variant<syntax::SyntaxError, Display, Stop> value_;
};

}  // namespace vorn::macros
