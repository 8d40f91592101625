#pragma once
// The Unicode properties that need the full character database, behind one
// replaceable table. The database (ICU) is linked into the macro layer only
// (`vorn-icu`, installed by the macros' entry point): the run-time client
// never needs it, because a `mysql://` URL's host is opaque in the URL
// standard. Without it the built-in table answers from the ASCII and Latin-1
// ranges: anything else non-ASCII counts as printable, nothing as
// grapheme-extending, and a special-scheme host that needs IDNA fails to
// parse.

#include <optional>
#include <string>
#include <string_view>

namespace vorn::core {

struct UnicodeBackend {
    // Not a control, format, surrogate, private-use, unassigned or separator
    // character (a space is printable).
    bool (*is_printable)(char32_t c);
    bool (*is_grapheme_extend)(char32_t c);
    // UTS #46 ToASCII (nontransitional, CheckBidi, CheckJoiners; hyphen and
    // length checks off) of a domain; none when it fails.
    std::optional<std::string> (*domain_to_ascii)(std::string_view domain);
};

// The table in use: the installed one, else the built-in one.
const UnicodeBackend& unicode();
// Installs `backend` (which must live for the process) for every later call.
void install_unicode(const UnicodeBackend* backend);

}  // namespace vorn::core
