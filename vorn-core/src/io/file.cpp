/*
 * Reads whole files under a size limit and replaces files by rename, using POSIX calls whose errno
 * becomes an IoError. Both paths hold their descriptor in a FileDescriptor, so an early return
 * still closes it. A read checks the opened file's type and size before taking its bytes. A write
 * creates a temporary, fills it, syncs it, closes it and renames it, in that order. The
 * temporary's name carries the writer's pid, which a later sweep parses to decide whether the file
 * was abandoned.
 */
#include "vorn-core/src/io/file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "vorn-core/src/io/utf8.hpp"

namespace vorn::core::io {
namespace {

bool has_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

IoError nul_in_path() {
    return IoError::with_message(IoErrorKind::InvalidInput, "file name contained an unexpected NUL byte");
}

// Must be called straight after the failing call, before another library call can change errno.
IoError last_os_error() {
    return IoError::from_raw_os_error(errno);
}

// ".<pid>.<counter>.<random>.tmp": unique among the processes and threads
// writing into one directory.
std::string temporary_suffix() {
    // Shared by all threads, so two writes in one process get different numbers even for the same
    // destination. The random part covers a reused pid whose earlier owner left a file with the
    // same number.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return fmt::format(".{}.{}.{:08x}.tmp", ::getpid(), counter.fetch_add(1), rd());
}

// The process that made a temporary named ".<file>.<pid>.<counter>.<8 hex
// digits>.tmp", or nothing for any other name.
std::optional<pid_t> temporary_owner(std::string_view name) {
    auto all_of = [](std::string_view text, auto&& accept) {
        // std::all_of accepts an empty range, so emptiness is refused separately.
        return !text.empty() && std::all_of(text.begin(), text.end(), accept);
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (!name.starts_with('.') || !name.ends_with(".tmp")) return std::nullopt;
    name.remove_suffix(4);
    std::string_view parts[3];
    // Splits from the right because the file name may itself contain dots.
    // ".a.txt.12.0.0badf00d.tmp" gives 0badf00d, then 0, then 12, and leaves ".a.txt".
    for (int i = 2; i >= 0; --i) {
        std::size_t dot = name.rfind('.');
        // A dot at index 0 is the leading one, so no file name would remain before the pid.
        if (dot == std::string_view::npos || dot == 0) return std::nullopt;
        parts[i] = name.substr(dot + 1);
        name = name.substr(0, dot);
    }
    // At most nine digits keeps the pid below 1000000000, which fits both std::stol and a 32-bit
    // pid_t.
    if (!all_of(parts[0], digit) || parts[0].size() > 9 || !all_of(parts[1], digit) || parts[2].size() != 8 ||
        !all_of(parts[2], hex))
        return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(parts[0])));
}

// Removes, once per directory and process, the temporaries other writers
// left behind: those whose process is gone, or older than an hour (a pid
// may have been reused). Failures are ignored: this is tidying.
void remove_stale_temporaries(const std::filesystem::path& directory) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        // The lock covers only the set, not the directory scan. The name is recorded before
        // scanning, so a second thread goes on at once instead of waiting or sweeping again.
        // Different spellings of one directory count as different entries.
        std::lock_guard lock(mutex);
        if (!swept.insert(directory.native()).second) return;
    }
    std::error_code ec;
    const auto now = std::filesystem::file_time_type::clock::now();
    // A bare file name has an empty parent path, which stands for the current directory. If the
    // directory cannot be opened, the error-code form yields an end iterator and the loop does not
    // run.
    for (const auto& entry : std::filesystem::directory_iterator(directory.empty() ? "." : directory, ec)) {
        auto owner = temporary_owner(entry.path().filename().native());
        // Files with this process's pid are skipped because another thread may be writing them
        // now.
        if (!owner || *owner == ::getpid() || !entry.is_regular_file(ec)) continue;
        // Signal 0 delivers nothing and only tests for the process. Only ESRCH means it is gone;
        // EPERM means it exists but belongs to someone else.
        bool gone = ::kill(*owner, 0) != 0 && errno == ESRCH;
        auto modified = entry.last_write_time(ec);
        // When the time lookup fails, the returned time says nothing about age, so ec is tested
        // first.
        bool old = !ec && now - modified > std::chrono::hours(1);
        if (gone || old) std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test a self-move would close the very descriptor it is meant to keep.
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
    // O_CLOEXEC keeps the descriptor from leaking into programs started by exec; setting it in
    // open leaves no gap for another thread's fork. The mode matters only when the flags can
    // create a file.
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
            // A signal arrived before any data was transferred, so repeating the call loses
            // nothing.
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
        // No progress and no error would otherwise repeat forever.
        if (n == 0) return fail(IoError::from_kind(IoErrorKind::WriteZero));
        // write may take only part of the data: if 4 of 10 bytes are accepted, the next round
        // offers the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
    VORN_TRY(FileDescriptor file, open_file(path, O_RDONLY | O_NONBLOCK));
    struct stat status {};
    // Asks about the open descriptor, not the path, so the checks apply to the file actually read
    // even if the path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) return fail(last_os_error());
    if (S_ISDIR(status.st_mode)) return fail(IoError::from_raw_os_error(EISDIR));
    if (!S_ISREG(status.st_mode))
        return fail(IoError::with_message(IoErrorKind::InvalidInput, "not a regular file"));
    auto too_large = [&] {
        return fail(IoError::with_message(
            IoErrorKind::FileTooLarge,
            fmt::format("file is larger than {} MiB, the limit for this kind of file", limit >> 20)));
    };
    if (static_cast<std::uintmax_t>(status.st_size) > limit) return too_large();
    // The file may grow while it is read: at most one byte past the limit is taken.
    std::string bytes;
    // The size is only a starting capacity; the loop reads until the end, so a file that shrinks
    // or reports size 0 is still read correctly.
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char chunk[65536];
    while (true) {
        // At this point the bytes held never exceed the limit, so at least one byte is requested
        // and a result of 0 really means the end. With a limit of 10 and 10 bytes held, one more
        // is requested, and receiving it makes 11 and fails.
        const ssize_t n = ::read(file.get(), chunk, std::min(sizeof chunk, limit + 1 - bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (n == 0) return bytes;
        bytes.append(chunk, static_cast<std::size_t>(n));
        if (bytes.size() > limit) return too_large();
    }
}

Result<std::string, IoError> read_utf8_file(const std::filesystem::path& path, std::size_t limit) {
    VORN_TRY(std::string text, read_whole_file(path, limit));
    if (!check_utf8(text))
        return fail(IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    return text;
}

bool path_exists(const std::filesystem::path& path) {
    struct stat status {};
    // Every stat failure reads as absent, including a parent directory that may not be searched.
    return ::stat(path.c_str(), &status) == 0;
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
    remove_stale_temporaries(destination.parent_path());
    // The temporary sits in the destination's own directory because rename cannot cross file
    // systems.
    const std::filesystem::path temporary =
        destination.parent_path() / ("." + destination.filename().native() + temporary_suffix());
    // O_EXCL fails if the name exists instead of overwriting another writer's file. The umask
    // narrows the 0666 permissions.
    auto file = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (!file) return fail(AtomicWriteError{Step::Create, temporary, std::move(file).error()});

    auto written = write_all(file->get(), bytes);
    // Synced before the rename, so that after a crash the final name does not refer to contents
    // that never reached the disk. From here on, each step runs only if the previous ones
    // succeeded, and `written` keeps the first error.
    if (written && ::fsync(file->get()) != 0) written = fail(last_os_error());
    // Closed explicitly because close can report a delayed write error, which must stop the
    // rename.
    if (written) written = file->close();
    if (written && ::rename(temporary.c_str(), destination.c_str()) != 0) {
        // The error is saved before unlink, which may overwrite errno.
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
