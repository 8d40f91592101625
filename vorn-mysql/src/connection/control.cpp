/*
 * Pings a server and closes a connection, each minding the responses still owed to earlier
 * statements. ping reads them first, so that the next packet is its own answer, while close skips
 * the goodbye rather than wait for them.
 */
#include "vorn-mysql/src/connection/control.hpp"

#include "vorn-mysql/src/protocol/response/ok.hpp"
#include "vorn-mysql/src/protocol/text/ping.hpp"
#include "vorn-mysql/src/protocol/text/quit.hpp"

namespace vorn::mysql::connection {

using core::Error;

asio::awaitable<Result<void, Error>> ping(MySqlConnection& connection) {
    MySqlStream& stream = connection.stream;
    if (auto ready = co_await stream.wait_until_ready(); !ready) co_return ready;
    if (auto sent = co_await stream.send_packet(
            [](std::vector<std::uint8_t>& out, auto) { protocol::text::Ping{}.encode(out); });
        !sent)
        co_return sent;
    VORN_CO_TRY(auto packet, co_await stream.recv_packet());
    VORN_CO_TRY(auto ok, protocol::response::OkPacket::decode(packet));
    // Keeps the connection's copy of the server status flags current, as statements do with
    // theirs.
    connection.status = ok.status;
    co_return Result<void, Error>{};
}

// The connection is taken by value, so it is destroyed with this coroutine whichever way it
// returns.
asio::awaitable<void> close(MySqlConnection connection) {
    MySqlStream& stream = connection.stream;
    // A broken stream's socket is closed already.
    if (stream.broken()) co_return;
    if (stream.waiting.empty() && !stream.socket().write_buffer().has_unflushed()) {
        auto sent = co_await stream.send_packet(
            [](std::vector<std::uint8_t>& out, auto) { protocol::text::Quit{}.encode(out); });
        if (!sent) co_return;
    }
    (void)co_await stream.socket().shutdown();
}

}  // namespace vorn::mysql::connection
