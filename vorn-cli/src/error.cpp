/*
 * Picks the text shown for a macro error: display text, stop message, first syntax message, else a
 * generic one.
 */
#include "vorn-cli/src/error.hpp"

namespace vorn::cli {

CliError from_macro_error(const macros::MacroError& e) {
    if (const auto* d = e.as_display()) return error(d->text);
    if (const auto* s = e.as_stop()) return error(s->message);
    if (const auto* s = e.syntax(); s && !s->messages.empty()) return error(s->messages.front().text);
    return error("unknown error");
}

}  // namespace vorn::cli
