#pragma once
// The Unicode table of `vorn-core/src/unicode.hpp` answered by ICU. Linked
// into the macro layer (and the C++ test programs), never into the run-time
// client.

namespace vorn::icu {

// Installs the ICU table; idempotent and thread-safe.
void install_unicode_backend();

}  // namespace vorn::icu
