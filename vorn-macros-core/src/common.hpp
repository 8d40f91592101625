#pragma once
// Helpers shared by the macros that read files named in their input.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros {

// Turns a path written in a macro into a path under the client crate's
// manifest directory (`CARGO_MANIFEST_DIR`). Rejected, with a syntax error at
// `error_span`: absolute paths, paths without a directory part (`query.sql`,
// the empty path), and a missing or non-Unicode manifest directory.
Result<std::filesystem::path, syntax::SyntaxError> resolve_path(std::string_view path,
                                                                syntax::Span error_span);

// An I/O error as Rust displays it: "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& error);

// The canonical form of `path` (absolute, symbolic links resolved; the file
// must exist), or the operating system's error. A path with a NUL byte names
// no file: the system calls would read it only up to the NUL, so it fails with
// "file name contained an unexpected NUL byte" instead.
Result<std::filesystem::path, std::error_code> canonicalize(const std::filesystem::path& path);

// The whole contents of a file, or the operating system's error (a path with
// a NUL byte fails as in `canonicalize`).
Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace vorn::macros
