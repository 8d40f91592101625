#include "vorn-core/src/net/socket/mod.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn-core/src/rt.hpp"

namespace vorn::core::net {

std::error_code timed_out() {
    return std::make_error_code(std::errc::timed_out);
}

asio::awaitable<std::error_code> Socket::poll_flush() {
    co_return std::error_code{};
}

asio::awaitable<IoResult<std::size_t>> Socket::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) co_return std::size_t{0};
    for (;;) {
        auto n = try_read(buffer);
        if (n || n.error() != asio::error::would_block) co_return n;
        if (auto ec = co_await poll_read_ready()) co_return fail(ec);
    }
}

asio::awaitable<IoResult<std::size_t>> Socket::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) co_return std::size_t{0};
    for (;;) {
        auto n = try_write(bytes);
        if (n || n.error() != asio::error::would_block) co_return n;
        if (auto ec = co_await poll_write_ready()) co_return fail(ec);
    }
}

asio::awaitable<std::error_code> Socket::flush() {
    return poll_flush();
}

namespace {

// Cuts an operation off at a deadline: a timer on the awaiting coroutine's
// executor that cancels the operation bound to `slot()` when it expires
// first, and `outcome` then reports `timed_out()`. A cancellation of the
// awaiting coroutine reaches the operation as well. Without a deadline the
// operation is bound to the coroutine's own slot, as a plain `co_await`
// would bind it. One non-template helper, so that each operation costs one
// instantiation with one completion token.
class Cutoff {
public:
    Cutoff(const asio::any_io_executor& executor, const asio::cancellation_state& awaiting, Deadline deadline)
        : outer_(awaiting.slot()) {
        if (!deadline) return;
        if (Clock::now() >= *deadline) {
            passed_ = true;
            return;
        }
        state_ = std::make_shared<State>();
        timer_.emplace(executor, *deadline);
        // The timer's handler may run after the coroutine has gone on: it
        // shares the state, not the frame.
        timer_->async_wait([state = state_](std::error_code ec) {
            if (ec || state->done.load(std::memory_order_acquire)) return;
            state->expired.store(true, std::memory_order_release);
            state->signal.emit(asio::cancellation_type::all);
        });
        // The awaiting coroutine's slot would have held the operation's
        // handler; the operation's completion clears it again.
        if (outer_.is_connected())
            outer_.assign([signal = &state_->signal](asio::cancellation_type type) { signal->emit(type); });
    }
    Cutoff(const Cutoff&) = delete;
    Cutoff& operator=(const Cutoff&) = delete;
    ~Cutoff() {
        if (!state_) return;
        state_->done.store(true, std::memory_order_release);
        timer_->cancel();
        outer_.clear();
    }

    // Whether the deadline had passed already: nothing is to be started.
    bool passed() const { return passed_; }
    auto token(std::error_code& ec) {
        return asio::bind_cancellation_slot(state_ ? state_->signal.slot() : outer_,
                                            asio::redirect_error(asio::use_awaitable, ec));
    }
    // The operation's outcome `ec`, or `timed_out()` when the deadline came first.
    std::error_code outcome(std::error_code ec) {
        if (state_ && state_->expired.load(std::memory_order_acquire)) return timed_out();
        return ec;
    }

private:
    struct State {
        asio::cancellation_signal signal;
        // Atomic: on a runtime of several threads the timer's handler may
        // run beside the coroutine.
        std::atomic<bool> expired{false};
        std::atomic<bool> done{false};
    };
    asio::cancellation_slot outer_;
    std::shared_ptr<State> state_;
    std::optional<asio::steady_timer> timer_;
    bool passed_ = false;
};

// A runtime stream socket in non-blocking mode; each operation forwards to the
// stream's own non-blocking call. Out of the reactor (`leave_reactor`), the
// descriptor is read and written directly, and the first wait brings it
// back.
template <class Stream>
class StreamSocket final : public Socket {
public:
    explicit StreamSocket(Stream stream) : stream_(std::move(stream)) {}
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;
    ~StreamSocket() override {
        if (left_ >= 0) ::close(left_);
    }

    IoResult<std::size_t> try_read(std::span<std::uint8_t> buffer) override {
        if (left_ >= 0) {
            ssize_t n = ::recv(left_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) return fail(std::error_code(errno, asio::error::get_system_category()));
            return static_cast<std::size_t>(n);
        }
        std::error_code ec;
        std::size_t n = stream_.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
        if (ec == asio::error::eof) return std::size_t{0};
        if (ec) return fail(ec);
        return n;
    }

    IoResult<std::size_t> try_write(std::span<const std::uint8_t> bytes) override {
        if (left_ >= 0) {
            ssize_t n = ::send(left_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) return fail(std::error_code(errno, asio::error::get_system_category()));
            return static_cast<std::size_t>(n);
        }
        std::error_code ec;
        std::size_t n = stream_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec) return fail(ec);
        return n;
    }

