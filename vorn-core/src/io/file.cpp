#include "vorn-core/src/io/file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "vorn-core/src/io/utf8.hpp"

namespace vorn::core::io {
namespace {

bool has_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

IoError nul_in_path() {
    return IoError::with_message(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
}

IoError last_os_error() {
    return IoError::from_raw_os_error(errno);
}

// ".<pid>.<counter>.<random>.tmp": unique among the processes and threads
// writing into one directory.
std::string temporary_suffix() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return fmt::format(".{}.{}.{:08x}.tmp", ::getpid(), counter.fetch_add(1), rd());
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    (void)close();
}

Result<void, IoError> FileDescriptor::close() {
    if (fd_ < 0) return {};
    // Linux releases the descriptor even when close(2) fails, EINTR included:
    // it must not be closed again.
    if (::close(std::exchange(fd_, -1)) != 0) return fail(last_os_error());
    return {};
}

Result<FileDescriptor, IoError> open_file(const std::filesystem::path& path, int flags, int mode) {
    if (has_nul(path)) return fail(nul_in_path());
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return fail(last_os_error());
    return FileDescriptor(fd);
}

Result<std::string, IoError> read_to_end(int fd) {
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

Result<void, IoError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) return fail(IoError::from_kind(IoErrorKind::WriteZero));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
    VORN_TRY(FileDescriptor file, open_file(path, O_RDONLY));
    return read_to_end(file.get());
}

Result<std::string, IoError> read_utf8_file(const std::filesystem::path& path) {
    VORN_TRY(std::string text, read_whole_file(path));
    if (!check_utf8(text))
        return fail(IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    return text;
}

Result<std::filesystem::path, IoError> canonicalize(const std::filesystem::path& path) {
    if (has_nul(path)) return fail(nul_in_path());
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) return fail(IoError::from_error_code(ec));
    return canonical;
}

Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& destination,
                                                     std::string_view bytes) {
    using Step = AtomicWriteError::Step;
    const std::filesystem::path temporary =
        destination.parent_path() / ("." + destination.filename().native() + temporary_suffix());
    auto file = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!file) return fail(AtomicWriteError{Step::Create, temporary, std::move(file).error()});

    auto written = write_all(file->get(), bytes);
    if (written && ::fsync(file->get()) != 0) written = fail(last_os_error());
    if (written) written = file->close();
    if (written && ::rename(temporary.c_str(), destination.c_str()) != 0) {
        IoError error = last_os_error();
        ::unlink(temporary.c_str());
        return fail(AtomicWriteError{Step::Replace, destination, std::move(error)});
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(AtomicWriteError{Step::Write, temporary, std::move(written).error()});
    }
    return {};
}

}  // namespace vorn::core::io
