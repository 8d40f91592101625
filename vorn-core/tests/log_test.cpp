/*
 * Checks logging from the parsing of a filter up to the text that reaches standard error. The
 * first tests are tables over pure functions: filter, record, duration and summary. The statement
 * logger is then run against a sink that keeps its records in memory; filter and sink are
 * process-wide, so the fixture sets them before each test and resets them afterwards. The last
 * tests start this binary again as a child with chosen environment variables and examine what it
 * writes.
 */
#include "vorn-core/src/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "vorn-core/src/logger.hpp"

namespace vorn::core {
namespace {

using namespace std::chrono_literals;

// A filter is a comma-separated list in which a bare level is the default, "target=level" sets one
// target, and a bare target turns on everything for it. The longest matching target wins wherever
// it stands in the list, so "trace,vorn::query=off" silences vorn::query even though trace comes
// first.
TEST(LogFilter, MostSpecificTargetDecides) {
    struct Case {
        std::string_view config;
        std::string_view target;
        Level level;
        bool enabled;
    };
    // Targets match by whole path segments: vorn::query covers vorn::query::inner but not
    // vorn::queryx, nor its parent vorn. Spaces around the parts are dropped and levels may be in
    // either case. An unknown level drops only its own directive, so "vorn::query=loud,info"
    // leaves info as the default.
    const Case cases[] = {
        {"", "vorn::query", Level::Error, false},
        {"info", "anything", Level::Info, true},
        {"info", "anything", Level::Debug, false},
        {"vorn::query=debug", "vorn::query", Level::Debug, true},
        {"vorn::query=debug", "vorn::query::inner", Level::Debug, true},
        {"vorn::query=debug", "vorn::queryx", Level::Error, false},
        {"vorn::query=debug", "vorn", Level::Error, false},
        {"vorn::query=debug,warn", "vorn::net", Level::Warn, true},
        {"vorn::query=debug,warn", "vorn::net", Level::Info, false},
        {"warn,vorn::query=debug", "vorn::query", Level::Debug, true},
        {"trace,vorn::query=off", "vorn::query", Level::Error, false},
        {"vorn=error,vorn::query=trace", "vorn::query", Level::Trace, true},
        {"vorn=error,vorn::query=trace", "vorn::net", Level::Warn, false},
        {"vorn::query", "vorn::query", Level::Trace, true},
        {" VORN::QUERY = DEBUG ", "VORN::QUERY", Level::Debug, true},
        {"vorn::query=WARN", "vorn::query", Level::Warn, true},
        {"vorn::query=loud,info", "vorn::query", Level::Info, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        EXPECT_EQ(LogFilter::parse(c.config).enabled(c.target, c.level), c.enabled) << c.target;
    }
}

// One directive has an unknown level and the other an empty target. Both are reported in the order
// they were written, and the remaining "debug" still takes effect and alone determines the maximum
// level.
TEST(LogFilter, InvalidDirectivesAreReportedAndSkipped) {
    std::vector<std::string> warnings;
    LogFilter filter = LogFilter::parse("vorn::query=loud,=info,debug", &warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{"ignoring invalid directive \"vorn::query=loud\"",
                                                  "ignoring invalid directive \"=info\""}));
    EXPECT_TRUE(filter.enabled("vorn::query", Level::Debug));
    EXPECT_EQ(filter.max_level(), LevelFilter::Debug);
}

TEST(LogRecord, FormatsLevelTargetMessageAndFields) {
    // The field called "message" is printed without its name, directly after the target; the
    // others follow as name=value in their given order, with no quotes around strings.
    std::vector<LogField> fields = {{"message", std::string("hello")},
                                    {"summary", std::string("SELECT 1")},
                                    {"rows", std::uint64_t{3}},
                                    {"secs", 0.5}};
    EXPECT_EQ(format_log_record({Level::Warn, "vorn::query", fields}),
              "WARN vorn::query: hello summary=SELECT 1 rows=3 secs=0.5");
}

TEST(Duration, FormatsLikeRustDurationDebug) {
    // The largest unit that fits is chosen, up to seconds, so an hour stays 3600s. The remainder
    // becomes a fraction without trailing zeros: 12'000'345ns is 12 ms and 345 ns, which gives
    // 12.000345ms.
    const std::pair<std::chrono::nanoseconds, std::string_view> cases[] = {
        {0ns, "0ns"},
        {999ns, "999ns"},
        {1us, "1\u00b5s"},
        {1500ns, "1.5\u00b5s"},
        {12ms, "12ms"},
        {12'000'345ns, "12.000345ms"},
        {1s, "1s"},
        {1500ms, "1.5s"},
        {1'000'000'001ns, "1.000000001s"},
        {3600s, "3600s"},
    };
    for (auto [duration, text] : cases) EXPECT_EQ(format_duration(duration), text);
}

// Each run of spaces, tabs and newlines becomes a single space, and leading or trailing ones
// vanish. Words from the fifth on are dropped without a mark; the logger is what adds one.
TEST(QuerySummary, KeepsTheFirstFourWordsOnOneLine) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"SELECT 1", "SELECT 1"},
        {"SELECT *\nFROM users\nWHERE id = ?", "SELECT * FROM users"},
        {"  SELECT\t*  FROM   t  ", "SELECT * FROM t"},
        {"a b c d e", "a b c d"},
        {"", ""},
        {" \n\t", ""},
    };
    for (auto [sql, summary] : cases) EXPECT_EQ(parse_query_summary(sql), summary) << sql;
}

