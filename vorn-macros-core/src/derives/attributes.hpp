#pragma once
// The `vorn(...)` helper attributes of the derives and the item's `repr`,
// parsed into plain records, plus the per-shape checks that the expanders run
// before generating code.

#include <cstdint>

namespace vorn::macros::derives {

// The `rename_all` styles, in the order of their literals:
// "lowercase", "snake_case", "UPPERCASE", "SCREAMING_SNAKE_CASE",
// "kebab-case", "camelCase", "PascalCase".
enum class RenameStyle : std::uint8_t {
    Lower,
    Snake,
    Upper,
    ScreamingSnake,
    Kebab,
    Camel,
    Pascal,
};

}  // namespace vorn::macros::derives
