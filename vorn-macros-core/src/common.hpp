#pragma once
// How the macros find the files named in their input, and which directories
// an expansion depends on.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros {

// Turns a path written in a macro into a path under the client crate's
// manifest directory (`CARGO_MANIFEST_DIR`). Rejected, with a syntax error at
// `error_span`: absolute paths, paths without a directory part (`query.sql`,
// the empty path), and a missing or non-Unicode manifest directory.
Result<std::filesystem::path, syntax::SyntaxError> resolve_path(std::string_view path,
                                                                syntax::Span error_span);

// Directories whose list of files an expansion depends on: a migration added
// to a migrations directory changes the answer. A file is tracked through the
// tokens (`include_str!`), but the compiler can be told about a directory only
// through an unstable interface, so the directories travel beside the tokens
// (`bridge/codec`) and the Rust side hands them to the compiler where it
// offers that (see `vorn-macros/build.rs`). While a `WatchScope` lives, it
// collects what `watch_directory` names on its thread; with no scope, a
// directory is not kept.
class WatchScope {
public:
    WatchScope();
    ~WatchScope();
    WatchScope(const WatchScope&) = delete;
    WatchScope& operator=(const WatchScope&) = delete;

    // The directories named so far, each once, in the order first named.
    std::vector<std::string> take();

private:
    friend void watch_directory(const std::filesystem::path& dir);

    std::vector<std::string> dirs_;
    WatchScope* outer_;
};

// `dir` should be absolute; one whose path is not UTF-8 cannot be handed to
// the compiler and is left out.
void watch_directory(const std::filesystem::path& dir);

}  // namespace vorn::macros
