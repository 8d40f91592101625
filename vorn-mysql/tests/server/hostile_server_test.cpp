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
    // Payload fields, little-endian: status 0x00, statement id 1 (4 bytes), 2 columns, 1
    // parameter, a filler byte and 0 warnings. The counts must match the definitions appended
    // below.
    Bytes prepare_ok{0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    Bytes prepared = framed(1, prepare_ok);
    // The parameter's definition comes before those of the columns, with sequence ids running on
    // from the header's 1. No EOF packet separates the groups, because the offered capabilities
    // include DEPRECATE_EOF.
    for (auto part :
         {framed(2, column_definition("?", 253, 0x80)), framed(3, column_definition("a", 3, 0x1003)),
          framed(4, column_definition("b", 253, 0))})
        prepared.insert(prepared.end(), part.begin(), part.end());
    // The client's login packet takes sequence id 1, so the OK answers with 2. A new command
    // restarts the count at 0, which is why the prepare's answer begins at 1.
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
    // Only the last stage is replaced, so the greeting and the OK stay identical to the describe
    // case.
    stages.back() = answer;
    return stages;
}

// A MariaDB server offering its cached result metadata; the same login, then
// the answer to a prepare (one parameter, one column), then the execution's
// result set without the column definitions (the prepare's hold), one row
// and the end-of-rows marker.
constexpr std::uint64_t kCachedMetadata = 0x1000000000;
// The high byte of the column count is fixed at zero, so `columns` must stay below 256. With 0 the
// answer holds just the parameter definition.
Bytes prepare_answer(std::uint16_t columns) {
    Bytes answer = framed(1, {0x00, 0x01, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(columns), 0x00, 0x01,
                              0x00, 0x00, 0x00, 0x00});
    std::uint8_t seq = 2;
    // Each call uses up one sequence id. For one column the packets are 1 (header), 2 (parameter)
    // and 3 (column).
    auto add = [&](const Bytes& payload) {
        auto part = framed(seq++, payload);
        answer.insert(answer.end(), part.begin(), part.end());
    };
    add(column_definition("?", 253, 0x80));
    for (std::uint16_t column = 0; column < columns; ++column) add(column_definition("a", 253, 0));
    return answer;
}
// `header` is the column count followed by a byte that is 0 when no definitions follow. The row is
// in binary format: a 0x00 marker, one byte of NULL bitmap, then the length 2 and "42".
// `prepared_columns` can differ from the header's count to provoke a mismatch.
std::vector<Bytes> execute_transcript(Bytes header = {0x01, 0x00}, std::uint16_t prepared_columns = 1) {
    Bytes answer = framed(1, header);
    for (auto part :
         {framed(2, {0x00, 0x00, 0x02, '4', '2'}), framed(3, {0xFE, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00})})
        answer.insert(answer.end(), part.begin(), part.end());
    // MariaDB identifies itself by leaving the MYSQL bit clear, and its extended capabilities sit
    // above bit 31. `greeting` therefore writes kCachedMetadata as 0x10 in the first of its four
    // upper bytes.
    return {framed(0, test::greeting((test::caps::MYSQL8 & ~test::caps::MYSQL) | kCachedMetadata,
                                     "mysql_native_password", test::kNonce)),
            framed(2, test::ok_packet()), prepare_answer(prepared_columns), answer};
}

enum class Then { Describe, Query, Execute };

