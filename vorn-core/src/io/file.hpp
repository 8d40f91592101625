#pragma once
// Files on disk: an owned file descriptor, whole-file reads, and writes that
// replace a file atomically. Every failure is an `IoError` as Rust shows it.
//
// A path holding a NUL byte names no file (the system calls would read it
// only up to the NUL): such paths fail with the InvalidInput error
// "file name contained an unexpected NUL byte", as Rust's `std::fs` does.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::core::io {

// An open file descriptor, closed exactly once: by `close()` or by the
// destructor, whichever comes first. Empty (-1) after a move or a close.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

    // Closes now and reports what close(2) said; the descriptor is gone
    // either way.
    Result<void, IoError> close();

private:
    int fd_ = -1;
};

// open(2) with O_CLOEXEC added to `flags`.
Result<FileDescriptor, IoError> open_file(const std::filesystem::path& path, int flags, int mode = 0);

// Everything `fd` yields until its end; writes all of `bytes` to `fd`.
Result<std::string, IoError> read_to_end(int fd);
Result<void, IoError> write_all(int fd, std::string_view bytes);

// The most a whole-file read takes: query files, `.env` files and
// migrations; query-data files.
inline constexpr std::size_t kTextFileLimit = std::size_t{64} << 20;
inline constexpr std::size_t kDataFileLimit = std::size_t{256} << 20;

// The whole file as bytes (no UTF-8 check). The file is opened without
// blocking (a FIFO would wait for a writer forever), and anything but a
// regular file is refused with the InvalidInput error "not a regular file"
// (a directory keeps its own "Is a directory" error); more than `limit`
// bytes fail with the FileTooLarge error "file is larger than 64 MiB, the
// limit for this kind of file".
Result<std::string, IoError> read_whole_file(const std::filesystem::path& path,
                                             std::size_t limit = kTextFileLimit);
// The whole file as UTF-8 text; other bytes fail with the InvalidData error
// "stream did not contain valid UTF-8".
Result<std::string, IoError> read_utf8_file(const std::filesystem::path& path,
                                            std::size_t limit = kTextFileLimit);

// Whether something (a file, a directory, anything) is at `path`; a
// dangling symbolic link counts as nothing there.
bool path_exists(const std::filesystem::path& path);

// The canonical form of `path` (absolute, symbolic links resolved; the file
// must exist).
Result<std::filesystem::path, IoError> canonicalize(const std::filesystem::path& path);

// Why an atomic write failed: the step, the file it was working on (the
// temporary file for `Create` and `Write`, the destination for `Replace`)
// and the operating system's error.
struct AtomicWriteError {
    enum class Step { Create, Write, Replace };
    Step step;
    std::filesystem::path path;
    IoError error;
};

// Replaces `destination` with `bytes` in one rename: the bytes go to a
// private temporary file beside it (created exclusively, synced), which then
// takes the final name. A reader never sees a partly written file, a failed
// write leaves nothing behind, and writers racing on the same destination
// each succeed, one of their files ending in place. A writer killed midway
// leaves its temporary behind: the first write into a directory in each
// process removes such leftovers of ours, those whose process is gone or
// that are older than an hour.
Result<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& destination,
                                                     std::string_view bytes);

}  // namespace vorn::core::io
