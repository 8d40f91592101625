/*
 * Keeps bytes between a message layer and a non-blocking socket in both directions. Outgoing bytes
 * are appended, committed, then written in as many partial writes as the socket needs; incoming
 * bytes land behind those already received and leave from the front. Operations try the socket
 * first, and the coroutines wait only when it would block. Once the socket is gone, reads and
 * flushes fail as not connected.
 */
#include "vorn-core/src/net/socket/buffered.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <asio/error.hpp>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vorn::core::net::socket {

namespace {

// Starting size of both buffers and the growth step of `spare()`, which acts when less than half
// of it is free.
constexpr std::size_t kInitialCapacity = 8192;

Error io_error(std::error_code code) {
    return to_io_error(code);
}

Error closed() {
    return io_error(std::make_error_code(std::errc::not_connected));
}

}  // namespace

WriteBuffer::WriteBuffer() {
    buf_.reserve(kInitialCapacity);
}

// Holds bytes_flushed_ <= bytes_written_ <= buf_.size(); bytes past bytes_written_ are the
// uncommitted tail.
void WriteBuffer::sanity_check() const {
    if (buf_.capacity() == 0) throw std::logic_error("assertion failed: self.buf.capacity() != 0");
    if (bytes_written_ > buf_.size())
        throw std::logic_error("assertion failed: self.bytes_written <= self.buf.len()");
    if (bytes_flushed_ > bytes_written_)
        throw std::logic_error("assertion failed: self.bytes_flushed <= self.bytes_written");
}

std::vector<std::uint8_t>& WriteBuffer::buf_mut() {
    // Only ever shrinks, as the committed length cannot exceed the size. Callers must append and
    // leave the earlier bytes alone, since they may still be waiting to be sent.
    buf_.resize(bytes_written_);
    sanity_check();
    return buf_;
}

void WriteBuffer::commit() {
    bytes_written_ = buf_.size();
    sanity_check();
}

// The view points into `buf_`, so it does not survive an append that reallocates.
std::span<const std::uint8_t> WriteBuffer::unflushed() const {
    return {buf_.data() + bytes_flushed_, bytes_written_ - bytes_flushed_};
}

void WriteBuffer::consume(std::size_t n) {
    // Tested before adding, so that a wrapped sum cannot pass the next check as a small number.
    if (n > std::numeric_limits<std::size_t>::max() - bytes_flushed_)
        throw std::logic_error("self.bytes_flushed + amt overflowed");
    std::size_t flushed = bytes_flushed_ + n;
    if (flushed > bytes_written_)
        throw std::logic_error("assertion failed: new_bytes_flushed <= self.bytes_written");
    bytes_flushed_ = flushed;
    // With 100 bytes committed and 60 flushed, consume(40) gets here. Clearing keeps the capacity
    // for the next message but also drops any uncommitted tail, so commit before flushing.
    if (bytes_flushed_ == bytes_written_) {
        bytes_flushed_ = 0;
        bytes_written_ = 0;
        buf_.clear();
    }
    sanity_check();
}

ReadBuffer::ReadBuffer() : storage_(kInitialCapacity) {}

asio::awaitable<Result<void, Error>> ReadBuffer::read(std::size_t n, Socket* socket) {
    if (socket == nullptr) co_return fail(closed());
    while (end_ - begin_ < n) {
        std::size_t have = end_ - begin_;
        // Say 8192 bytes of storage hold received bytes at 4000 to 6000. For n = 5000, 3000 more
        // are needed and 2192 are free; moving to the front frees 6192, which is enough. For n =
        // 10000, 8000 are needed, so storage then grows to 10000.
        if (n - have > spare_capacity()) {
            // Move what is buffered to the front, then grow only if still short.
            if (begin_ > 0) {
                std::copy(storage_.begin() + static_cast<std::ptrdiff_t>(begin_),
                          storage_.begin() + static_cast<std::ptrdiff_t>(end_), storage_.begin());
                begin_ = 0;
                end_ = have;
            }
            if (n - have > spare_capacity()) storage_.resize(end_ + (n - have));
        }
        // A read that would block waits for the socket, then tries again.
        auto count =
            socket->try_read(std::span<std::uint8_t>(storage_.data() + end_, storage_.size() - end_));
        if (!count && count.error() == asio::error::would_block) {
            if (auto ec = co_await socket->poll_read_ready()) co_return fail(io_error(ec));
            continue;
        }
        if (!count) co_return fail(io_error(count.error()));
        // The span is never empty here, because room for the missing bytes was just made; a count
        // of 0 therefore means the end of the stream. Bytes already received stay buffered.
        if (*count == 0)
            co_return fail(Error(IoError::with_message(
                IoErrorKind::UnexpectedEof,
                fmt::format("expected to read {} bytes, got {} bytes at EOF", n, have))));
        end_ += *count;
    }
    co_return Result<void, Error>{};
}

