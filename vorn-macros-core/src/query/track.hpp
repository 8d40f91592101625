#pragma once
// What one query expansion's answer depended on, told to the compiler so that
// cargo expands the query again exactly when any of it changes. The compiler
// records `option_env!` of a variable (its value, or that it is unset) and
// `include_bytes!` of a file (its path, compared by modification time) in the
// crate's dep-info, which cargo checks before reusing a build. Both stand in
// the body of a function nothing calls, nested in the expansion: the value a
// macro expands to would otherwise be kept where a constant's is, in the
// crate's metadata, the library and the incremental cache, and with it the
// text of `DATABASE_URL`, password included, and of the `.env` file. An
// uncalled function's body is checked and dropped, so only the dep-info keeps
// what it names (see the guide on where cargo keeps a variable's value).

#include <filesystem>
#include <string>
#include <vector>

#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::query {

struct Dependencies {
    std::vector<std::string> env_vars;         // consulted, whether set or not
    std::vector<std::filesystem::path> files;  // read; made absolute when emitted
};

// `{ fn __vorn_depends_on() { let _ = ::core::option_env!("NAME"); ...
//    let _ = ::core::include_bytes!("/abs/path"); ... } <expansion> }`, where an
//    expansion that is one block at the call site stands for its contents.
// A file whose absolute path is not UTF-8 cannot be named in a literal and is
// left out.
syntax::TokenStream with_dependencies(const Dependencies& dependencies, syntax::TokenStream expansion);

}  // namespace vorn::macros::query
