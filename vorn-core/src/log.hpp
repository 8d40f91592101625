#pragma once
// The logging facade: records with a level, a target and structured fields,
// written to standard error.
//
// Logging is off unless the environment variable VORN_LOG configures it, read
// once per process. Its value is a comma-separated list of directives:
//   level             the default level for every target (e.g. "info")
//   target=level      the level for a target and the targets below it
//                     ("vorn::query=debug" also covers "vorn::query::x")
//   target            the same as target=trace
// Levels are off, error, warn, info, debug, trace (any case). The most
// specific matching target wins; without a default, other targets are off.
// Example: VORN_LOG=vorn::query=debug,warn

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn::core {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);
// The record level a filter lets through at most; none for Off.
std::optional<Level> to_level(LevelFilter filter);
// Case-insensitive "off", "error", "warn", "info", "debug", "trace".
std::optional<LevelFilter> parse_level_filter(std::string_view text);

using LogValue = std::variant<std::string, std::uint64_t, double>;

struct LogField {
    std::string name;
    LogValue value;
};

struct LogRecord {
    Level level;
    std::string_view target;
    std::span<const LogField> fields;
};

// Which targets are enabled at which levels.
class LogFilter {
public:
    // Everything off.
    LogFilter() = default;
    // Parses VORN_LOG syntax; each invalid directive is skipped and described
    // in `warnings` when given.
    static LogFilter parse(std::string_view config, std::vector<std::string>* warnings = nullptr);

    bool enabled(std::string_view target, Level level) const;
    // The most verbose level any target has.
    LevelFilter max_level() const;

private:
    struct Directive {
        std::optional<std::string> target;  // none: the default
        LevelFilter level;
    };
    std::vector<Directive> directives_;
};

// Whether a record at this level for this target would be written.
bool log_enabled(std::string_view target, Level level);

// Writes one record with its fields, in order. A field named "message" is the
// record's message. Does nothing when the target is not enabled at the level.
void log_event(Level level, std::string_view target, std::span<const LogField> fields);

// A record that is just a message, with optional further fields; the message
// is only built by the caller, so check log_enabled first when it is costly.
void log_message(Level level, std::string_view target, std::string message,
                 std::vector<LogField> fields = {});

// The line written to standard error for a record, without the timestamp:
// "WARN vorn::query: slow statement: ... summary=SELECT 1 rows_returned=1".
std::string format_log_record(const LogRecord& record);

// Replaces the filter read from VORN_LOG and the standard-error writer, for
// the rest of the process or until the next call (tests capture records this
// way). An empty sink restores the standard-error writer.
using LogSink = std::function<void(const LogRecord&)>;
void set_log_filter(LogFilter filter);
void set_log_sink(LogSink sink);

}  // namespace vorn::core