    asio::awaitable<std::error_code> poll_read_ready() override { return wait(Stream::wait_read); }
    asio::awaitable<std::error_code> poll_write_ready() override { return wait(Stream::wait_write); }

    bool read_when_ready(std::span<std::uint8_t> into, const asio::any_io_executor& executor,
                         std::function<void(std::error_code, std::size_t)>&& done) override {
        if (!rejoin()) return false;
        stream_.async_read_some(asio::buffer(into.data(), into.size()),
                                asio::bind_executor(executor, std::move(done)));
        return true;
    }

    bool leave_reactor() override {
        if (left_ >= 0) return true;
        std::error_code ec;
        auto endpoint = stream_.local_endpoint(ec);
        if (ec) return false;
        protocol_ = endpoint.protocol();
        int fd = stream_.release(ec);
        if (ec) return false;
        left_ = fd;
        return true;
    }

    int native_handle() const override {
        return left_ >= 0 ? left_ : const_cast<Stream&>(stream_).native_handle();
    }

    asio::awaitable<std::error_code> poll_shutdown() override {
        std::error_code ec;
        if (left_ >= 0) {
            if (::shutdown(left_, SHUT_WR) != 0)
                ec = std::error_code(errno, asio::error::get_system_category());
            co_return ec;
        }
        stream_.shutdown(Stream::shutdown_send, ec);
        co_return ec;
    }

private:
    // Back in the reactor, for a wait; false when the reactor refuses it
    // (the descriptor then stays out, and reads and writes still work).
    bool rejoin() {
        if (left_ < 0) return true;
        std::error_code ec;
        stream_.assign(*protocol_, left_, ec);
        if (ec) return false;
        left_ = -1;
        stream_.non_blocking(true, ec);
        return true;
    }

    asio::awaitable<std::error_code> wait(typename Stream::wait_type type) {
        if (!rejoin()) co_return std::make_error_code(std::errc::bad_file_descriptor);
        // Named locals: GCC 12 mishandles temporaries across a co_await.
        auto executor = co_await asio::this_coro::executor;
        auto awaiting = co_await asio::this_coro::cancellation_state;
        Cutoff cutoff(executor, awaiting, deadline());
        if (cutoff.passed()) co_return timed_out();
        std::error_code ec;
        co_await stream_.async_wait(type, cutoff.token(ec));
        co_return cutoff.outcome(ec);
    }

    Stream stream_;
    // Out of the reactor: the descriptor, and the protocol to bring it back.
    int left_ = -1;
    std::optional<typename Stream::protocol_type> protocol_;
};

template <class Stream>
IoResult<BoxSocket> boxed(Stream stream, Deadline deadline) {
    std::error_code ec;
    stream.non_blocking(true, ec);
    if (ec) return fail(ec);
    auto socket = std::make_unique<StreamSocket<Stream>>(std::move(stream));
    socket->set_deadline(deadline);
    return BoxSocket(std::move(socket));
}

// The last system error as an error code, as Asio reports it.
std::error_code last_error() {
    return {errno, asio::error::get_system_category()};
}

// Waits until `fd` has one of `events` (or an error condition, which the next
// try finds out), within `deadline`: poll(2) with the time left, in whole
// milliseconds rounded up so that a wait never ends before its deadline.
std::error_code poll_until(int fd, short events, Deadline deadline) {
    pollfd entry{fd, events, 0};
    for (;;) {
        int timeout = -1;
        if (deadline) {
            auto left = *deadline - Clock::now();
            if (left <= Clock::duration::zero()) return timed_out();
            timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
        }
        int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) return {};
        if (ready == 0) {
            // Rounded up, the time is over: reported as the deadline's.
            if (!deadline || Clock::now() >= *deadline) return timed_out();
            continue;
        }
        if (errno != EINTR) return last_error();
    }
}

// A socket of the calling thread's own context (see rt.hpp): a plain
// non-blocking descriptor whose readiness waits block the thread in poll(2)
// until the deadline. No reactor knows of it.
class PollSocket final : public Socket {
public:
    explicit PollSocket(int fd) : fd_(fd) {}
    ~PollSocket() override { ::close(fd_); }
    PollSocket(const PollSocket&) = delete;
    PollSocket& operator=(const PollSocket&) = delete;

    IoResult<std::size_t> try_read(std::span<std::uint8_t> buffer) override {
        for (;;) {
            ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(last_error());
        }
    }

    IoResult<std::size_t> try_write(std::span<const std::uint8_t> bytes) override {
        for (;;) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return fail(last_error());
        }
    }

    asio::awaitable<std::error_code> poll_read_ready() override {
        co_return poll_until(fd_, POLLIN, deadline());
    }
    asio::awaitable<std::error_code> poll_write_ready() override {
        co_return poll_until(fd_, POLLOUT, deadline());
    }

    asio::awaitable<std::error_code> poll_shutdown() override {
        co_return ::shutdown(fd_, SHUT_WR) == 0 ? std::error_code{} : last_error();
    }

private:
    int fd_;
};