// May move or reallocate the storage, which invalidates views from `received()`. Received bytes at
// 3000 to 5000 leave 3192 free, under 4096, so they move to the front and 6192 are free; at 0 to
// 5000 nothing can be gained by moving, so storage grows to 13192.
std::span<std::uint8_t> ReadBuffer::spare() {
    if (spare_capacity() < kInitialCapacity / 2) {
        std::size_t have = end_ - begin_;
        if (begin_ > 0) {
            std::copy(storage_.begin() + static_cast<std::ptrdiff_t>(begin_),
                      storage_.begin() + static_cast<std::ptrdiff_t>(end_), storage_.begin());
            begin_ = 0;
            end_ = have;
        }
        if (spare_capacity() < kInitialCapacity / 2) storage_.resize(end_ + kInitialCapacity);
    }
    return {storage_.data() + end_, spare_capacity()};
}

Result<TryFill, Error> ReadBuffer::try_fill(Socket& socket) {
    std::span<std::uint8_t> room = spare();
    auto count = socket.try_read(room);
    if (!count && count.error() == asio::error::would_block) return TryFill{0, true};
    if (!count) return fail(io_error(count.error()));
    if (*count == 0)
        return fail(Error(IoError::with_message(IoErrorKind::UnexpectedEof,
                                                "the server closed the connection (end of stream)")));
    end_ += *count;
    // A read that fills all the room may have left more in the socket, so only a short one counts
    // as drained.
    return TryFill{*count, *count < room.size()};
}

std::vector<std::uint8_t> ReadBuffer::take(std::size_t n) {
    n = std::min(n, end_ - begin_);
    auto first = storage_.begin() + static_cast<std::ptrdiff_t>(begin_);
    std::vector<std::uint8_t> out(first, first + static_cast<std::ptrdiff_t>(n));
    begin_ += n;
    // Nothing is left, so rewinding regains the whole storage without copying.
    if (begin_ == end_) begin_ = end_ = 0;
    return out;
}

void ReadBuffer::consume(std::size_t n) {
    begin_ += std::min(n, end_ - begin_);
    if (begin_ == end_) begin_ = end_ = 0;
}

BufferedSocket::BufferedSocket(BoxSocket socket) : socket_(std::move(socket)) {}

Result<bool, Error> BufferedSocket::try_flush() {
    if (!socket_) return fail(closed());
    while (write_buffer_.has_unflushed()) {
        auto n = socket_->try_write(write_buffer_.unflushed());
        if (!n && n.error() == asio::error::would_block) return false;
        if (!n) return fail(io_error(n.error()));
        // Bytes are still pending here, so accepting a count of 0 would repeat the loop without
        // progress.
        if (*n == 0) return fail(io_error(std::make_error_code(std::errc::broken_pipe)));
        write_buffer_.consume(*n);
    }
    // Returning false from here leaves the write buffer empty, which is how `flush()` tells a
    // socket still holding data from one that refused bytes.
    std::error_code held = socket_->try_flush();
    if (held == asio::error::would_block) return false;
    if (held) return fail(io_error(held));
    return true;
}

asio::awaitable<Result<void, Error>> BufferedSocket::flush() {
    // Waits only for what the socket does not take at once.
    for (;;) {
        VORN_CO_TRY(bool done, try_flush());
        if (done) co_return Result<void, Error>{};
        if (!write_buffer_.has_unflushed()) {
            if (auto ec = co_await socket_->poll_flush()) co_return fail(io_error(ec));
            co_return Result<void, Error>{};
        }
        if (auto ec = co_await socket_->poll_write_ready()) co_return fail(io_error(ec));
    }
}

asio::awaitable<Result<std::vector<std::uint8_t>, Error>> BufferedSocket::read_buffered(std::size_t n) {
    if (!socket_) co_return fail(closed());
    VORN_CO_CHECK(co_await read_buffer_.read(n, socket_.get()));
    co_return read_buffer_.take(n);
}

Result<TryFill, Error> BufferedSocket::try_fill() {
    if (!socket_) return fail(closed());
    return read_buffer_.try_fill(*socket_);
}

bool BufferedSocket::fill_when_ready(const asio::any_io_executor& executor,
                                     std::function<void(std::error_code)> done) {
    if (!socket_) return false;
    // `done` waits here: a callback holding no more than `this` is stored
    // without an allocation of its own.
    filled_ = std::move(done);
    // The pending read writes straight into the spare room, so the read buffer must not be touched
    // until the handler runs.
    bool started =
        socket_->read_when_ready(read_buffer_.spare(), executor, [this](std::error_code ec, std::size_t n) {
            read_buffer_.commit(n);
            // Moved to a local first, so that the callback can itself start another fill, which
            // stores a new `filled_`.
            auto filled = std::move(filled_);
            filled_ = nullptr;
            filled(ec == asio::error::eof ? std::error_code{} : ec);
        });
    if (!started) filled_ = nullptr;
    return started;
}

// Does not flush: committed bytes still in the write buffer must be sent beforehand.
asio::awaitable<Result<void, Error>> BufferedSocket::shutdown() {
    if (!socket_) co_return fail(closed());
    if (auto ec = co_await socket_->poll_shutdown()) co_return fail(io_error(ec));
    co_return Result<void, Error>{};
}

BoxSocket BufferedSocket::into_inner() && {
    return std::move(socket_);
}

// Unsent and unread bytes are discarded, and both buffers return to their starting size.
void BufferedSocket::close() {
    socket_.reset();
    write_buffer_ = WriteBuffer();
    read_buffer_ = ReadBuffer();
}

}  // namespace vorn::core::net::socket
