#pragma once
// The byte transport under the MySQL packet layer: an abstract non-blocking
// socket and the two ways of opening one (TCP, Unix-domain socket).
//
// A socket offers non-blocking reads and writes that report "would block"
// (asio::error::would_block) when nothing can be done now, and readiness waits
// that suspend the calling coroutine until trying again makes sense. On top of
// them, `read`, `write` and `flush` loop until something happened.
//
// How a socket waits is chosen by the executor it is opened on: on the
// calling thread's own context of `run_blocking` (rt.hpp) a wait blocks the
// thread in poll(2) on the descriptor; anywhere else it suspends the
// coroutine on the context's reactor. Both report the same errors.
//
// A deadline bounds every readiness wait: once it has passed, a wait fails
// with `timed_out()` instead of suspending, and a wait in progress is cut off
// when it comes. The layer above decides what the deadline bounds (one packet,
// one statement, the whole login) and names it in its error.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::core::net {

template <class T>
using IoResult = Result<T, std::error_code>;

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;
// Timeouts as the URL options write them: seconds, fractions allowed.
using Seconds = std::chrono::duration<double>;

// The error of a wait cut off by its deadline.
std::error_code timed_out();

class Socket {
public:
    virtual ~Socket() = default;

    // Reads what is available now into `buffer`; 0 means end of stream.
    virtual IoResult<std::size_t> try_read(std::span<std::uint8_t> buffer) = 0;
    // Writes what fits now; returns the count taken.
    virtual IoResult<std::size_t> try_write(std::span<const std::uint8_t> bytes) = 0;
    // Readiness: each suspends the calling coroutine until a read (or a write)
    // is worth trying again, and reports a failure of the wait.
    virtual asio::awaitable<std::error_code> poll_read_ready() = 0;
    virtual asio::awaitable<std::error_code> poll_write_ready() = 0;
    // Pushes out bytes the socket holds itself; plain sockets hold none.
    virtual asio::awaitable<std::error_code> poll_flush();
    // The same without waiting: would_block when some are left.
    virtual std::error_code try_flush() { return {}; }
    // Closes the write direction.
    virtual asio::awaitable<std::error_code> poll_shutdown() = 0;
    // Reads into `into` once the socket has something to read, then calls
    // `done` with the outcome on `executor`: a read without a coroutine and
    // without a deadline, startable from any thread by a caller that holds
    // the socket alone (it tries at once, then waits without re-arming the
    // reactor). False, with `done` dropped uncalled, for a socket whose
    // readiness is not its transport's (TLS keeps bytes of its own).
    virtual bool read_when_ready(std::span<std::uint8_t> /*into*/, const asio::any_io_executor& /*executor*/,
                                 std::function<void(std::error_code, std::size_t)>&& /*done*/) {
        return false;
    }
    // Takes the descriptor out of the runtime's reactor while another one
    // waits on it (the runtime's thread is then not woken by its readiness);
    // the next wait of the socket's own brings it back. False when the socket
    // cannot.
    virtual bool leave_reactor() { return false; }
    // The descriptor whose readiness is the socket's own, for a reactor other
    // than the runtime's to wait on; -1 for a socket whose readiness is not
    // its transport's (TLS keeps bytes of its own).
    virtual int native_handle() const { return -1; }
    // Bounds the readiness waits from now on (nothing: unbounded). A socket
    // over another one passes the deadline down to the socket that waits.
    virtual void set_deadline(Deadline deadline) { deadline_ = deadline; }
    Deadline deadline() const { return deadline_; }

    // Reads at least one byte, or 0 at end of stream (or when `buffer` is empty).
    asio::awaitable<IoResult<std::size_t>> read(std::span<std::uint8_t> buffer);
    // Writes at least one byte, or 0 when `bytes` is empty.
    asio::awaitable<IoResult<std::size_t>> write(std::span<const std::uint8_t> bytes);
    asio::awaitable<std::error_code> flush();

private:
    Deadline deadline_;
};

using BoxSocket = std::unique_ptr<Socket>;

// Connects over TCP. Square brackets around `host` are removed first, so a
// bracketed IPv6 literal from a URL connects to that address. An IP address
// is connected to directly and `localhost` (in any case) means 127.0.0.1,
// then ::1; only other names go through the system resolver. Addresses are
// tried in turn; Nagle's algorithm is switched off. Connecting past
// `deadline` fails with `timed_out()`, and the socket returned keeps the
// deadline. (Name resolution is bounded by the system resolver's own limits.)
asio::awaitable<IoResult<BoxSocket>> connect_tcp(std::string_view host, std::uint16_t port,
                                                 Deadline deadline = std::nullopt);

// Connects to the Unix-domain stream socket at `path`, like connect_tcp.
asio::awaitable<IoResult<BoxSocket>> connect_uds(std::string_view path, Deadline deadline = std::nullopt);

// A socket error as the I/O kind of Error: operating-system errors keep
// their number (as Rust shows them: "... (os error 111)").
IoError to_io_error(std::error_code code);

// The host text with every leading and trailing square bracket removed.
std::string_view strip_brackets(std::string_view host);

}  // namespace vorn::core::net