// Captures what the statement logger writes.
class QueryLoggerTest : public ::testing::Test {
protected:
    // Holds its own copies of the target and fields, so tests can read them after the sink call
    // has returned.
    struct Captured {
        Level level;
        std::string target;
        std::vector<LogField> fields;

        // Returns the first field of that name, or null if there is none. The pointer refers into
        // this record, so it must not be used after records is cleared or grows.
        const LogValue* field(std::string_view name) const {
            for (const auto& f : fields) {
                if (f.name == name) return &f.value;
            }
            return nullptr;
        }
        std::vector<std::string> names() const {
            std::vector<std::string> out;
            for (const auto& f : fields) out.push_back(f.name);
            return out;
        }
    };

    // The filter lets every level through for the logger's target, so whatever is missing from
    // records was held back by the settings under test.
    void SetUp() override {
        set_log_filter(LogFilter::parse("vorn::query=trace"));
        set_log_sink([this](const LogRecord& record) {
            records.push_back(
                {record.level, std::string(record.target), {record.fields.begin(), record.fields.end()}});
        });
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture and has to go before the fixture is destroyed.
        set_log_sink(nullptr);
        set_log_filter(LogFilter());
    }

    // Runs one statement that takes `elapsed`.
    void run(std::string_view sql, LogSettings settings, std::chrono::nanoseconds elapsed) {
        // The end time is computed rather than waited for, so a two-second statement costs no time
        // and the logged duration is exact. The logger is destroyed right after finish(), and the
        // tests that expect one record also show that this adds no second one.
        auto start = QueryLogger::Clock::now();
        QueryLogger logger(sql, settings, start);
        logger.finish(start + elapsed);
    }

    std::vector<Captured> records;
};

// With default settings 10ms is below the slow threshold. The statement field is present but
// empty, because the summary already holds the whole text.
TEST_F(QueryLoggerTest, FastStatementIsLoggedAtTheStatementLevelWithoutMessage) {
    run("SELECT 1", LogSettings{}, 10ms);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Debug);
    EXPECT_EQ(records[0].target, "vorn::query");
    EXPECT_EQ(records[0].names(), (std::vector<std::string>{"summary", "db.statement", "rows_affected",
                                                            "rows_returned", "elapsed", "elapsed_secs"}));
    EXPECT_EQ(*records[0].field("summary"), LogValue(std::string("SELECT 1")));
    EXPECT_EQ(*records[0].field("db.statement"), LogValue(std::string()));
    EXPECT_EQ(*records[0].field("elapsed"), LogValue(std::string("10ms")));
    EXPECT_EQ(*records[0].field("elapsed_secs"), LogValue(0.01));
}

