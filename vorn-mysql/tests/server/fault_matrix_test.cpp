// Every step of a session (greeting, login answer, setup answer, prepare
// response, rows) against every fault a hostile or broken server can commit:
// each case ends in a clear error within its time bound, having read no more
// than the packet limit allows, and a connection that survives the fault is
// usable only when the fault was a server error.

#include <gtest/gtest.h>

#include <atomic>

#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/tests/net/support.hpp"
#include "vorn-mysql/tests/server/scripted_server.hpp"

namespace vorn::mysql {
namespace {

using test::Bytes;
using test::Peer;
using test::ScriptedServer;

enum class Step { Greeting, Login, Setup, Prepare, Rows };
enum class Fault { Close, Err, Truncated, Garbage, HugeLength, PartsForever, Stall };

constexpr Seconds kConnectTimeout{0.3};
constexpr Seconds kReadTimeout{0.4};
constexpr std::size_t kMaxPacket = std::size_t{32} << 20;
constexpr std::size_t kPart = 0xFFFFFF;

struct Packet {
    std::uint8_t seq;
    Bytes payload;
};

// The server's answer at each step, as a well-behaved server sends it.
std::vector<Packet> answer(Step step) {
    using test::column_definition;
    switch (step) {
        case Step::Greeting:
            return {{0, test::greeting(test::caps::MYSQL8, "mysql_native_password", test::kNonce)}};
        case Step::Login:
            return {{2, test::ok_packet()}};
        case Step::Setup:
            return {{1, test::ok_packet()}};
        case Step::Prepare:
            return {{1, {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
                    {2, column_definition("?", 253, 0x80)},
                    {3, column_definition("a", 3, 0x1003)},
                    {4, column_definition("b", 253, 0)}};
        case Step::Rows:
            return {{1, {0x01}},
                    {2, column_definition("a", 3, 0x1003)},
                    {3, {0x02, '4', '2'}},
                    {4, {0xFE, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}}};
    }
    return {};
}

// Waits until the client hangs up (or the script's own receive timeout).
void until_hung_up(Peer& peer) {
    while (peer.recv()) {
    }
}

// Plays the session, committing `fault` in place of the first packet of the
// answer at `step` (for rows, in place of the row), and counts the bytes it
// got out in parts that never end.
void play(Peer& peer, Step faulty, Fault fault, std::atomic<std::size_t>& endless_bytes) {
    for (Step step : {Step::Greeting, Step::Login, Step::Setup, Step::Prepare, Step::Rows}) {
        // The login request, the setup statement, the prepare; before the
        // query, the statement close that has no answer.
        if (step != Step::Greeting && !peer.recv()) return;
        if (step == Step::Rows && !peer.recv()) return;
        auto packets = answer(step);
        std::size_t at = step == faulty ? (step == Step::Rows ? 2 : 0) : packets.size();
        for (std::size_t i = 0; i < at; ++i)
            if (!peer.send(packets[i].seq, packets[i].payload)) return;
        if (step != faulty) continue;
        std::uint8_t seq = packets[at].seq;
        const Bytes& payload = packets[at].payload;
        switch (fault) {
            case Fault::Close:
                peer.close();
                return;
            case Fault::Err:
                peer.send(seq, test::err_packet(1040, "08004", "Too many connections"));
                break;
            case Fault::Truncated:
                peer.send(seq,
                          Bytes(payload.begin(), payload.begin() + static_cast<long>(payload.size() / 2)));
                break;
            case Fault::Garbage:
                peer.send(seq, {0xFC, 0xFF});
                break;
            case Fault::HugeLength:
                peer.send_raw({0xFF, 0xFF, 0xFF, seq, 0x00, 0x01, 0x02});
                break;
            case Fault::PartsForever: {
                Bytes part{0xFF, 0xFF, 0xFF, 0};
                part.resize(4 + kPart, 0x00);
                for (;;) {
                    part[3] = seq++;
                    if (!peer.send_raw(part)) return;
                    endless_bytes += part.size();
                }
            }
            case Fault::Stall:
                break;
        }
        until_hung_up(peer);
        return;
    }
}

struct Outcome {
    std::string text;
    bool broken = false;
    std::chrono::milliseconds elapsed{0};
};

// Connects (login and setup), describes a statement, then runs a query.
Outcome session(std::uint16_t port, test::Drive drive) {
    auto options = MySqlConnectOptions()
                       .host("127.0.0.1")
                       .port(port)
                       .username("alice")
                       .password("secret")
                       .ssl_mode(MySqlSslMode::Disabled)
                       .connect_timeout(kConnectTimeout)
                       .read_timeout(kReadTimeout)
                       .max_packet_size(kMaxPacket);
    auto started = std::chrono::steady_clock::now();
    auto out = test::run(
        [](MySqlConnectOptions options) -> asio::awaitable<Outcome> {
            auto connection = co_await connect(options);
            if (!connection) co_return Outcome{connection.error().display()};
            auto described = co_await connection->describe("SELECT a, b FROM t WHERE c = ?");
            if (!described) co_return Outcome{described.error().display(), connection->is_broken()};
            auto results = co_await connection->fetch_many("SELECT a FROM t");
            if (!results) co_return Outcome{results.error().display(), connection->is_broken()};
            for (;;) {
                auto item = co_await results->next();
                if (!item) co_return Outcome{item.error().display(), connection->is_broken()};
                if (!*item) break;
            }
            co_return Outcome{"ok"};
        }(options),
        std::chrono::seconds(10), drive);
    if (!out) return Outcome{"no outcome in 10 s"};
    out->elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return *out;
}

constexpr std::string_view kEof =
    "error communicating with database: expected to read 4 bytes, got 0 bytes at EOF";
constexpr std::string_view kErr = "error returned from database: 1040 (08004): Too many connections";
constexpr std::string_view kInvalid = "encountered unexpected or invalid data: ";
constexpr std::string_view kConnectTimedOut =
    "error communicating with database: connecting to the server timed out after 0.3 s (connect-timeout)";
constexpr std::string_view kReadTimedOut =
    "error communicating with database: reading from the server timed out after 0.4 s (read-timeout)";
constexpr std::string_view kControlLimit =
    "encountered unexpected or invalid data: packet larger than 16777216 bytes, the limit for a greeting, login exchange, status packet or column definition (vorn_mysql::connection::stream:119)";
constexpr std::string_view kRowLimit =
    "encountered unexpected or invalid data: packet larger than 33554432 bytes, the limit set by max-packet-size (vorn_mysql::connection::stream:116)";

// What each fault ends in: the whole message, or (for decoder failures,
// whose texts vary by packet) its first words.
std::string_view expected(Step step, Fault fault) {
    bool connecting = step == Step::Greeting || step == Step::Login || step == Step::Setup;
    switch (fault) {
        case Fault::Close:
            return kEof;
        case Fault::Err:
            return kErr;
        case Fault::Truncated:
        case Fault::Garbage:
            return kInvalid;
        case Fault::HugeLength:
        case Fault::Stall:
            return connecting ? kConnectTimedOut : kReadTimedOut;
        case Fault::PartsForever:
            return step == Step::Rows ? kRowLimit : kControlLimit;
    }
    return "";
}

std::string_view name(Step step) {
    constexpr std::string_view names[] = {"greeting", "login", "setup", "prepare", "rows"};
    return names[static_cast<int>(step)];
}
std::string_view name(Fault fault) {
    constexpr std::string_view names[] = {"close",       "ERR",           "truncated", "garbage",
                                          "huge length", "parts forever", "stall"};
    return names[static_cast<int>(fault)];
}

// The matrix and the timeouts run on both kinds of socket waits (support.hpp).
class FaultMatrix : public testing::TestWithParam<test::Drive> {};
INSTANTIATE_TEST_SUITE_P(, FaultMatrix, test::both_drives(), test::drive_name);
class Timeouts : public testing::TestWithParam<test::Drive> {};
INSTANTIATE_TEST_SUITE_P(, Timeouts, test::both_drives(), test::drive_name);

TEST_P(FaultMatrix, EveryFaultAtEveryStepEndsInAClearErrorInTimeAndWithinTheLimit) {
    for (Step step : {Step::Greeting, Step::Login, Step::Setup, Step::Prepare, Step::Rows}) {
        for (Fault fault : {Fault::Close, Fault::Err, Fault::Truncated, Fault::Garbage, Fault::HugeLength,
                            Fault::PartsForever, Fault::Stall}) {
            SCOPED_TRACE(testing::Message() << name(fault) << " at the " << name(step));
            std::atomic<std::size_t> endless_bytes{0};
            ScriptedServer server([&](Peer& peer) { play(peer, step, fault, endless_bytes); });
            Outcome outcome = session(server.port(), GetParam());
            server.join();

            std::string_view want = expected(step, fault);
            if (want == kInvalid)
                EXPECT_EQ(outcome.text.substr(0, want.size()), want) << outcome.text;
            else
                EXPECT_EQ(outcome.text, want);
            // A server error leaves a connection usable; nothing else does.
            if (step == Step::Prepare || step == Step::Rows) EXPECT_EQ(outcome.broken, fault != Fault::Err);
            // Timeouts come when due; everything else at once. The margin is
            // for a loaded machine, not for the client.
            auto bound = want == kConnectTimedOut ? kConnectTimeout : kReadTimeout;
            if (want == kConnectTimedOut || want == kReadTimedOut)
                EXPECT_GE(outcome.elapsed, std::chrono::duration_cast<std::chrono::milliseconds>(bound));
            EXPECT_LT(outcome.elapsed,
                      std::chrono::duration_cast<std::chrono::milliseconds>(bound) + std::chrono::seconds(3));
            // Endless parts stop being read at the limit: what the server got
            // out is the limit, one part and what the kernel buffers hold.
            if (fault == Fault::PartsForever)
                EXPECT_LT(endless_bytes.load(), (step == Step::Rows ? kMaxPacket : std::size_t{16} << 20) +
                                                    kPart + (std::size_t{16} << 20));
        }
    }
}

// The two waits the matrix does not reach: the TLS handshake (under the
// connect timeout) and a server that stops reading (the write timeout).
TEST_P(Timeouts, StalledTlsHandshakeAndAServerThatStopsReading) {
    {
        ScriptedServer server([](Peer& peer) {
            peer.send(0, test::greeting(test::caps::MYSQL8 | test::caps::SSL, "mysql_native_password",
                                        test::kNonce));
            peer.recv();  // the TLS request; the handshake never starts
            until_hung_up(peer);
        });
        auto options = MySqlConnectOptions()
                           .host("127.0.0.1")
                           .port(server.port())
                           .ssl_mode(MySqlSslMode::Required)
                           .connect_timeout(kConnectTimeout);
        auto out = test::run(connect(options), std::chrono::seconds(10), GetParam());
        ASSERT_TRUE(out);
        ASSERT_FALSE(out->has_value());
        EXPECT_EQ(out->error().display(), kConnectTimedOut);
    }
    std::atomic<bool> done{false};
    ScriptedServer server([&](Peer& peer) {
        peer.send(0, answer(Step::Greeting)[0].payload);
        if (!peer.recv() || !peer.send(2, test::ok_packet())) return;
        if (!peer.recv() || !peer.send(1, test::ok_packet())) return;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    auto options = MySqlConnectOptions()
                       .host("127.0.0.1")
                       .port(server.port())
                       .username("alice")
                       .password("secret")
                       .ssl_mode(MySqlSslMode::Disabled)
                       .write_timeout(Seconds(0.3));
    auto out = test::run(
        [](MySqlConnectOptions options) -> asio::awaitable<Result<void, core::Error>> {
            VORN_CO_TRY(auto connection, co_await connect(options));
            // Far more than the kernel buffers while nobody reads.
            std::string sql = "SELECT '" + std::string(std::size_t{64} << 20, 'x') + "'";
            auto described = co_await connection.describe(sql);
            EXPECT_TRUE(connection.is_broken());
            VORN_CO_CHECK(std::move(described));
            co_return Result<void, core::Error>{};
        }(options),
        std::chrono::seconds(10), GetParam());
    done = true;
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->has_value());
    EXPECT_EQ(
        out->error().display(),
        "error communicating with database: writing to the server timed out after 0.3 s (write-timeout)");
}

// What the server gets at the end of each statement and of the session: a
// described statement's close goes out with the next command, and a
// connection dropped without close() still sends COM_QUIT (once).
class SessionEnd : public testing::TestWithParam<test::Drive> {};
INSTANTIATE_TEST_SUITE_P(, SessionEnd, test::both_drives(), test::drive_name);

TEST_P(SessionEnd, StatementClosesAndTheQuitReachTheServer) {
    for (bool close_first : {false, true}) {
        SCOPED_TRACE(close_first ? "closed" : "dropped");
        std::vector<std::uint8_t> commands;
        ScriptedServer server([&](Peer& peer) {
            peer.send(0, answer(Step::Greeting)[0].payload);
            if (!peer.recv() || !peer.send(2, test::ok_packet())) return;
            while (auto packet = peer.recv()) {
                std::uint8_t command = packet->payload.empty() ? 0 : packet->payload[0];
                commands.push_back(command);
                if (command == 0x03) peer.send(1, test::ok_packet());
                if (command == 0x16)
                    for (const auto& [seq, payload] : answer(Step::Prepare)) peer.send(seq, payload);
            }
        });
        auto options = MySqlConnectOptions()
                           .host("127.0.0.1")
                           .port(server.port())
                           .ssl_mode(MySqlSslMode::Disabled)
                           .read_timeout(kReadTimeout);
        auto out = test::run(
            [](MySqlConnectOptions options, bool close_first) -> asio::awaitable<Result<void, core::Error>> {
                VORN_CO_TRY(auto connection, co_await connect(options));
                VORN_CO_CHECK(co_await connection.describe("SELECT a, b FROM t WHERE c = ?"));
                VORN_CO_CHECK(co_await connection.describe("SELECT a, b FROM t WHERE c = ?"));
                if (close_first) VORN_CO_CHECK(co_await connection.close());
                co_return Result<void, core::Error>{};
            }(options, close_first),
            std::chrono::seconds(10), GetParam());
        server.join();
        ASSERT_TRUE(out);
        ASSERT_TRUE(out->has_value()) << out->error().display();
        EXPECT_EQ(commands, (std::vector<std::uint8_t>{0x03, 0x16, 0x19, 0x16, 0x19, 0x01}));
    }
}

}  // namespace
}  // namespace vorn::mysql
