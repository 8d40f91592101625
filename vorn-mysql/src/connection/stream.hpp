#pragma once
// The packet stream of a MySQL connection: frames payloads into packets (a
// 3-byte little-endian length and a sequence id), joins and splits payloads
// larger than one packet, turns an error packet into a database error, and
// keeps the queue of responses the server still owes so that the connection
// can be brought back to a quiet state before the next command.
//
// The stream is always idle, owing responses, or broken. Any I/O or protocol
// error breaks it: the socket is closed and every later operation fails at
// once, since nothing says where in the server's answers the stream stands.
// A server error (an ERR packet) ends its exchange in a known state and
// leaves the stream usable. Waits are bounded by the read and write timeouts
// (each packet received, each message sent) and by the limit of the exchange
// in progress (the login, one statement), whichever ends first. Packets are
// refused, before their bytes are buffered, past 16 MiB for everything but
// result rows, and past `max_packet_size` for those.

#include <array>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/io/buf.hpp"
#include "vorn-core/src/net/socket/buffered.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/collation.hpp"
#include "vorn-mysql/src/error.hpp"
#include "vorn-mysql/src/protocol/capabilities.hpp"
#include "vorn-mysql/src/protocol/response/eof.hpp"

namespace vorn::mysql::connection {

// A response the server still owes.
enum class Waiting : std::uint8_t {
    ResultHeader,  // an OK packet or the header of a result set
    Rows,          // rows of a result set, up to the end-of-rows packet
};

// One received logical payload (never empty, never an error packet).
using Packet = std::vector<std::uint8_t>;

using core::net::Seconds;

// What limits the size of a packet: rows of a result set may be as large as
// `max_packet_size`; everything else the protocol keeps small.
enum class PacketKind : std::uint8_t { Control, Row };

// A bound on a whole exchange, and how to name it when it runs out:
// "<what> timed out after <after> s (<option>)".
struct TimeLimit {
    std::string_view what;
    Seconds after;
    std::string_view option;
};

// The I/O error (kind TimedOut) of a limit that ran out.
core::Error timeout_error(const TimeLimit& limit);

class MySqlStream {
public:
    static constexpr std::size_t kMaxPacketPart = 0xFFFFFF;
    // The largest greeting, login exchange, OK, ERR or EOF packet, or column
    // definition accepted.
    static constexpr std::size_t kControlPacketLimit = std::size_t{16} << 20;
    // MySQL's own largest packet, the default of `max_packet_size`.
    static constexpr std::size_t kDefaultMaxPacketSize = std::size_t{1} << 30;

    MySqlStream(core::net::BoxSocket socket, protocol::Capabilities capabilities, CharSet charset,
                Collation collation);

    // Frames one payload into the write buffer (not yet sent), using and
    // advancing the sequence id. `encode(out, capabilities)` appends the
    // payload and returns Result<void, Error> or nothing.
    template <class Encode>
    Result<void, core::Error> write_packet(Encode&& encode);
    // Starts a new sequence and frames the payload (sent by the next flush).
    template <class Encode>
    Result<void, core::Error> write_command(Encode&& encode) {
        sequence_id = 0;
        return write_packet(encode);
    }
    // `write_command`, then `flush` (the library's own commands flush with
    // `flush_now` first, to do without a coroutine when they can).
    template <class Encode>
    asio::awaitable<Result<void, core::Error>> send_packet(Encode encode) {
        VORN_CO_CHECK(write_command(encode));
        co_return co_await flush();
    }
    asio::awaitable<Result<void, core::Error>> flush();
    // What `flush` does as far as the socket takes it now: true when all
    // has gone, false when `flush` must wait for the rest.
    Result<bool, core::Error> flush_now();
    // Hands the socket as much of the committed bytes as it takes now,
    // without waiting; a failure shows at the next flush.
    void write_now();

    // One logical payload; an error packet comes back as a database error.
    asio::awaitable<Result<Packet, core::Error>> recv_packet(PacketKind kind = PacketKind::Control);
    // The payload of the next packet, in place, when it has been received in
    // full already, is a single part within the limit of `kind` and is not
    // an error packet: no I/O and no copy. Valid until the next read or
    // `consume_buffered_packet`. Nothing otherwise (not an error: the packet
    // is then read by recv_packet, which reports what is wrong with it).
    std::optional<core::io::Bytes> peek_buffered_packet(PacketKind kind) const {
        return peek_buffered_packet_at(0, kind);
    }
    // The same for the packet whose header starts `offset` bytes into the
    // received bytes (the end of the packets peeked before it).
    std::optional<core::io::Bytes> peek_buffered_packet_at(std::size_t offset, PacketKind kind) const;
    // The error packet next in the received bytes, when it arrived in full:
    // consumed and turned into its database error, as `recv_packet` would.
    // Nothing otherwise, with nothing consumed.
    std::optional<core::Error> take_buffered_error();
    // Moves past the packet `peek_buffered_packet` returned.
    void consume_buffered_packet(core::io::Bytes payload);
    // Nothing when DEPRECATE_EOF was negotiated, else one EOF packet.
    asio::awaitable<Result<void, core::Error>> maybe_recv_eof();
    // The same without I/O: true when no EOF packet is expected or it had
    // arrived (then consumed), false when `maybe_recv_eof` must read it.
    Result<bool, core::Error> take_eof_now();
    // Reads the column count from a result-set header, then skips that many
    // column definitions and the optional EOF packet.
    asio::awaitable<Result<void, core::Error>> skip_result_metadata(const Packet& header);
    // Flushes pending output and reads and discards every owed response.
    asio::awaitable<Result<void, core::Error>> wait_until_ready();
    // Whether `wait_until_ready` has nothing to do.
    bool is_ready() const { return waiting.empty() && !socket_.write_buffer().has_unflushed(); }

