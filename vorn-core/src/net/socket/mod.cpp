#include "vorn-core/src/net/socket/mod.hpp"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <utility>

namespace vorn::core::net {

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
    co_return co_await poll_flush();
}

namespace {

// A runtime stream socket in non-blocking mode; each operation forwards to the
// stream's own non-blocking call.
template <class Stream>
class StreamSocket final : public Socket {
public:
    explicit StreamSocket(Stream stream) : stream_(std::move(stream)) {}

    IoResult<std::size_t> try_read(std::span<std::uint8_t> buffer) override {
        std::error_code ec;
        std::size_t n = stream_.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
        if (ec == asio::error::eof) return std::size_t{0};
        if (ec) return fail(ec);
        return n;
    }

    IoResult<std::size_t> try_write(std::span<const std::uint8_t> bytes) override {
        std::error_code ec;
        std::size_t n = stream_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec) return fail(ec);
        return n;
    }

    asio::awaitable<std::error_code> poll_read_ready() override {
        std::error_code ec;
        co_await stream_.async_wait(Stream::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }

    asio::awaitable<std::error_code> poll_write_ready() override {
        std::error_code ec;
        co_await stream_.async_wait(Stream::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }

    asio::awaitable<std::error_code> poll_shutdown() override {
        std::error_code ec;
        stream_.shutdown(Stream::shutdown_send, ec);
        co_return ec;
    }

private:
    Stream stream_;
};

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

asio::awaitable<IoResult<BoxSocket>> connect_tcp(std::string_view host, std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    std::error_code ec;
    asio::ip::tcp::resolver resolver(executor);
    auto endpoints = co_await resolver.async_resolve(std::string(strip_brackets(host)), std::to_string(port),
                                                     asio::ip::resolver_base::numeric_service,
                                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec);
    asio::ip::tcp::socket stream(executor);
    co_await asio::async_connect(stream, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec);
    stream.set_option(asio::ip::tcp::no_delay(true), ec);
    if (ec) co_return fail(ec);
    stream.non_blocking(true, ec);
    if (ec) co_return fail(ec);
    co_return BoxSocket(std::make_unique<StreamSocket<asio::ip::tcp::socket>>(std::move(stream)));
}

asio::awaitable<IoResult<BoxSocket>> connect_uds(std::string_view path) {
    auto executor = co_await asio::this_coro::executor;
    std::error_code ec;
    asio::local::stream_protocol::socket stream(executor);
    co_await stream.async_connect(asio::local::stream_protocol::endpoint(std::string(path)),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec);
    stream.non_blocking(true, ec);
    if (ec) co_return fail(ec);
    co_return BoxSocket(
        std::make_unique<StreamSocket<asio::local::stream_protocol::socket>>(std::move(stream)));
}

}  // namespace vorn::core::net
