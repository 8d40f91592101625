/*
 * Reads and writes MySQL packets over a buffered socket, discards responses nobody consumed and
 * decides which failures end the connection. Reading has two routes: the peek and take methods
 * work on bytes already received, and recv_packet waits for what they decline. Both routes advance
 * the sequence id and the read buffer together, so the next header is always looked for at the
 * front of the buffer. The queue `waiting` links the two halves: wait_until_ready walks it to
 * drain the connection, server_error drops the entry an error answered, and abandon empties it.
 * Deadlines are set by arm before a wait and read back by io_failure to name the bound that ran
 * out.
 */
#include "vorn-mysql/src/connection/stream.hpp"

#include <fmt/format.h>

#include "vorn-mysql/src/error.hpp"
#include "vorn-mysql/src/protocol/response/eof.hpp"
#include "vorn-mysql/src/protocol/response/err.hpp"
#include "vorn-mysql/src/protocol/response/ok.hpp"
#include "vorn-mysql/src/protocol/response/result_header.hpp"

namespace vorn::mysql::connection {

using core::Error;
using core::net::Clock;
using protocol::Capabilities;

// ER_LOCK_DEADLOCK: the server rolled back the transaction of the statement.
constexpr std::uint16_t kDeadlock = 1213;

MySqlStream::MySqlStream(core::net::BoxSocket socket, Capabilities capabilities, CharSet charset,
                         Collation collation)
    : capabilities(capabilities), charset(charset), collation(collation), socket_(std::move(socket)) {}

// Needs four bytes already in place at `at` and a length of at most 0xFFFFFF, since higher bits
// are dropped; write_packet caps each part to that. A length of 70000 (0x011170) is written as
// 0x70, 0x11, 0x01. The sequence id wraps from 255 to 0.
void MySqlStream::put_header(std::vector<std::uint8_t>& buf, std::size_t at, std::size_t length) {
    buf[at] = static_cast<std::uint8_t>(length);
    buf[at + 1] = static_cast<std::uint8_t>(length >> 8);
    buf[at + 2] = static_cast<std::uint8_t>(length >> 16);
    buf[at + 3] = sequence_id;
    sequence_id = static_cast<std::uint8_t>(sequence_id + 1);
}

// The deadline is a fixed point in time, so all waits of the exchange share one budget: with a 30
// s limit and a `since` 10 s in the past, 20 s are left.
void MySqlStream::limit_exchange(std::optional<TimeLimit> limit, Clock::time_point since) {
    exchange_limit_ = limit;
    exchange_deadline_.reset();
    if (limit) exchange_deadline_ = since + std::chrono::duration_cast<Clock::duration>(limit->after);
}

// Picks the earlier of the exchange deadline and this wait's own timeout, and remembers which one
// it was for io_failure. With 3 s left of the exchange and a read timeout of 10 s, the exchange
// bound is armed; on a tie it is the exchange too.
void MySqlStream::arm(Wait wait) {
    const std::optional<Seconds>& timeout = wait == Wait::Read ? read_timeout : write_timeout;
    armed_deadline_ = exchange_deadline_;
    armed_ = exchange_deadline_ ? Bound::Exchange : Bound::None;
    if (timeout) {
        auto own = Clock::now() + std::chrono::duration_cast<Clock::duration>(*timeout);
        if (!armed_deadline_ || own < *armed_deadline_) {
            armed_deadline_ = own;
            armed_ = wait == Wait::Read ? Bound::Read : Bound::Write;
        }
    }
    // Passed on even when empty, so that the deadline of an earlier wait does not stay on the
    // socket.
    if (socket_.is_open()) socket_.socket().set_deadline(armed_deadline_);
}

// For example "reading from the server timed out after 1.5 s (read-timeout)"; the `g` format
// prints 30 seconds as "30", without trailing zeros.
Error timeout_error(const TimeLimit& limit) {
    return Error(core::IoError::with_message(
        core::IoErrorKind::TimedOut,
        fmt::format("{} timed out after {:g} s ({})", limit.what, limit.after.count(), limit.option)));
}

Error MySqlStream::io_failure(Error error) const {
    const auto* io = error.get<Error::Io>();
    // A timeout is renamed only if the armed deadline has really passed. One reported earlier than
    // that did not come from these bounds and is returned as it is.
    if (io == nullptr || io->error.kind() != core::IoErrorKind::TimedOut || !armed_deadline_ ||
        Clock::now() < *armed_deadline_)
        return error;
    switch (armed_) {
        case Bound::Exchange:
            return timeout_error(*exchange_limit_);
        case Bound::Read:
            return timeout_error({"reading from the server", *read_timeout, "read-timeout"});
        case Bound::Write:
            return timeout_error({"writing to the server", *write_timeout, "write-timeout"});
        case Bound::None:
            break;
    }
    return error;
}

// Reads the text kept by abandon, so it may be called only once `broken_` is set.
Error MySqlStream::broken_error() const {
    return Error(
        core::IoError::with_message(core::IoErrorKind::NotConnected,
                                    fmt::format("connection closed after an earlier error ({})", *broken_)));
}

Error MySqlStream::failure(Error error) {
    // A server error ends its exchange in a known state; a failure before
    // anything was sent (an argument, a configuration) leaves it untouched.
    if (!error.is<Error::Io>() && !error.is<Error::Protocol>() && !error.is<Error::Tls>()) return error;
    return abandon(std::move(error));
}

Error MySqlStream::abandon(Error error) {
    // The first error stays the recorded one. This also lets an error pass through here twice, as
    // when recv_packet has broken the stream and skip_result_metadata abandons it again.
    if (broken_) return error;
    // Renamed before it is recorded, so that broken_error later quotes the bound that ran out and
    // not a bare timeout.
    error = io_failure(std::move(error));
    broken_ = error.display();
    socket_.close();
    // Nothing more can arrive on a closed socket, so no response counts as owed.
    waiting.clear();
    return error;
}

asio::awaitable<Result<void, Error>> MySqlStream::flush() {
    VORN_CO_TRY(bool sent, flush_now());
    if (sent) co_return Result<void, Error>{};
    // Runs under the write deadline that flush_now has just armed; it is not restarted for the
    // rest of the message.
    auto flushed = co_await socket_.flush();
    if (!flushed) co_return fail(failure(std::move(flushed).error()));
    co_return flushed;
}

Result<bool, Error> MySqlStream::flush_now() {
    if (broken_) return fail(broken_error());
    arm(Wait::Write);
    auto sent = socket_.try_flush();
    if (!sent) return fail(failure(std::move(sent).error()));
    return *sent;
}

// Arms no deadline and reports nothing: a failed write leaves the bytes unflushed, so the next
// flush meets the failure and breaks the stream there.
void MySqlStream::write_now() {
    if (!socket_.is_open()) return;
    auto& buffer = socket_.write_buffer();
    while (buffer.has_unflushed()) {
        auto written = socket_.socket().try_write(buffer.unflushed());
        if (!written || *written == 0) break;
        buffer.consume(*written);
    }
}

std::size_t MySqlStream::packet_limit(PacketKind kind) const {
    return kind == PacketKind::Row ? max_packet_size : std::min(kControlPacketLimit, max_packet_size);
}

// Needs at least four received bytes. A header of 05 00 00 01 gives a length of 5 and makes 2 the
// next sequence id.
Result<std::size_t, Error> MySqlStream::take_part_header(std::size_t received, PacketKind kind) {
    std::span<const std::uint8_t> h = socket_.read_buffer().received();
    std::size_t length = h[0] | (h[1] << 8) | (h[2] << 16);
    sequence_id = static_cast<std::uint8_t>(h[3] + 1);
    socket_.consume_received(4);
    // Refused before a byte of it is buffered.
    if (std::size_t limit = packet_limit(kind); length > limit - received) {
        if (kind == PacketKind::Row)
            return fail(Error::protocol(fmt::format(
                "packet larger than {} bytes, the limit set by max-packet-size (vorn_mysql::connection::stream:116)",
                limit)));
        return fail(Error::protocol(fmt::format(
            "packet larger than {} bytes, the limit for a greeting, login exchange, status packet or column definition (vorn_mysql::connection::stream:119)",
            limit)));
    }
    return length;
}

std::optional<core::io::Bytes> MySqlStream::peek_buffered_packet_at(std::size_t offset,
                                                                    PacketKind kind) const {
    if (broken_) return std::nullopt;
    std::span<const std::uint8_t> received = socket_.read_buffer().received();
    if (received.size() < offset + 4) return std::nullopt;
    received = received.subspan(offset);
    std::size_t length = received[0] | (received[1] << 8) | (received[2] << 16);
    // Empty, multi-part, oversized and incomplete packets are all left to recv_packet, which can
    // wait for more bytes or report the error.
    if (length == 0 || length >= kMaxPacketPart || length > packet_limit(kind) ||
        received.size() - 4 < length)
        return std::nullopt;
    // This byte exists, since the length is at least 1 and the whole payload has arrived.
    if (received[4] == 0xFF) return std::nullopt;
    return received.subspan(4, length);
}

std::optional<Error> MySqlStream::take_buffered_error() {
    if (broken_) return std::nullopt;
    std::span<const std::uint8_t> received = socket_.read_buffer().received();
    if (received.size() < 5 || received[4] != 0xFF) return std::nullopt;
    std::size_t length = received[0] | (received[1] << 8) | (received[2] << 16);
    if (length >= kMaxPacketPart || received.size() - 4 < length) return std::nullopt;
    // Copied because consuming the packet ends the validity of the received bytes, while
    // server_error still has to decode them.
    std::vector<std::uint8_t> payload(received.begin() + 4,
                                      received.begin() + 4 + static_cast<std::ptrdiff_t>(length));
    consume_buffered_packet(payload);
    return server_error(payload);
}

Error MySqlStream::server_error(core::io::Bytes payload) {
    // An error ends the whole response, including further results it might have had, so its entry
    // goes whichever state it was in.
    if (!waiting.empty()) waiting.pop_front();
    auto err = protocol::response::ErrPacket::decode(payload, capabilities);
    if (!err) return failure(std::move(err).error());
    MySqlDatabaseError error = std::move(*err).into_database_error();
    // Copied before the error is moved into the return value; the deadlock has to be remembered
    // beyond this one statement.
    if (error.number() == kDeadlock) transaction_lost = error;
    return Error(std::move(error));
}

// Uses only the size of `payload` and takes the header from the front of the buffer. Packets
// peeked at an offset must therefore be consumed in order, first one first. A 7-byte payload moves
// the buffer on by 11 bytes.
void MySqlStream::consume_buffered_packet(core::io::Bytes payload) {
    std::span<const std::uint8_t> received = socket_.read_buffer().received();
    sequence_id = static_cast<std::uint8_t>(received[3] + 1);
    socket_.consume_received(4 + payload.size());
}

std::optional<Packet> MySqlStream::take_received_packet(PacketKind kind) {
    if (!socket_.is_open()) return std::nullopt;
    std::optional<core::io::Bytes> payload = peek_buffered_packet(kind);
    if (!payload) return std::nullopt;
    Packet packet(payload->begin(), payload->end());
    consume_buffered_packet(*payload);
    return packet;
}

asio::awaitable<Result<Packet, Error>> MySqlStream::recv_packet(PacketKind kind) {
    if (broken_) co_return fail(broken_error());
    // Armed once for the whole payload: the parts of a large packet share a single read timeout.
    arm(Wait::Read);
    // Most packets of a response arrive with the first: no reads.
    if (auto ready = take_received_packet(kind)) co_return std::move(*ready);
    // Part by part (a payload of 0xFFFFFF bytes or more comes in several),
    // each header and each part's bytes read from the socket only as far as
    // they have not arrived yet.
    Packet payload;
    for (;;) {
        if (socket_.read_buffer().received().size() < 4) {
            auto header = co_await socket_.receive(4);
            if (!header) co_return fail(failure(std::move(header).error()));
        }
        auto length = take_part_header(payload.size(), kind);
        if (!length) co_return fail(failure(std::move(length).error()));
        if (socket_.read_buffer().received().size() < *length) {
            auto part = co_await socket_.receive(*length);
            if (!part) co_return fail(failure(std::move(part).error()));
        }
        // A full first part means at least one more follows, so room for two is reserved at once,
        // within the limit.
        if (payload.empty() && *length == kMaxPacketPart)
            payload.reserve(std::min(2 * kMaxPacketPart, packet_limit(kind)));
        std::span<const std::uint8_t> part = socket_.read_buffer().received().first(*length);
        payload.insert(payload.end(), part.begin(), part.end());
        socket_.consume_received(*length);
        // Only a part shorter than 0xFFFFFF ends the payload. One of exactly 0xFFFFFF bytes is
        // followed by an empty part, which stops the loop here.
        if (*length < kMaxPacketPart) break;
    }
    // Callers rely on this check when they look at the first byte of a packet without testing its
    // size.
    if (payload.empty())
        co_return fail(failure(Error::protocol("Packet empty (vorn_mysql::connection::stream:172)")));
    if (payload[0] == 0xFF) co_return fail(failure(server_error(payload)));
    co_return payload;
}

// Does not break the stream on a decoding error; the caller passes that to failure, as
// wait_until_ready does.
Result<protocol::response::EofPacket, Error> MySqlStream::eof(core::io::Bytes packet) const {
    return protocol::response::EofPacket::from_end_of_rows(packet, capabilities);
}

Result<bool, Error> MySqlStream::take_eof_now() {
    if (capabilities.contains(Capabilities::DEPRECATE_EOF)) return true;
    std::optional<core::io::Bytes> packet = peek_buffered_packet(PacketKind::Control);
    // An error packet lands here as well, because the peek declines it; maybe_recv_eof then reads
    // it through recv_packet and returns its database error.
    if (!packet) return false;
    // Decoded before it is consumed, since `packet` is a view into the read buffer.
    auto eof = protocol::response::EofPacket::decode(*packet);
    consume_buffered_packet(*packet);
    if (!eof) return fail(failure(std::move(eof).error()));
    return true;
}

asio::awaitable<Result<void, Error>> MySqlStream::maybe_recv_eof() {
    VORN_CO_TRY(bool taken, take_eof_now());
    if (taken) co_return Result<void, Error>{};
    VORN_CO_TRY(auto packet, co_await recv_packet());
    auto eof = protocol::response::EofPacket::decode(packet);
    if (!eof) co_return fail(failure(std::move(eof).error()));
    co_return Result<void, Error>{};
}

// `header` is held by reference across the waits, so the caller must keep the packet alive until
// this completes.
asio::awaitable<Result<void, Error>> MySqlStream::skip_result_metadata(const Packet& header) {
    auto decoded = protocol::response::ResultHeader::decode(header, capabilities);
    if (!decoded) co_return fail(failure(std::move(decoded).error()));
    // When the server left the definitions out there is nothing to skip, whatever the column count
    // says.
    std::size_t count = decoded->definitions_follow ? decoded->columns : 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (auto buffered = peek_buffered_packet(PacketKind::Control)) {
            consume_buffered_packet(*buffered);
            continue;
        }
        auto definition = co_await recv_packet();
        // Uses abandon and not failure, so even a server error in the middle of the definitions
        // breaks the stream.
        if (!definition) co_return fail(abandon(std::move(definition).error()));
    }
    auto eof = co_await maybe_recv_eof();
    if (!eof) co_return fail(abandon(std::move(eof).error()));
    co_return eof;
}

