// Packet framing and the owed-response queue, against a scripted peer that
// reads and writes raw bytes.

#include "vorn-mysql/src/connection/stream.hpp"

#include <gtest/gtest.h>

#include "vorn-mysql/src/connection/establish.hpp"
#include "vorn-mysql/tests/net/support.hpp"
#include "vorn-mysql/tests/server/scripted_server.hpp"

namespace vorn::mysql::connection {
namespace {

using test::Bytes;
using test::Peer;
using test::ScriptedServer;

// Largest length that three length bytes can hold. A packet carrying exactly this much says that
// the payload goes on in another packet, so the sizes around it are the interesting ones.
constexpr std::size_t kPart = 0xFFFFFF;

// Runs `body` with a stream connected to `server`; returns its error text or "ok".
template <class Body>
std::string with_stream(const ScriptedServer& server, Body body) {
    // The lambda captures nothing and takes the port and `body` as parameters, because parameters
    // live in the coroutine frame across suspensions, while captures would live only as long as
    // the lambda object.
    auto out = test::run(
        [](std::uint16_t port, Body body) -> asio::awaitable<Result<void, core::Error>> {
            auto socket = co_await core::net::connect_tcp("127.0.0.1", port);
            if (!socket) co_return fail(core::Error(core::net::to_io_error(socket.error())));
            MySqlStream stream(std::move(*socket), requested_capabilities(false), CharSet::utf8mb4,
                               Collation::utf8mb4_unicode_ci);
            // Awaiting here, instead of handing the body's awaitable back, keeps the local
            // `stream` alive until the body has finished with it.
            co_return co_await body(stream);
        }(server.port(), std::move(body)),
        std::chrono::seconds(20));
    // Two layers of result: the outer one is empty when the 20 seconds ran out, the inner one
    // holds the body's own success or error.
    if (!out) return "timeout";
    return out->has_value() ? "ok" : out->error().display();
}

// Length and sequence id of one packet. The length counts the payload without the four header
// bytes.
struct Header {
    std::size_t length;
    std::uint8_t seq;
    bool operator==(const Header&) const = default;
};

// Reads packet headers (skipping payloads) until `count` were read.
std::vector<Header> read_headers(Peer& peer, std::size_t count) {
    std::vector<Header> out;
    // Returns what it has if the connection ends early, so a missing packet shows up as a shorter
    // vector when the caller compares.
    while (out.size() < count) {
        auto header = peer.recv_exact(4);
        if (!header) break;
        // The length is little-endian: the bytes 05 00 00 give 5, and FF FF FF gives `kPart`.
        std::size_t len = (*header)[0] | ((*header)[1] << 8) | ((*header)[2] << 16);
        // The payload has to be consumed even though it is dropped, since the next header starts
        // right behind it. A packet whose payload is cut short is not recorded.
        if (!peer.recv_exact(len)) break;
        out.push_back({len, (*header)[3]});
    }
    return out;
}

// A size of exactly `kPart` needs an empty second packet, because a full one alone would leave the
// reader waiting for more. For 2 * kPart + 5 the headers are two full parts and a rest of 5, with
// ids 0, 1 and 2.
TEST(PacketFraming, LargePayloadsAreSplitWithConsecutiveSequenceIds) {
    struct Case {
        std::size_t size;
        std::vector<Header> headers;
    } cases[] = {
        {0, {{0, 0}}},
        {10, {{10, 0}}},
        {kPart - 1, {{kPart - 1, 0}}},
        {kPart, {{kPart, 0}, {0, 1}}},
        {kPart + 1, {{kPart, 0}, {1, 1}}},
        {2 * kPart + 5, {{kPart, 0}, {kPart, 1}, {5, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<Header> seen;
        ScriptedServer server([&](Peer& peer) { seen = read_headers(peer, c.headers.size()); });
        auto outcome = with_stream(
            server, [size = c.size](MySqlStream& stream) -> asio::awaitable<Result<void, core::Error>> {
                co_return co_await stream.send_packet(
                    [&](std::vector<std::uint8_t>& out, auto) { out.insert(out.end(), size, 0x5A); });
            });
        // The script fills `seen`, so it must have ended before the comparison below.
        server.join();
        EXPECT_EQ(outcome, "ok");
        EXPECT_EQ(seen, c.headers);
    }
}

// The id is a single byte, so 257 packets use 0 to 255 once and then 0 again: index 255 carries
// 255 and index 256 carries 0.
TEST(PacketFraming, SequenceIdWrapsAfter255) {
    std::vector<Header> seen;
    ScriptedServer server([&](Peer& peer) { seen = read_headers(peer, 257); });
    auto outcome = with_stream(server, [](MySqlStream& stream) -> asio::awaitable<Result<void, core::Error>> {
        for (int i = 0; i < 257; ++i) {
            auto written =
                stream.write_packet([](std::vector<std::uint8_t>& out, auto) { out.push_back(1); });
            if (!written) co_return written;
        }
        // One flush after the loop sends whatever the `write_packet` calls have left buffered.
        // Without it the peer could wait for packets that never leave.
        co_return co_await stream.flush();
    });
    server.join();
    EXPECT_EQ(outcome, "ok");
    // Must be an ASSERT: with fewer headers the indexing below would run past the end of the
    // vector.
    ASSERT_EQ(seen.size(), 257u);
    EXPECT_EQ(seen[255].seq, 255);
    EXPECT_EQ(seen[256].seq, 0);
}

// Two full parts and an empty one make a single payload of 2 * kPart bytes, and the empty part
// ends it without adding anything. The ids start at 4 rather than 0, so the test also shows that
// the stream follows the peer's numbering.
TEST(PacketFraming, ReceivedPartsAreJoinedAndTheSequenceContinues) {
    ScriptedServer server([&](Peer& peer) {
        Bytes part(kPart, 0x11);
        peer.send(4, part);
        peer.send(5, part);
        peer.send(6, {});
        peer.send(7, {0x00, 0, 0, 2, 0, 0, 0});
        // Waiting here keeps the script running while the client is still reading.
        peer.recv();
    });
    std::size_t joined = 0;
    std::uint8_t next_seq = 0;
    auto outcome =
        with_stream(server, [&](MySqlStream& stream) -> asio::awaitable<Result<void, core::Error>> {
            VORN_CO_TRY(auto big, co_await stream.recv_packet(PacketKind::Row));
            joined = big.size();
            VORN_CO_TRY(auto small, co_await stream.recv_packet());
            // Holds the id after the last one received: the small packet came with 7, so 8 is
            // expected.
            next_seq = stream.sequence_id;
            co_return Result<void, core::Error>{};
        });
    EXPECT_EQ(outcome, "ok");
    EXPECT_EQ(joined, 2 * kPart);
    EXPECT_EQ(next_seq, 8);
}

TEST(PacketFraming, ErrorPacketEmptiesTheOwedResponseAndIsADatabaseError) {
    ScriptedServer server([&](Peer& peer) {
        peer.send(1, test::err_packet(1146, "42S02", "Table 'x' doesn't exist"));
        peer.recv();
    });
    // A value the queue cannot have here, so a 0 at the end must come from the assignment in the
    // body.
    std::size_t left = 99;
    auto outcome =
        with_stream(server, [&](MySqlStream& stream) -> asio::awaitable<Result<void, core::Error>> {
            // No command was sent, so the owed response is queued by hand. Otherwise there would
            // be nothing to wait for and the error packet would stay unread.
            stream.waiting.push_back(Waiting::ResultHeader);
            auto ready = co_await stream.wait_until_ready();
            // Taken before the error is returned, because the queue has to be empty on the failure
            // path too.
            left = stream.waiting.size();
            co_return ready;
        });
    EXPECT_EQ(outcome, "error returned from database: 1146 (42S02): Table 'x' doesn't exist");
    EXPECT_EQ(left, 0u);
}

TEST(PacketFraming, EndOfStreamInsideAHeaderNamesBothCounts) {
    ScriptedServer server([&](Peer& peer) {
        peer.send_raw({0x05, 0x00});
        // Closing turns the two missing header bytes into an end of stream. With the connection
        // left open the reader would wait for them until the timeout.
        peer.close();
    });
    auto outcome =
        with_stream(server, [&](MySqlStream& stream) -> asio::awaitable<Result<void, core::Error>> {
            VORN_CO_TRY(auto packet, co_await stream.recv_packet());
            co_return Result<void, core::Error>{};
        });
    EXPECT_EQ(outcome, "error communicating with database: expected to read 4 bytes, got 2 bytes at EOF");
}

TEST(PacketFraming, WaitUntilReadyDrainsResultSetsAndMoreResults) {
    // Two owed responses: result sets followed by more results, then a plain
    // OK. With MariaDB's cached metadata each header says whether the column
    // definitions follow; the second result set's are left out.
    const Bytes definition{3, 'd', 'e', 'f', 0, 0, 0, 1, 'a', 0, 0x0C, 0x3F, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0};
    // The status byte 0x0A is the 0x02 of `ok` with bit 0x08 added, the bit that announces another
    // result in MySQL's protocol. Draining has to carry on after this packet and stop after `ok`.
    const Bytes more_results{0xFE, 0, 0, 0x0A, 0, 0, 0};
    const Bytes ok{0x00, 0, 0, 0x02, 0, 0, 0};
    struct Case {
        const char* name;
        std::uint64_t capabilities;
        std::vector<Bytes> packets;
    } cases[] = {
        {"column definitions always",
         protocol::Capabilities::DEPRECATE_EOF,
         {{0x01}, definition, {0x01, 'x'}, more_results, ok}},
        {"cached metadata",
         protocol::Capabilities::DEPRECATE_EOF | protocol::Capabilities::MARIADB_CLIENT_CACHE_METADATA,
         {{0x01, 0x01}, definition, {0x01, 'x'}, more_results, {0x01, 0x00}, {0x01, 'y'}, more_results, ok}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](Peer& peer) {
            // Ids run on through all result sets of one response, 1 to 5 in the first case and 1
            // to 8 in the second. They start again at 1 for the next response.
            std::uint8_t seq = 1;
            for (const auto& packet : c.packets) peer.send(seq++, packet);
            peer.send(1, ok);  // the second response
            peer.send(1, ok);  // the answer to the next command
            peer.recv();
        });
        std::size_t left = 99;
        auto outcome =
            with_stream(server, [&](MySqlStream& stream) -> asio::awaitable<Result<void, core::Error>> {
                // Set directly to choose the header format under test, overriding what the stream
                // was constructed with.
                stream.capabilities = protocol::Capabilities::from_bits_truncate(c.capabilities);
                // One entry per owed response. The result sets chained inside the first response
                // get no entry of their own here.
                stream.waiting.push_back(Waiting::ResultHeader);
                stream.waiting.push_back(Waiting::ResultHeader);
                auto ready = co_await stream.wait_until_ready();
                if (!ready) co_return ready;
                left = stream.waiting.size();
                // Reads the third response. Had draining gone one packet too far, nothing would be
                // left to read and the outcome would be "timeout".
                VORN_CO_TRY(auto next, co_await stream.recv_packet());
                co_return Result<void, core::Error>{};
            });
        EXPECT_EQ(outcome, "ok");
        EXPECT_EQ(left, 0u);
    }
}

}  // namespace
}  // namespace vorn::mysql::connection
