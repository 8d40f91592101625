#pragma once
// A socket with one write buffer and one read buffer in front of it.
//
// Writing a message: take `write_buffer().buf_mut()` (which drops any
// uncommitted tail), append the bytes, then `commit()`. An encoder that fails
// midway leaves only uncommitted bytes, dropped by the next `buf_mut()`.
// `flush()` sends everything committed.
//
// Reading: `read_buffered(n)` returns exactly the next n received bytes,
// reading from the socket only when fewer are buffered; a single socket read
// may bring several packets, and the surplus waits for the next request.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/net/socket/mod.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::core::net::socket {

class WriteBuffer {
public:
    WriteBuffer();

    // The buffer to append to, truncated to the committed bytes.
    std::vector<std::uint8_t>& buf_mut();
    // Marks everything in the buffer as committed for sending.
    void commit();
    // Committed bytes not yet handed to the socket.
    std::span<const std::uint8_t> unflushed() const;
    bool has_unflushed() const { return bytes_flushed_ < bytes_written_; }
    // Records that `n` more bytes went to the socket; rewinds to offset 0 once
    // everything committed has gone.
    void consume(std::size_t n);

    std::size_t bytes_written() const { return bytes_written_; }
    std::size_t bytes_flushed() const { return bytes_flushed_; }
    std::size_t capacity() const { return buf_.capacity(); }

private:
    // A violated invariant is a programming fault: throws std::logic_error
    // with the assertion text.
    void sanity_check() const;

    std::vector<std::uint8_t> buf_;
    std::size_t bytes_written_ = 0;
    std::size_t bytes_flushed_ = 0;
};

// What one read without waiting brought: the byte count (0: nothing was
// there), and whether the socket was left empty (the read came back short).
struct TryFill {
    std::size_t read = 0;
    bool drained = false;
};

// Received bytes are storage_[begin_, end_); the socket reads into the spare
// capacity after end_. Consuming advances begin_; when nothing is left both
// rewind to 0, so buffered bytes are moved only when the spare room runs out.
class ReadBuffer {
public:
    ReadBuffer();

    std::span<const std::uint8_t> received() const { return {storage_.data() + begin_, end_ - begin_}; }
    std::size_t spare_capacity() const { return storage_.size() - end_; }

    // Reads from the socket until at least `n` bytes are received; fails as
    // not connected without a socket.
    asio::awaitable<Result<void, Error>> read(std::size_t n, Socket* socket);
    // One read of what the socket holds now, without waiting.
    Result<TryFill, Error> try_fill(Socket& socket);
    // Room for one read after the received bytes (moved to the front, or
    // grown, when little is left), and the count that a read put there.
    std::span<std::uint8_t> spare();
    void commit(std::size_t n) { end_ += n; }
    // Removes and returns the first `n` received bytes (n <= received size).
    std::vector<std::uint8_t> take(std::size_t n);
    // Removes the first `n` received bytes (n <= received size).
    void consume(std::size_t n);
    bool empty() const { return begin_ == end_; }

private:
    std::vector<std::uint8_t> storage_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

class BufferedSocket {
public:
    explicit BufferedSocket(BoxSocket socket);

    WriteBuffer& write_buffer() { return write_buffer_; }
    const WriteBuffer& write_buffer() const { return write_buffer_; }
    const ReadBuffer& read_buffer() const { return read_buffer_; }
    // Drops the first `n` received bytes (n <= received size), which the
    // caller has read in place through `read_buffer().received()`.
    void consume_received(std::size_t n) { read_buffer_.consume(n); }
    Socket& socket() { return *socket_; }  // only while open

    // Sends every committed byte, then flushes the socket.
    asio::awaitable<Result<void, Error>> flush();
    // The same as far as the socket takes it now, without waiting: true when
    // everything has gone (nothing is left for `flush`).
    Result<bool, Error> try_flush();
    // Exactly the next `n` received bytes.
    asio::awaitable<Result<std::vector<std::uint8_t>, Error>> read_buffered(std::size_t n);
    // Reads from the socket until at least `n` bytes are received; the bytes
    // stay in `read_buffer()`.
    asio::awaitable<Result<void, Error>> receive(std::size_t n) {
        return read_buffer_.read(n, socket_.get());
    }
    // Adds what the socket holds now to the received bytes, without waiting;
    // the end of the stream is an error, as for `read_buffered`.
    Result<TryFill, Error> try_fill();
    // Adds what the socket receives next to the received bytes, then calls
    // `done` on `executor` with the read's error (nothing at the end of the
    // stream: the next read finds it). False, with `done` dropped, for a
    // socket that cannot (see Socket::read_when_ready). The caller keeps the
    // socket alone and alive until `done` runs.
    bool fill_when_ready(const asio::any_io_executor& executor, std::function<void(std::error_code)> done);
    // Closes the write direction of the socket.
    asio::awaitable<Result<void, Error>> shutdown();

    // The socket alone; both buffers and anything in them are discarded.
    BoxSocket into_inner() &&;
    // Closes the socket now; every later read or flush fails as not connected.
    void close();
    bool is_open() const { return socket_ != nullptr; }

private:
    BoxSocket socket_;
    WriteBuffer write_buffer_;
    ReadBuffer read_buffer_;
    // The callback of a `fill_when_ready` in progress.
    std::function<void(std::error_code)> filled_;
};

}  // namespace vorn::core::net::socket
