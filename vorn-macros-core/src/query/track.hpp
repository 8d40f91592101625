#pragma once
// What one query expansion's answer depended on, told to the compiler so that
// cargo expands the query again exactly when any of it changes. The compiler
// records `option_env!` of a variable (its value, or that it is unset) and
// `include_bytes!` of a file (its path, compared by modification time) in the
// crate's dep-info, which cargo checks before reusing a build. Both are
// statements of one unnamed constant, which is evaluated at compile time and
// leaves nothing in the program.

#include <filesystem>
#include <string>
#include <vector>

#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::query {

struct Dependencies {
    std::vector<std::string> env_vars;         // consulted, whether set or not
    std::vector<std::filesystem::path> files;  // read; made absolute when emitted
};

// `{ const _: () = { ::core::option_env!("NAME"); ...
//    ::core::include_bytes!("/abs/path"); ... }; <expansion> }`, where an
// expansion that is one block at the call site stands for its contents.
// A file whose absolute path is not UTF-8 cannot be named in a literal and is
// left out.
syntax::TokenStream with_dependencies(const Dependencies& dependencies, syntax::TokenStream expansion);

}  // namespace vorn::macros::query