// Connects a new non-blocking socket of `family` to `address` within
// `deadline`, as Asio's connect does: start, wait until writable, read the
// outcome.
IoResult<BoxSocket> poll_connect(int family, const sockaddr* address, socklen_t length, Deadline deadline) {
    if (deadline && Clock::now() >= *deadline) return fail(timed_out());
    int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(last_error());
    auto socket = std::make_unique<PollSocket>(fd);
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return fail(last_error());
        if (auto ec = poll_until(fd, POLLOUT, deadline)) return fail(ec);
        int error = 0;
        socklen_t size = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return fail(last_error());
        if (error != 0) return fail(std::error_code(error, asio::error::get_system_category()));
    }
    if (family != AF_UNIX) {
        int on = 1;
        if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) return fail(last_error());
    }
    socket->set_deadline(deadline);
    return BoxSocket(std::move(socket));
}

// Tries `endpoints` in turn; the last failure when none connects.
IoResult<BoxSocket> poll_connect_any(const std::vector<asio::ip::tcp::endpoint>& endpoints,
                                     Deadline deadline) {
    std::error_code last = asio::error::not_found;
    for (const auto& endpoint : endpoints) {
        auto socket = poll_connect(endpoint.protocol().family(), endpoint.data(),
                                   static_cast<socklen_t>(endpoint.size()), deadline);
        if (socket || socket.error() == timed_out()) return socket;
        last = socket.error();
    }
    return fail(last);
}

}  // namespace

IoError to_io_error(std::error_code code) {
    if (code.category() == asio::error::get_system_category())
        return IoError::from_raw_os_error(code.value());
    return IoError::from_error_code(code);
}

std::string_view strip_brackets(std::string_view host) {
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
    return host;
}

namespace {

// The addresses of `host` known without asking the system resolver: an IP
// address written out, or the loopback addresses for `localhost` (which
// always names this machine); nothing for every other name.
std::optional<std::vector<asio::ip::tcp::endpoint>> known_endpoints(std::string_view host,
                                                                    std::uint16_t port) {
    std::error_code ec;
    asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) return std::vector<asio::ip::tcp::endpoint>{{address, port}};
    if (host.size() == 9 && std::equal(host.begin(), host.end(), "localhost", [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
        }))
        return std::vector<asio::ip::tcp::endpoint>{{asio::ip::address_v4::loopback(), port},
                                                    {asio::ip::address_v6::loopback(), port}};
    return std::nullopt;
}

}  // namespace

asio::awaitable<IoResult<BoxSocket>> connect_tcp(std::string_view host, std::uint16_t port,
                                                 Deadline deadline) {
    auto executor = co_await asio::this_coro::executor;
    bool polling = waits_by_polling(executor);
    std::error_code ec;
    host = strip_brackets(host);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    if (auto known = known_endpoints(host, port)) {
        endpoints = std::move(*known);
    } else {
        // A name: the system resolver. On the runtime it runs on Asio's
        // resolver thread, so that a slow lookup does not hold up the other
        // connections; a thread that blocks anyway asks it directly.
        asio::ip::tcp::resolver resolver(executor);
        asio::ip::tcp::resolver::results_type results;
        if (polling)
            results =
                resolver.resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service, ec);
        else
            results = co_await resolver.async_resolve(std::string(host), std::to_string(port),
                                                      asio::ip::resolver_base::numeric_service,
                                                      asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return fail(ec);
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    }
    if (polling) co_return poll_connect_any(endpoints, deadline);
    asio::ip::tcp::socket stream(executor);
    {
        auto awaiting = co_await asio::this_coro::cancellation_state;
        Cutoff cutoff(executor, awaiting, deadline);
        if (cutoff.passed()) co_return fail(timed_out());
        co_await asio::async_connect(stream, endpoints, cutoff.token(ec));
        ec = cutoff.outcome(ec);
    }
    if (ec) co_return fail(ec);
    stream.set_option(asio::ip::tcp::no_delay(true), ec);
    if (ec) co_return fail(ec);
    co_return boxed(std::move(stream), deadline);
}

asio::awaitable<IoResult<BoxSocket>> connect_uds(std::string_view path, Deadline deadline) {
    auto executor = co_await asio::this_coro::executor;
    std::error_code ec;
    // Asio throws for a path longer than an address holds.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        co_return fail(std::make_error_code(std::errc::filename_too_long));
    asio::local::stream_protocol::endpoint endpoint{std::string(path)};
    if (waits_by_polling(executor))
        co_return poll_connect(AF_UNIX, endpoint.data(), static_cast<socklen_t>(endpoint.size()), deadline);
    asio::local::stream_protocol::socket stream(executor);
    {
        auto awaiting = co_await asio::this_coro::cancellation_state;
        Cutoff cutoff(executor, awaiting, deadline);
        if (cutoff.passed()) co_return fail(timed_out());
        co_await stream.async_connect(endpoint, cutoff.token(ec));
        ec = cutoff.outcome(ec);
    }
    if (ec) co_return fail(ec);
    co_return boxed(std::move(stream), deadline);
}

}  // namespace vorn::core::net
