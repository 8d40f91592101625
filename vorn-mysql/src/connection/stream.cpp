#include "vorn-mysql/src/connection/stream.hpp"

#include <fmt/format.h>

#include "vorn-mysql/src/error.hpp"
#include "vorn-mysql/src/io/buf.hpp"
#include "vorn-mysql/src/protocol/response/eof.hpp"
#include "vorn-mysql/src/protocol/response/err.hpp"
#include "vorn-mysql/src/protocol/response/ok.hpp"

namespace vorn::mysql::connection {

using core::Error;
using protocol::Capabilities;

// ER_LOCK_DEADLOCK: the server rolled back the transaction of the statement.
constexpr std::uint16_t kDeadlock = 1213;

MySqlStream::MySqlStream(core::net::BoxSocket socket, Capabilities capabilities, CharSet charset,
                         Collation collation)
    : capabilities(capabilities), charset(charset), collation(collation), socket_(std::move(socket)) {}

void MySqlStream::put_header(std::vector<std::uint8_t>& buf, std::size_t at, std::size_t length) {
    buf[at] = static_cast<std::uint8_t>(length);
    buf[at + 1] = static_cast<std::uint8_t>(length >> 8);
    buf[at + 2] = static_cast<std::uint8_t>(length >> 16);
    buf[at + 3] = sequence_id;
    sequence_id = static_cast<std::uint8_t>(sequence_id + 1);
}

asio::awaitable<Result<void, Error>> MySqlStream::flush() {
    co_return co_await socket_.flush();
}

asio::awaitable<Result<std::vector<std::uint8_t>, Error>> MySqlStream::recv_packet_part() {
    auto header = co_await socket_.read_buffered(4);
    if (!header) co_return fail(std::move(header).error());
    const auto& h = *header;
    std::size_t length = h[0] | (h[1] << 8) | (h[2] << 16);
    sequence_id = static_cast<std::uint8_t>(h[3] + 1);
    co_return co_await socket_.read_buffered(length);
}

asio::awaitable<Result<Packet, Error>> MySqlStream::recv_packet() {
    auto first = co_await recv_packet_part();
    if (!first) co_return fail(std::move(first).error());
    Packet payload = std::move(*first);
    if (payload.size() == kMaxPacketPart) {
        std::size_t last = payload.size();
        payload.reserve(2 * kMaxPacketPart);
        while (last == kMaxPacketPart) {
            auto part = co_await recv_packet_part();
            if (!part) co_return fail(std::move(part).error());
            last = part->size();
            payload.insert(payload.end(), part->begin(), part->end());
        }
    }
    if (payload.empty()) co_return fail(Error::protocol("Packet empty (vorn_mysql::connection::stream:172)"));
    if (payload[0] == 0xFF) {
        if (!waiting.empty()) waiting.pop_front();
        auto err = protocol::response::ErrPacket::decode(payload, capabilities);
        if (!err) co_return fail(std::move(err).error());
        MySqlDatabaseError error = std::move(*err).into_database_error();
        if (error.number() == kDeadlock) transaction_lost = error;
        co_return fail(Error(std::move(error)));
    }
    co_return payload;
}

Result<protocol::response::EofPacket, Error> MySqlStream::eof(const Packet& packet) const {
    return protocol::response::EofPacket::from_end_of_rows(packet, capabilities);
}

asio::awaitable<Result<void, Error>> MySqlStream::maybe_recv_eof() {
    if (capabilities.contains(Capabilities::DEPRECATE_EOF)) co_return Result<void, Error>{};
    auto packet = co_await recv_packet();
    if (!packet) co_return fail(std::move(packet).error());
    auto eof = protocol::response::EofPacket::decode(*packet);
    if (!eof) co_return fail(std::move(eof).error());
    co_return Result<void, Error>{};
}

asio::awaitable<Result<void, Error>> MySqlStream::skip_result_metadata(const Packet& header) {
    core::io::Buf buf(header);
    auto count = io::get_uint_lenenc(buf);
    if (!count) co_return fail(std::move(count).error());
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto definition = co_await recv_packet();
        if (!definition) co_return fail(std::move(definition).error());
    }
    co_return co_await maybe_recv_eof();
}

asio::awaitable<Result<void, Error>> MySqlStream::wait_until_ready() {
    if (socket_.write_buffer().has_unflushed()) {
        if (auto flushed = co_await flush(); !flushed) co_return flushed;
    }
    while (!waiting.empty()) {
        if (waiting.front() == Waiting::ResultHeader) {
            auto packet = co_await recv_packet();
            if (!packet) co_return fail(std::move(packet).error());
            if ((*packet)[0] == 0x00) {
                auto ok = protocol::response::OkPacket::decode(*packet);
                if (!ok) co_return fail(std::move(ok).error());
                if (!ok->status.contains(protocol::response::Status::SERVER_MORE_RESULTS_EXISTS))
                    waiting.pop_front();
            } else {
                waiting.front() = Waiting::Rows;
                if (auto skipped = co_await skip_result_metadata(*packet); !skipped) co_return skipped;
            }
        } else {
            for (;;) {
                auto packet = co_await recv_packet();
                if (!packet) co_return fail(std::move(packet).error());
                if ((*packet)[0] == 0xFE && packet->size() < 9) {
                    auto marker = eof(*packet);
                    if (!marker) co_return fail(std::move(marker).error());
                    if (marker->status.contains(protocol::response::Status::SERVER_MORE_RESULTS_EXISTS))
                        waiting.front() = Waiting::ResultHeader;
                    else
                        waiting.pop_front();
                    break;
                }
            }
        }
    }
    co_return Result<void, Error>{};
}

}  // namespace vorn::mysql::connection
