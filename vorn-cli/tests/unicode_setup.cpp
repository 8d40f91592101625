// The tests answer Unicode questions with ICU, as the macro layer does.
#include "vorn-icu/src/backend.hpp"

namespace {

[[maybe_unused]] const bool installed = (vorn::icu::install_unicode_backend(), true);

}  // namespace