asio::awaitable<Result<void, Error>> MySqlStream::wait_until_ready() {
    // The server cannot answer a command it has only partly received, so pending output goes out
    // before any owed response is read.
    if (socket_.write_buffer().has_unflushed()) {
        if (auto flushed = co_await flush(); !flushed) co_return flushed;
    }
    while (!waiting.empty()) {
        // Each entry moves between two states until its response ends. A result set followed by an
        // OK goes from ResultHeader to Rows, back to ResultHeader if the end marker announces more
        // results, and is removed at the OK that announces none.
        if (waiting.front() == Waiting::ResultHeader) {
            VORN_CO_TRY(auto packet, co_await recv_packet());
            if (packet[0] == 0x00) {
                auto ok = protocol::response::OkPacket::decode(packet);
                if (!ok) co_return fail(failure(std::move(ok).error()));
                // With more results announced the entry stays as it is, and the next turn reads
                // another header for the same command.
                if (!ok->status.contains(protocol::response::Status::SERVER_MORE_RESULTS_EXISTS))
                    waiting.pop_front();
            } else {
                waiting.front() = Waiting::Rows;
                if (auto skipped = co_await skip_result_metadata(packet); !skipped) co_return skipped;
            }
        } else {
            for (;;) {
                VORN_CO_TRY(auto packet, co_await recv_packet(PacketKind::Row));
                // A row can start with 0xFE too, as the prefix of an 8-byte length, but it then
                // has at least 9 bytes; the size check keeps such a row from being taken for the
                // marker.
                if (packet[0] == 0xFE && packet.size() < 9) {
                    auto marker = eof(packet);
                    if (!marker) co_return fail(failure(std::move(marker).error()));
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
