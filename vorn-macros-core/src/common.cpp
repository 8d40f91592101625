#include "vorn-macros-core/src/common.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "vorn-core/src/io/utf8.hpp"

namespace vorn::macros {
namespace {

// The number of components of a relative path as Rust counts them: empty
// components (repeated or trailing slashes) and `.` components after the
// first are not counted.
std::size_t component_count(std::string_view path) {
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

// The error of a path that holds a NUL byte; not an OS error, so it displays
// as its message alone.
class NulInPathCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "vorn.path"; }
    std::string message(int) const override { return "file name contained an unexpected NUL byte"; }
};

std::error_code nul_in_path() {
    static const NulInPathCategory category;
    return std::error_code(1, category);
}

bool has_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

}  // namespace

Result<std::filesystem::path, syntax::SyntaxError> resolve_path(std::string_view path,
                                                                syntax::Span error_span) {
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
    if (manifest_dir == nullptr || !is_utf8(manifest_dir)) {
        return fail(
            syntax::SyntaxError("CARGO_MANIFEST_DIR is not set; please use Cargo to build", error_span));
    }
    return std::filesystem::path(manifest_dir) / std::filesystem::path(path);
}

std::string io_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return fmt::format("{} (os error {})", error.message(), error.value());
    }
    return error.message();
}

Result<std::filesystem::path, std::error_code> canonicalize(const std::filesystem::path& path) {
    if (has_nul(path)) return fail(nul_in_path());
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) return fail(ec);
    return canonical;
}

Result<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    if (has_nul(path)) return fail(nul_in_path());
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fail(std::error_code(errno, std::system_category()));
    std::string contents;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::error_code(errno, std::system_category()));
        }
        contents.append(chunk, static_cast<std::size_t>(n));
    }
    return contents;
}

bool is_utf8(std::string_view text) {
    return !core::io::check_utf8(text);
}

}  // namespace vorn::macros