    // An end-of-rows marker: an OK packet with DEPRECATE_EOF, else an EOF packet.
    Result<protocol::response::EofPacket, core::Error> eof(core::io::Bytes packet) const;

    // Records a failure of the exchange in progress and returns it: an I/O,
    // protocol or TLS error breaks the stream (a timeout comes back naming
    // what timed out); a server error or a failure of the caller's own (an
    // argument) does not.
    core::Error failure(core::Error error);
    // Breaks the stream whatever the error: for failures in the middle of a
    // response, where not even an ERR packet leaves a known state.
    core::Error abandon(core::Error error);
    bool broken() const { return broken_.has_value(); }
    // Bounds every wait by `limit`, counted from `since`, as well, until the
    // next call; nothing lifts the bound.
    void limit_exchange(std::optional<TimeLimit> limit,
                        core::net::Clock::time_point since = core::net::Clock::now());
    // Whether waits are bounded (a read or write timeout, an exchange limit).
    bool has_time_limit() const { return read_timeout || write_timeout || exchange_limit_; }
    // Sets the socket's deadline for the next wait of this kind (receiving
    // and sending do it themselves; the TLS handshake asks before it starts).
    enum class Wait : std::uint8_t { Read, Write };
    void arm(Wait wait);

    core::net::socket::BufferedSocket& socket() { return socket_; }
    // Replaces the transport (after the TLS upgrade); both buffers start empty.
    void replace_socket(core::net::BoxSocket socket) {
        socket_ = core::net::socket::BufferedSocket(std::move(socket));
    }
    core::net::BoxSocket take_socket() && { return std::move(socket_).into_inner(); }

    std::array<std::uint16_t, 3> server_version{0, 0, 0};
    protocol::Capabilities capabilities;
    std::uint8_t sequence_id = 0;
    std::deque<Waiting> waiting;
    CharSet charset;
    Collation collation;
    bool is_tls = false;
    // The last deadlock the server reported (error 1213): it rolled the whole
    // transaction back on its own, so a later COMMIT would commit nothing.
    // Cleared when a transaction begins or is rolled back.
    std::optional<MySqlDatabaseError> transaction_lost;
    // Bounds on receiving one packet and on sending one message (nothing:
    // unbounded), and the largest row packet accepted.
    std::optional<Seconds> read_timeout;
    std::optional<Seconds> write_timeout;
    std::size_t max_packet_size = kDefaultMaxPacketSize;

private:
    // Which bound a wait is under, for the message when it runs out.
    enum class Bound : std::uint8_t { None, Exchange, Read, Write };

    core::Error broken_error() const;
    // Writes the 4-byte header of a part at `at`.
    void put_header(std::vector<std::uint8_t>& buf, std::size_t at, std::size_t length);
    std::size_t packet_limit(PacketKind kind) const;
    // The length of the part whose header is received next, consumed,
    // refused when it would take a packet of which `received` bytes came
    // already past the limit.
    Result<std::size_t, core::Error> take_part_header(std::size_t received, PacketKind kind);
    // A copy of the packet `peek_buffered_packet` finds, moved past.
    // Nothing otherwise (the full path then reads it).
    std::optional<Packet> take_received_packet(PacketKind kind);
    // The database error of an error packet's payload; the response it
    // answered is no longer owed.
    core::Error server_error(core::io::Bytes payload);
    // The error for a failed I/O step: a timeout named by its bound.
    core::Error io_failure(core::Error error) const;

    core::net::socket::BufferedSocket socket_;
    std::optional<TimeLimit> exchange_limit_;
    core::net::Deadline exchange_deadline_;
    Bound armed_ = Bound::None;
    core::net::Deadline armed_deadline_;
    std::optional<std::string> broken_;
};

template <class Encode>
Result<void, core::Error> MySqlStream::write_packet(Encode&& encode) {
    std::vector<std::uint8_t>& buf = socket_.write_buffer().buf_mut();
    std::size_t start = buf.size();
    buf.insert(buf.end(), 4, 0);
    using R = decltype(encode(buf, capabilities));
    if constexpr (std::is_void_v<R>) {
        encode(buf, capabilities);
    } else {
        auto encoded = encode(buf, capabilities);
        if (!encoded) return fail(std::move(encoded).error());
    }
    std::size_t length = buf.size() - start - 4;
    put_header(buf, start, std::min(length, kMaxPacketPart));
    if (length >= kMaxPacketPart) {
        // Cut the rest off and re-append it in parts of exactly 0xFFFFFF
        // bytes, each with its own header, then the (possibly empty) remainder.
        std::size_t first_end = start + 4 + kMaxPacketPart;
        std::vector<std::uint8_t> rest(buf.begin() + static_cast<std::ptrdiff_t>(first_end), buf.end());
        buf.resize(first_end);
        std::size_t offset = 0;
        for (;;) {
            std::size_t part = std::min(rest.size() - offset, kMaxPacketPart);
            std::size_t at = buf.size();
            buf.insert(buf.end(), 4, 0);
            put_header(buf, at, part);
            buf.insert(buf.end(), rest.begin() + static_cast<std::ptrdiff_t>(offset),
                       rest.begin() + static_cast<std::ptrdiff_t>(offset + part));
            offset += part;
            if (part < kMaxPacketPart) break;
        }
    }
    socket_.write_buffer().commit();
    return {};
}

}  // namespace vorn::mysql::connection
