/*
 * Passes log records that clear a per-target level filter to the installed sink, or to standard
 * error when there is none. The filter and sink live in one process-wide State, whose mutex guards
 * both. log_message puts its text in front of the other fields and goes on to log_event, which
 * checks the filter, copies the sink and calls it. The setters swap the filter or sink through the
 * same State, after state() has read VORN_LOG, so their values replace the configured ones.
 */
#include "vorn-core/src/log.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "vorn-core/src/debug_fmt.hpp"

namespace vorn::core {
namespace {

// Changes only the bytes A to Z, whatever the locale: 'A' is 65 and becomes 97, 'a'.
std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The prefix must end at a "::" boundary: "vorn::query" covers "vorn::query::x" but not
// "vorn::query_plan".
bool target_matches(std::string_view target, std::string_view prefix) {
    if (!target.starts_with(prefix)) return false;
    return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

struct State {
    std::mutex mutex;
    LogFilter filter;
    LogSink sink;
    // Cached filter.max_level(), read without the lock on every check.
    std::atomic<std::uint8_t> max_level{0};
};

State& state() {
    static State instance;
    static std::once_flag configured;
    // Runs on the first use of the logger, before any caller can see the instance, so filling the
    // filter needs no lock here. Unset or empty, the variable leaves everything off.
    std::call_once(configured, [] {
        const char* config = std::getenv("VORN_LOG");
        if (config == nullptr || *config == '\0') return;
        std::vector<std::string> warnings;
        instance.filter = LogFilter::parse(config, &warnings);
        instance.max_level = static_cast<std::uint8_t>(instance.filter.max_level());
        for (const auto& warning : warnings) fmt::print(stderr, "vorn: VORN_LOG: {}\n", warning);
    });
    return instance;
}

void write_value(std::string& out, const LogValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        out += *text;
    } else if (const auto* number = std::get_if<std::uint64_t>(&value)) {
        out += fmt::format("{}", *number);
    } else {
        out += fmt::format("{}", std::get<double>(value));
    }
}

void write_to_stderr(const LogRecord& record) {
    // The stamp is UTC, whatever the process's time zone (it ends in "Z").
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The whole line, newline included, is built first and goes out in one fwrite. tm_year counts
    // from 1900 and tm_mon from 0, hence the additions.
    std::string line =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {}\n", utc.tm_year + 1900, utc.tm_mon + 1,
                    utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, format_log_record(record));
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "TRACE";
}

std::optional<Level> to_level(LevelFilter filter) {
    if (filter == LevelFilter::Off) return std::nullopt;
    // Works because both enums number Error to Trace alike, 1 to 5; renumbering one would break
    // this cast and the comparisons in the filter.
    return static_cast<Level>(filter);
}

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
    std::string lower = ascii_lowercase(text);
    if (lower == "off") return LevelFilter::Off;
    if (lower == "error") return LevelFilter::Error;
    if (lower == "warn") return LevelFilter::Warn;
    if (lower == "info") return LevelFilter::Info;
    if (lower == "debug") return LevelFilter::Debug;
    if (lower == "trace") return LevelFilter::Trace;
    return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view config, std::vector<std::string>* warnings) {
    LogFilter filter;
    std::size_t start = 0;
    // The <= lets an empty last piece through, which is then skipped as blank: for "warn," the
    // second round starts at 5, the size, finds nothing, and sets start to 6, which ends the loop.
    while (start <= config.size()) {
        std::size_t comma = config.find(',', start);
        if (comma == std::string_view::npos) comma = config.size();
        std::string_view directive = trim(config.substr(start, comma - start));
        start = comma + 1;
        if (directive.empty()) continue;
        std::size_t eq = directive.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level_filter(directive)) {
                filter.directives_.push_back({std::nullopt, *level});
            } else {
                filter.directives_.push_back({std::string(directive), LevelFilter::Trace});
            }
            continue;
        }
        std::string_view target = trim(directive.substr(0, eq));
        auto level = parse_level_filter(trim(directive.substr(eq + 1)));
        if (target.empty() || !level) {
            if (warnings != nullptr)
                warnings->push_back(fmt::format("ignoring invalid directive {}", debug_str(directive)));
            continue;
        }
        filter.directives_.push_back({std::string(target), *level});
    }
    return filter;
}

bool LogFilter::enabled(std::string_view target, Level level) const {
    // The longest matching target decides; among equals, the last one written.
    std::optional<LevelFilter> chosen;
    std::size_t chosen_length = 0;
    bool chosen_specific = false;
    for (const auto& directive : directives_) {
        if (!directive.target) {
            // A default counts only while no target has matched, wherever it stands in the list;
            // of several defaults the last wins.
            if (!chosen_specific) chosen = directive.level;
            continue;
        }
        if (!target_matches(target, *directive.target)) continue;
        // The >= lets a later directive of equal length replace an earlier one. With
        // "vorn=warn,vorn::query=debug", the target "vorn::query::x" first takes warn at length 4,
        // then debug at length 11.
        if (!chosen_specific || directive.target->size() >= chosen_length) {
            chosen = directive.level;
            chosen_length = directive.target->size();
            chosen_specific = true;
        }
    }
    return chosen && static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(*chosen);
}

// An upper bound over all directives, so a level above it is disabled for every target. With no
// directives it is Off, 0, which is below every Level.
LevelFilter LogFilter::max_level() const {
    LevelFilter max = LevelFilter::Off;
    for (const auto& directive : directives_) {
        if (directive.level > max) max = directive.level;
    }
    return max;
}

bool log_enabled(std::string_view target, Level level) {
    State& s = state();
    // Rejects most disabled records without taking the lock. Relaxed order is enough because the
    // filter itself is only read under the mutex; passing this test only means that some target
    // may be enabled.
    if (static_cast<std::uint8_t>(level) > s.max_level.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(s.mutex);
    return s.filter.enabled(target, level);
}

void log_event(Level level, std::string_view target, std::span<const LogField> fields) {
    if (!log_enabled(target, level)) return;
    LogRecord record{level, target, fields};
    State& s = state();
    LogSink sink;
    {
        std::lock_guard lock(s.mutex);
        // Copied so that the sink runs with the mutex released: a sink that logs or calls a setter
        // would otherwise lock the same non-recursive mutex again.
        sink = s.sink;
    }
    if (sink) {
        sink(record);
    } else {
        write_to_stderr(record);
    }
}

void log_message(Level level, std::string_view target, std::string message, std::vector<LogField> fields) {
    if (!log_enabled(target, level)) return;
    // Goes first because fields are printed in order, and the message has to follow the target
    // directly.
    fields.insert(fields.begin(), LogField{"message", std::move(message)});
    log_event(level, target, fields);
}

std::string format_log_record(const LogRecord& record) {
    std::string out = fmt::format("{} {}:", level_name(record.level), record.target);
    for (const auto& field : record.fields) {
        out += ' ';
        if (field.name != "message") {
            out += field.name;
            out += '=';
        }
        write_value(out, field.value);
    }
    return out;
}

void set_log_filter(LogFilter filter) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Must come before the move below, which leaves `filter` without its directives.
    s.max_level = static_cast<std::uint8_t>(filter.max_level());
    s.filter = std::move(filter);
}

void set_log_sink(LogSink sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

}  // namespace vorn::core
