#pragma once
// Statement logging: every statement run is logged once, when its result
// stream is released, under the target "vorn::query"; slow statements are
// logged at their own level with an alert message.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "vorn-core/src/log.hpp"

namespace vorn::core {

// Copied into each connection from its options.
struct LogSettings {
    LevelFilter statements_level = LevelFilter::Debug;
    LevelFilter slow_statements_level = LevelFilter::Warn;
    // A statement whose elapsed time is at least this is slow.
    std::chrono::nanoseconds slow_statements_duration = std::chrono::seconds(1);

    LogSettings log_statements(LevelFilter level) && {
        statements_level = level;
        return std::move(*this);
    }
    LogSettings log_slow_statements(LevelFilter level, std::chrono::nanoseconds duration) && {
        slow_statements_level = level;
        slow_statements_duration = duration;
        return std::move(*this);
    }
};

// One per running statement. Writes its record when it is released (or at the
// first finish()), so each statement is logged exactly once.
class QueryLogger {
public:
    using Clock = std::chrono::steady_clock;

    // `sql` must outlive the logger.
    QueryLogger(std::string_view sql, LogSettings settings, Clock::time_point start = Clock::now())
        : sql_(sql), settings_(settings), start_(start) {}
    QueryLogger(const QueryLogger&) = delete;
    QueryLogger& operator=(const QueryLogger&) = delete;
    QueryLogger(QueryLogger&& other) noexcept;
    QueryLogger& operator=(QueryLogger&&) = delete;
    ~QueryLogger() { finish(); }

    void increment_rows_returned() { ++rows_returned_; }
    void increase_rows_affected(std::uint64_t n) { rows_affected_ += n; }
    std::uint64_t rows_returned() const { return rows_returned_; }
    std::uint64_t rows_affected() const { return rows_affected_; }

    // Writes the record with the elapsed time up to now (or `now`); later calls
    // do nothing.
    void finish() { finish(Clock::now()); }
    void finish(Clock::time_point now);

private:
    std::string_view sql_;
    LogSettings settings_;
    Clock::time_point start_;
    std::uint64_t rows_returned_ = 0;
    std::uint64_t rows_affected_ = 0;
    bool finished_ = false;
};

// The first four whitespace-separated words of the SQL, joined by single blanks.
std::string parse_query_summary(std::string_view sql);

// A duration as Rust's `Duration` debug form writes it: "1s", "1.5s",
// "12.000345ms", "250µs", "0ns".
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace vorn::core
