#pragma once
// Rust-style debug forms, written once for every message that quotes a value
// the way the Rust side would print it with `{:?}`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::core {

// The `{:?}` form of a string: in double quotes, with `\t`, `\r`, `\n`, `\0`,
// `\\`, `\"` escaped, non-printable and grapheme-extending characters written
// as `\u{hex}`, and bytes that are not valid UTF-8 written as `\xHH`.
std::string debug_str(std::string_view text);

// The `{:?}` form of a path (its bytes quoted as above).
std::string debug_path(const std::filesystem::path& path);

// `Some(<debug of text>)` or `None`.
std::string debug_optional_str(std::optional<std::string_view> text);

}  // namespace vorn::core