// The default threshold is one second and counts as slow itself. A slow record has the same fields
// in the same order, with a message put in front and the threshold at the end.
TEST_F(QueryLoggerTest, StatementAtTheThresholdIsSlow) {
    run("SELECT 1", LogSettings{}, 1s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_EQ(records[0].names(),
              (std::vector<std::string>{"message", "summary", "db.statement", "rows_affected",
                                        "rows_returned", "elapsed", "elapsed_secs", "slow_threshold"}));
    EXPECT_EQ(*records[0].field("message"),
              LogValue(std::string("slow statement: execution time exceeded alert threshold")));
    EXPECT_EQ(*records[0].field("slow_threshold"), LogValue(std::string("1s")));
}

TEST_F(QueryLoggerTest, ShortenedSummaryCarriesTheWholeStatement) {
    // The ellipsis appears whenever the summary differs from the statement, not only when words
    // were cut. "SELECT  1" keeps both words, but losing one of its two spaces is enough. The full
    // text then follows, with two newlines before it and one after.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"SELECT a FROM t WHERE x", "SELECT a FROM t \u2026"},
        {"SELECT *\nFROM t", "SELECT * FROM t \u2026"},
        {"SELECT  1", "SELECT 1 \u2026"},
    };
    for (auto [sql, summary] : cases) {
        // All cases share one fixture, so the previous record has to go before the count is
        // checked.
        records.clear();
        run(sql, LogSettings{}, 1ms);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(*records[0].field("summary"), LogValue(std::string(summary)));
        EXPECT_EQ(*records[0].field("db.statement"), LogValue("\n\n" + std::string(sql) + "\n"));
    }
}

TEST_F(QueryLoggerTest, OffLevelsSilenceOnlyTheirKind) {
    // Ordinary and slow statements have separate levels. With the first one off, a statement of
    // 1ms is silent while one of 2s still warns.
    auto quiet = LogSettings{}.log_statements(LevelFilter::Off);
    run("SELECT 1", quiet, 1ms);
    EXPECT_TRUE(records.empty());
    run("SELECT 1", quiet, 2s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Warn);

    records.clear();
    // A slow statement whose level is off is dropped; it does not fall back to the ordinary debug
    // record.
    run("SELECT 1", LogSettings{}.log_slow_statements(LevelFilter::Off, 1s), 2s);
    EXPECT_TRUE(records.empty());
}

TEST_F(QueryLoggerTest, DisabledTargetWritesNothing) {
    // The debug record of a fast statement is below info and is held back, while the warning for a
    // slow one passes.
    set_log_filter(LogFilter::parse("vorn::query=info"));
    run("SELECT 1", LogSettings{}, 1ms);
    EXPECT_TRUE(records.empty());
    run("SELECT 1", LogSettings{}, 1s);
    EXPECT_EQ(records.size(), 1u);
}

// Without a call to finish() the destructor writes the record. Moving hands over the counts
// together with the duty to log, so two objects end here but only one record appears, with 5 + 2 =
// 7 rows affected.
TEST_F(QueryLoggerTest, LogsOnceOnReleaseWithTheCounts) {
    {
        QueryLogger logger("SELECT * FROM t", LogSettings{});
        logger.increment_rows_returned();
        logger.increase_rows_affected(5);
        logger.increase_rows_affected(2);
        QueryLogger moved(std::move(logger));
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(*records[0].field("rows_returned"), LogValue(std::uint64_t{1}));
    EXPECT_EQ(*records[0].field("rows_affected"), LogValue(std::uint64_t{7}));
    {
        QueryLogger logger("SELECT 1", LogSettings{});
        logger.finish();
        logger.finish();
    }
    // One record comes from each block: neither the second finish() nor the destructor after it
    // adds another.
    EXPECT_EQ(records.size(), 2u);
}

}  // namespace
}  // namespace vorn::core