// The outcome of a login and a describe (or a query) against a server that
// sends `stages` and closes the connection after the last of them.
std::string login_and(Then then, const std::vector<Bytes>& stages) {
    // The short receive timeout is what ends a case where damage leaves both sides waiting: after
    // 200 ms `recv` gives up, the script returns and the closing socket wakes the client. That
    // must stay well below the 10 seconds allowed to the client. `stages` can be captured by
    // reference because the server's destructor joins the thread before this function returns.
    ScriptedServer server(
        [&](Peer& peer) {
            for (std::size_t i = 0; i < stages.size(); ++i) {
                // The client's packet is read whole but not inspected; it only marks that the
                // client is ready for the next stage.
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
            // Both branches below start a stream of the same type, and it has to outlive the
            // branch that made it.
            std::optional<ResultStream> started;
            if (then == Then::Execute) {
                // One BIGINT argument, 7.
                PreparedArguments arguments{{0x00, 0x01, 0x08, 0x00, 7, 0, 0, 0, 0, 0, 0, 0}, 1};
                VORN_CO_TRY(auto results, co_await connection.fetch_prepared("SELECT a FROM t WHERE c = ?",
                                                                             std::move(arguments)));
                started.emplace(std::move(results));
            } else {
                VORN_CO_TRY(auto results, co_await connection.fetch_many("SELECT a FROM t"));
                started.emplace(std::move(results));
            }
            ResultStream& results = *started;
            std::string items;
            for (;;) {
                auto next = co_await results.next();
                // For Execute the error text also records whether the connection was given up,
                // which the column definition cases check. The other modes leave through the plain
                // error path below.
                if (!next && then == Then::Execute)
                    co_return next.error().display() +
                        (connection.is_broken() ? " (connection dropped)" : "");
                VORN_CO_TRY(auto item, std::move(next));
                // A successful but empty item is the end of the stream. Until then a row adds its
                // first column and a non-row item adds "done;", so one row of 42 gives "42;done;".
                if (!item) break;
                const auto* row = std::get_if<MySqlRow>(&*item);
                items += row ? std::string(row->text(0).value_or("NULL")) + ";" : std::string("done;");
            }
            co_return items;
        }(options, then),
        std::chrono::seconds(10));
    // The outer value is missing when the time limit ran out, while the inner result carries the
    // client's own error. Keeping them apart lets the tests tell a hang from a reported failure.
    if (!out) return "timeout";
    if (!out->has_value()) return out->error().display();
    return out->value();
}

std::string login_and_describe(const std::vector<Bytes>& stages) {
    return login_and(Then::Describe, stages);
}

// This is the baseline for the damage tests: if an intact transcript already failed, cutting it
// short would produce an error for the wrong reason.
TEST(HostileServer, FullTranscriptsDescribeAndQuery) {
    EXPECT_EQ(login_and(Then::Describe, transcript()), "described 2 columns");
    EXPECT_EQ(login_and(Then::Query, query_transcript()), "42;done;");
    EXPECT_EQ(login_and(Then::Execute, execute_transcript()), "42;done;");
}

// The header's count has to equal the count kept from the prepare. A header of 2 after a prepare
// of 1 is refused, and each refusal must also drop the connection.
TEST(HostileServer, ResultsWithoutColumnDefinitionsNeedTheStatementsLastOnes) {
    const std::string invalid = "encountered unexpected or invalid data: ";
    struct Case {
        const char* name;
        Bytes header;
        std::uint16_t prepared_columns;
        std::string outcome;  // its start
        bool dropped;
    } cases[] = {
        {"the prepare's columns", {0x01, 0x00}, 1, "42;done;", false},
        {"none received for the statement",
         {0x01, 0x00},
         0,
         invalid +
             "result set of 1 columns without its column definitions, which this statement has not received",
         true},
        {"another count",
         {0x02, 0x00},
         1,
         invalid +
             "result set of 2 columns without its column definitions, but the statement's last ones are 1 "
             "columns",
         true},
        {"neither 0 nor 1",
         {0x01, 0x02},
         1,
         invalid + "result set header says 0x02 for whether column definitions follow",
         true},
        {"the byte missing", {0x01}, 1, invalid + "expected 1 bytes but only 0 remain", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome = login_and(Then::Execute, execute_transcript(c.header, c.prepared_columns));
        // `rfind` from position 0 is a prefix test, which leaves room for the suffix that the next
        // check looks at.
        EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
        EXPECT_EQ(outcome.ends_with(" (connection dropped)"), c.dropped) << outcome;
    }
    // A text query has no statement whose columns the server could mean.
    auto query = execute_transcript();
    // Index 2 is the prepare's answer. A text query sends a single command after the login, so the
    // result set must be the very next stage.
    query.erase(query.begin() + 2);
    EXPECT_EQ(login_and(Then::Query, query)
                  .rfind(invalid + "result set of 1 columns without its column definitions", 0),
              0u);
}

class HostileTranscript : public testing::TestWithParam<Then> {
protected:
    // Execute leaves the switch and is served by the final return, so every path yields a
    // transcript.
    std::vector<Bytes> full() const {
        switch (GetParam()) {
            case Then::Describe:
                return transcript();
            case Then::Query:
                return query_transcript();
            case Then::Execute:
                break;
        }
        return execute_transcript();
    }
};

TEST_P(HostileTranscript, HangingUpAtEveryByteEndsInAnError) {
    const auto full = this->full();
    std::size_t total = 0;
    for (const auto& stage : full) total += stage.size();
    // `cut` is the number of bytes sent over all stages together. It stops short of `total`, since
    // the full transcript would succeed.
    for (std::size_t cut = 0; cut < total; ++cut) {
        SCOPED_TRACE(cut);
        std::vector<Bytes> stages;
        std::size_t left = cut;
        // With stages of 10 and 7 bytes, a cut of 12 sends 10 and then 2. A cut of 10 sends the
        // first whole and keeps an empty second stage, so the server still waits for the client's
        // packet before hanging up.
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
            // XOR with a nonzero value always changes the byte: 0x01 becomes 0xFE with all bits
            // flipped, or 0x81 with just the top bit.
            for (std::uint8_t damage : {std::uint8_t{0xFF}, std::uint8_t{0x80}}) {
                SCOPED_TRACE(testing::Message()
                             << "stage " << stage << " byte " << at << " xor " << int(damage));
                // A fresh copy for each run keeps exactly one byte damaged at a time.
                auto stages = full;
                stages[stage][at] ^= damage;
                std::string outcome = login_and(GetParam(), stages);
                // The text itself is not fixed, because damage to a column name, for example, may
                // still give a result. An empty outcome would mean a result stream that ended
                // without a single item.
                EXPECT_NE(outcome, "timeout");
                EXPECT_FALSE(outcome.empty());
            }
        }
    }
}

// GoogleTest appends this to the test name, so the names must be unique and free of spaces and
// punctuation.
std::string then_name(const testing::TestParamInfo<Then>& info) {
    switch (info.param) {
        case Then::Describe:
            return "Describe";
        case Then::Query:
            return "Query";
        case Then::Execute:
            break;
    }
    return "Execute";
}

INSTANTIATE_TEST_SUITE_P(DescribeAndQuery, HostileTranscript,
                         testing::Values(Then::Describe, Then::Query, Then::Execute), then_name);

TEST(HostileServer, LongPacketStartingWithFeIsARowNotTheEnd) {
    auto stages = query_transcript();
    Bytes answer = framed(1, {0x01});
    // 0xFE here introduces an 8-byte length, 3, followed by "abc". The payload is 12 bytes against
    // 7 for the end marker, so the first byte alone cannot tell them apart.
    Bytes long_row{0xFE, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    for (auto part : {framed(2, column_definition("a", 253, 0)), framed(3, long_row),
                      framed(4, {0xFE, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00})})
        answer.insert(answer.end(), part.begin(), part.end());
    stages.back() = answer;
    EXPECT_EQ(login_and(Then::Query, stages), "abc;done;");
}

TEST(HostileServer, GarbageGreetings) {
    // `framed` gives each a correct packet header, so it is the greeting's content that is at
    // fault. A payload starting with 0xFF is an error packet in this protocol, hence the database
    // error among the accepted prefixes.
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
    // This pins the whole message, including the source position at its end, so a change to either
    // must be matched here.
    EXPECT_EQ(
        login_and_describe({framed(0, {0x0A, '8', '.', '0'})}),
        "encountered unexpected or invalid data: expected NUL in byte sequence (vorn_core::io::buf:25)");
}

}  // namespace
}  // namespace vorn::mysql::connection
