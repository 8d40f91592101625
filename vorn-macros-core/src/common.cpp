/*
 * Resolves paths written in macros against the crate's manifest directory, and records the
 * directories an expansion depends on. The two halves share no state: resolution reads only its
 * arguments and the environment, while recording goes through a thread-local pointer to the
 * innermost live scope, so code deep in an expansion can name a directory without being handed a
 * scope.
 */
#include "vorn-macros-core/src/common.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "vorn-core/src/io/utf8.hpp"

namespace vorn::macros {
namespace {

thread_local WatchScope* current_watch_scope = nullptr;

// The number of components of a relative path as Rust counts them: empty
// components (repeated or trailing slashes) and `.` components after the
// first are not counted.
std::size_t component_count(std::string_view path) {
    // `./query.sql` gives 2 because a leading `.` counts, `a/./b` gives 2, `query.sql/` gives 1,
    // and the empty path passes through the loop once and gives 0.
    std::size_t count = 0;
    bool first = true;
    while (!path.empty() || first) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (!part.empty() && (part != "." || first)) ++count;
        first = false;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return count;
}

}  // namespace

Result<std::filesystem::path, syntax::SyntaxError> resolve_path(std::string_view path,
                                                                syntax::Span error_span) {
    // Has to come before the join at the end: `/` on `std::filesystem::path` drops its left side
    // when the right side is absolute.
    if (!path.empty() && path.front() == '/') {
        return fail(syntax::SyntaxError("absolute paths will only work on the current machine", error_span));
    }
    // The parent of a single component is empty; the empty path has none.
    if (component_count(path) < 2) {
        std::string message = "paths relative to the current file's directory are not currently supported";
        if (!path.empty() && path != "." && path != "..")
            message += fmt::format("; write `./{}` for a path relative to the crate root", path);
        return fail(syntax::SyntaxError(std::move(message), error_span));
    }
    const char* manifest_dir = std::getenv("CARGO_MANIFEST_DIR");
    if (manifest_dir == nullptr || !core::io::check_utf8(manifest_dir)) {
        return fail(
            syntax::SyntaxError("CARGO_MANIFEST_DIR is not set; please use Cargo to build", error_span));
    }
    return std::filesystem::path(manifest_dir) / std::filesystem::path(path);
}

// Scopes nest: the enclosing one is saved here and put back by the destructor, so scopes must end
// in reverse order on the thread that made them.
WatchScope::WatchScope() : outer_(current_watch_scope) {
    current_watch_scope = this;
}

WatchScope::~WatchScope() {
    current_watch_scope = outer_;
}

// Leaves the list empty, so a second call returns only what was named after the first.
std::vector<std::string> WatchScope::take() {
    return std::exchange(dirs_, {});
}

void watch_directory(const std::filesystem::path& dir) {
    WatchScope* scope = current_watch_scope;
    if (scope == nullptr || !core::io::check_utf8(dir.native())) return;
    if (std::find(scope->dirs_.begin(), scope->dirs_.end(), dir.native()) == scope->dirs_.end())
        scope->dirs_.push_back(dir.native());
}

}  // namespace vorn::macros
