#pragma once
// How the macros find the files named in their input.

#include <filesystem>
#include <string>
#include <string_view>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros {

// Turns a path written in a macro into a path under the client crate's
// manifest directory (`CARGO_MANIFEST_DIR`). Rejected, with a syntax error at
// `error_span`: absolute paths, paths without a directory part (`query.sql`,
// the empty path), and a missing or non-Unicode manifest directory.
Result<std::filesystem::path, syntax::SyntaxError> resolve_path(std::string_view path,
                                                                syntax::Span error_span);

}  // namespace vorn::macros