namespace vorn::core {
namespace {

// Runs this test binary again, only this test, with the given environment
// prefix, and returns what it wrote to standard error.
std::string run_child(const std::string& environment) {
    // The path names this process by number because /proc/self would mean the shell once the shell
    // runs the command. The order of the redirections matters: standard error goes to the pipe
    // first, and only then is standard output discarded. The variable tells the child that it is
    // the child, which keeps it from starting children of its own.
    std::string command = environment + " VORN_LOG_TEST_CHILD=1 /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=LogEnvironment.* 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    std::string output;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // This waits for the child to end, and it comes after the loop has read the pipe to its end.
    pclose(pipe);
    return output;
}

TEST(LogEnvironment, VornLogTurnsTargetsOnAndIsOffOtherwise) {
    // The child asserts nothing itself; the parent judges it by its standard error.
    if (std::getenv("VORN_LOG_TEST_CHILD") != nullptr) {
        // The child: write one record per level, for two targets.
        for (auto level : {Level::Error, Level::Info, Level::Debug, Level::Trace}) {
            for (std::string_view target : {"vorn::query", "other"}) {
                log_message(level, target, "hello");
            }
        }
        return;
    }
    // The expected result is error, info and debug for vorn::query and only error for everything
    // else. The invalid third directive is reported on standard error and does not disturb the
    // other two.
    std::string configured = run_child("VORN_LOG='vorn::query=debug,error,bad=loud'");
    EXPECT_NE(configured.find("ERROR vorn::query: hello\n"), std::string::npos) << configured;
    EXPECT_NE(configured.find("INFO vorn::query: hello\n"), std::string::npos) << configured;
    EXPECT_NE(configured.find("DEBUG vorn::query: hello\n"), std::string::npos) << configured;
    EXPECT_EQ(configured.find("TRACE vorn::query"), std::string::npos) << configured;
    EXPECT_NE(configured.find("ERROR other: hello\n"), std::string::npos) << configured;
    EXPECT_EQ(configured.find("INFO other"), std::string::npos) << configured;
    EXPECT_NE(configured.find("vorn: VORN_LOG: ignoring invalid directive \"bad=loud\""), std::string::npos)
        << configured;

    // The variable is removed explicitly, since the child would otherwise inherit one set for the
    // test run. Without it not even errors are written.
    std::string unset = run_child("env -u VORN_LOG");
    EXPECT_EQ(unset.find("hello"), std::string::npos) << unset;
}

TEST(LogEnvironment, TheStampIsUtcInAnyTimeZone) {
    // In the child the test above writes the records.
    if (std::getenv("VORN_LOG_TEST_CHILD") != nullptr) return;
    // Fourteen hours east of UTC (a POSIX zone, no time-zone data needed):
    // a stamp in local time would be a day's part off.
    std::time_t before = std::time(nullptr);
    std::string output = run_child("TZ=XYZ-14 VORN_LOG=error");
    std::time_t after = std::time(nullptr);
    std::tm stamp{};
    // Parsing covers only the beginning of the output, so the stamp has to come first; the level
    // and text after it are left unread.
    ASSERT_NE(strptime(output.c_str(), "%Y-%m-%dT%H:%M:%SZ ", &stamp), nullptr) << output;
    // timegm reads the fields as UTC, whereas mktime would apply the parent's local zone. The
    // result must lie between the times taken around the child, with a second to spare on either
    // side.
    std::time_t logged = timegm(&stamp);
    EXPECT_GE(logged, before - 1) << output;
    EXPECT_LE(logged, after + 1) << output;
}

}  // namespace
}  // namespace vorn::core
