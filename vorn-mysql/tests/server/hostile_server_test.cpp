// A server that hangs up or sends damaged bytes at every point of a login and
// a describe: each case must end in an error (or, for harmless damage, a
// result), never a crash, a hang or a read out of bounds. The sanitizer run of
// scripts/test.sh runs these under AddressSanitizer.

#include <gtest/gtest.h>

#include "vorn-mysql/src/connection/establish.hpp"
#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/tests/net/support.hpp"
#include "vorn-mysql/tests/server/scripted_server.hpp"

namespace vorn::mysql::connection {
namespace {

using test::Bytes;
using test::Peer;
using test::ScriptedServer;

using test::column_definition;
using test::framed;

// What the server sends, stage by stage: stage 0 at once, each later stage
// after one packet from the client. Login, then the answer to a prepare.
std::vector<Bytes> transcript() {
    Bytes prepare_ok{0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    Bytes prepared = framed(1, prepare_ok);
    for (auto part :
         {framed(2, column_definition("?", 253, 0x80)), framed(3, column_definition("a", 3, 0x1003)),
          framed(4, column_definition("b", 253, 0))})
        prepared.insert(prepared.end(), part.begin(), part.end());
    return {framed(0, test::greeting(test::caps::MYSQL8, "mysql_native_password", test::kNonce)),
            framed(2, test::ok_packet()), prepared};
}

// The same login, then the answer to a text query: one column, one row, the
// end-of-rows marker (an OK packet with 0xFE header, DEPRECATE_EOF).
std::vector<Bytes> query_transcript() {
    auto stages = transcript();
    Bytes answer = framed(1, {0x01});
    for (auto part : {framed(2, column_definition("a", 3, 0x1003)), framed(3, {0x02, '4', '2'}),
                      framed(4, {0xFE, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00})})
        answer.insert(answer.end(), part.begin(), part.end());
    stages.back() = answer;
    return stages;
}

enum class Then { Describe, Query };

// The outcome of a login and a describe (or a query) against a server that
// sends `stages` and closes the connection after the last of them.
std::string login_and(Then then, const std::vector<Bytes>& stages) {
    ScriptedServer server(
        [&](Peer& peer) {
            for (std::size_t i = 0; i < stages.size(); ++i) {
                if (i > 0 && !peer.recv()) return;
                if (!peer.send_raw(stages[i])) return;
            }
        },
        std::chrono::milliseconds(200));
    LoginOptions options;
    options.host = "127.0.0.1";
    options.port = server.port();
    options.username = "alice";
    options.password = "secret";
    options.ssl_mode = MySqlSslMode::Disabled;
    auto out = test::run(
        [](LoginOptions options, Then then) -> asio::awaitable<Result<std::string, core::Error>> {
            VORN_CO_TRY(auto stream, co_await establish(options));
            MySqlConnection connection(std::move(stream), 100, core::LogSettings{});
            if (then == Then::Describe) {
                VORN_CO_TRY(auto described, co_await connection.describe("SELECT a, b FROM t WHERE c = ?"));
                co_return "described " + std::to_string(described.columns().size()) + " columns";
            }
            VORN_CO_TRY(auto results, co_await connection.fetch_many("SELECT a FROM t"));
            std::string items;
            for (;;) {
                VORN_CO_TRY(auto item, co_await results.next());
                if (!item) break;
                const auto* row = std::get_if<MySqlRow>(&*item);
                items += row ? std::string(row->text(0).value_or("NULL")) + ";" : std::string("done;");
            }
            co_return items;
        }(options, then),
        std::chrono::seconds(10));
    if (!out) return "timeout";
    if (!out->has_value()) return out->error().display();
    return out->value();
}

std::string login_and_describe(const std::vector<Bytes>& stages) {
    return login_and(Then::Describe, stages);
}

TEST(HostileServer, FullTranscriptsDescribeAndQuery) {
    EXPECT_EQ(login_and(Then::Describe, transcript()), "described 2 columns");
    EXPECT_EQ(login_and(Then::Query, query_transcript()), "42;done;");
}

class HostileTranscript : public testing::TestWithParam<Then> {
protected:
    std::vector<Bytes> full() const {
        return GetParam() == Then::Describe ? transcript() : query_transcript();
    }
};

TEST_P(HostileTranscript, HangingUpAtEveryByteEndsInAnError) {
    const auto full = this->full();
    std::size_t total = 0;
    for (const auto& stage : full) total += stage.size();
    for (std::size_t cut = 0; cut < total; ++cut) {
        SCOPED_TRACE(cut);
        std::vector<Bytes> stages;
        std::size_t left = cut;
        for (const auto& stage : full) {
            std::size_t take = std::min(left, stage.size());
            stages.emplace_back(stage.begin(), stage.begin() + static_cast<long>(take));
            left -= take;
            if (take < stage.size()) break;
        }
        std::string outcome = login_and(GetParam(), stages);
        bool io = outcome.rfind("error communicating with database: ", 0) == 0;
        bool protocol = outcome.rfind("encountered unexpected or invalid data: ", 0) == 0;
        EXPECT_TRUE(io || protocol) << outcome;
    }
}

TEST_P(HostileTranscript, DamagedBytesNeverCrashOrHang) {
    const auto full = this->full();
    for (std::size_t stage = 0; stage < full.size(); ++stage) {
        for (std::size_t at = 0; at < full[stage].size(); ++at) {
            for (std::uint8_t damage : {std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
                SCOPED_TRACE(testing::Message()
                             << "stage " << stage << " byte " << at << " xor " << int(damage));
                auto stages = full;
                stages[stage][at] ^= damage;
                std::string outcome = login_and(GetParam(), stages);
                EXPECT_NE(outcome, "timeout");
                EXPECT_FALSE(outcome.empty());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DescribeAndQuery, HostileTranscript, testing::Values(Then::Describe, Then::Query),
                         [](const auto& info) {
                             return info.param == Then::Describe ? "Describe" : "Query";
                         });

TEST(HostileServer, LongPacketStartingWithFeIsARowNotTheEnd) {
    auto stages = query_transcript();
    Bytes answer = framed(1, {0x01});
    Bytes long_row{0xFE, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    for (auto part : {framed(2, column_definition("a", 253, 0)), framed(3, long_row),
                      framed(4, {0xFE, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00})})
        answer.insert(answer.end(), part.begin(), part.end());
    stages.back() = answer;
    EXPECT_EQ(login_and(Then::Query, stages), "abc;done;");
}

TEST(HostileServer, GarbageGreetings) {
    const Bytes cases[] = {
        {},
        {0x0A},
        {0x0A, '8', '.', '0'},     // version without its terminating zero
        {0x0A, 0xFF, 0xFE, 0x00},  // version that is not UTF-8
        Bytes(64, 0xFF),
        Bytes(300, 0x00),
    };
    for (const auto& greeting : cases) {
        SCOPED_TRACE(greeting.size());
        std::string outcome = login_and_describe({framed(0, greeting)});
        EXPECT_TRUE(outcome.rfind("encountered unexpected or invalid data: ", 0) == 0 ||
                    outcome.rfind("error returned from database: ", 0) == 0 ||
                    outcome.rfind("error communicating with database: ", 0) == 0)
            << outcome;
    }
    EXPECT_EQ(
        login_and_describe({framed(0, {0x0A, '8', '.', '0'})}),
        "encountered unexpected or invalid data: expected NUL in byte sequence (vorn_core::io::buf:25)");
}

}  // namespace
}  // namespace vorn::mysql::connection
