/*
 * Times one SQL statement, counts its rows and turns the result into a single log record. finish()
 * picks the level by comparing the elapsed time with the slow threshold, then builds the fields
 * with parse_query_summary and format_duration and passes them to log_event. The finished_ flag,
 * shared by finish(), the destructor and the move constructor, keeps it to one record.
 */
#include "vorn-core/src/logger.hpp"

#include <fmt/format.h>

#include <vector>

namespace vorn::core {
namespace {

constexpr std::string_view kTarget = "vorn::query";

// A fixed ASCII set, so the split into words does not depend on the locale.
bool is_sql_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "<whole>.<fraction without trailing zeros><unit>".
std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, int digits, std::string_view unit) {
    if (fraction == 0) return fmt::format("{}{}", whole, unit);
    // Pads to the unit's full width before trimming: 345 with 6 digits becomes "000345", so 12 ms
    // and 345 ns print as "12.000345ms". The loop ends because a nonzero fraction has a nonzero
    // digit.
    std::string decimals = fmt::format("{:0{}}", fraction, digits);
    while (decimals.back() == '0') decimals.pop_back();
    return fmt::format("{}.{}{}", whole, decimals, unit);
}

}  // namespace

QueryLogger::QueryLogger(QueryLogger&& other) noexcept
    : sql_(other.sql_),
      settings_(other.settings_),
      start_(other.start_),
      rows_returned_(other.rows_returned_),
      rows_affected_(other.rows_affected_),
      finished_(other.finished_) {
    // The moved-from logger's destructor still calls finish(), which would log the statement a
    // second time.
    other.finished_ = true;
}

void QueryLogger::finish(Clock::time_point now) {
    if (finished_) return;
    finished_ = true;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_);
    // A caller may pass a `now` earlier than the start; that counts as no time at all.
    if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
    bool slow = elapsed >= settings_.slow_statements_duration;
    auto level = to_level(slow ? settings_.slow_statements_level : settings_.statements_level);
    // Leaves before any text is built when the level is Off or filtered out.
    if (!level || !log_enabled(kTarget, *level)) return;

    std::string summary = parse_query_summary(sql_);
    std::string statement;
    // They differ when words were cut off or the spacing was changed; the full text is then logged
    // too. "SELECT 1" equals its summary, so its db.statement stays empty.
    if (summary != sql_) {
        summary += " \u2026";
        statement = fmt::format("\n\n{}\n", sql_);
    }
    std::vector<LogField> fields;
    fields.reserve(9);
    if (slow)
        fields.push_back({"message", std::string("slow statement: execution time exceeded alert threshold")});
    fields.push_back({"summary", std::move(summary)});
    fields.push_back({"db.statement", std::move(statement)});
    fields.push_back({"rows_affected", rows_affected_});
    fields.push_back({"rows_returned", rows_returned_});
    fields.push_back({"elapsed", format_duration(elapsed)});
    fields.push_back({"elapsed_secs", std::chrono::duration<double>(elapsed).count()});
    if (slow) fields.push_back({"slow_threshold", format_duration(settings_.slow_statements_duration)});
    log_event(*level, kTarget, fields);
}

std::string parse_query_summary(std::string_view sql) {
    std::string summary;
    int words = 0;
    std::size_t i = 0;
    while (i < sql.size() && words < 4) {
        while (i < sql.size() && is_sql_whitespace(sql[i])) ++i;
        std::size_t start = i;
        while (i < sql.size() && !is_sql_whitespace(sql[i])) ++i;
        // Only trailing whitespace was left, so no empty word or final blank is added.
        if (i == start) break;
        if (words > 0) summary += ' ';
        summary.append(sql.substr(start, i - start));
        ++words;
    }
    return summary;
}

std::string format_duration(std::chrono::nanoseconds duration) {
    // Negative durations print as "0ns".
    auto nanos = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
    if (nanos >= 1'000'000'000) return with_fraction(nanos / 1'000'000'000, nanos % 1'000'000'000, 9, "s");
    if (nanos >= 1'000'000) return with_fraction(nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
    if (nanos >= 1'000) return with_fraction(nanos / 1'000, nanos % 1'000, 3, "\u00b5s");
    return fmt::format("{}ns", nanos);
}

}  // namespace vorn::core
