/*
 * Turns a directory of SQL files into migrations ordered by version. An entry is skipped unless it
 * is a regular file whose name has an underscore and ends in `.sql`; past those filters, a bad
 * version or unreadable content ends the whole read with an error. Sorting comes last, once the
 * listing has ended without a failure.
 */
#include "vorn-core/src/migrate/source.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "vorn-core/src/debug_fmt.hpp"
#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/io/utf8.hpp"

namespace vorn::core::migrate {
namespace {

namespace fs = std::filesystem;

// Rust's i64 parsing: an optional sign, then one or more ASCII digits.
std::optional<std::int64_t> parse_version(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also catches a lone sign and the empty prefix of a name such as `_foo.sql`.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Accumulate towards the sign so that the minimum value parses.
    std::int64_t value = 0;
    // Digits are subtracted for a negative number: "-12" goes 0, -1, -12. So
    // "-9223372036854775808" fits, while the same digits without the sign overflow on the last
    // step and give nullopt.
    for (char c : text) {
        int digit = c - '0';
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        if (negative ? __builtin_sub_overflow(value, digit, &value)
                     : __builtin_add_overflow(value, digit, &value))
            return std::nullopt;
    }
    return value;
}

// Strips every trailing repetition of `suffix`.
std::string_view trim_end_matches(std::string_view text, std::string_view suffix) {
    while (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

constexpr std::string_view no_tx_marker = "-- no-transaction";

}  // namespace

std::string display_path(const fs::path& path) {
    return io::utf8_lossy(path.native());
}

std::string ResolveError::debug() const {
    return fmt::format("ResolveError {{ message: {}, source: {} }}", debug_str(message),
                       io_error ? fmt::format("Some({})", io_error->debug()) : std::string("None"));
}

Result<std::vector<ResolvedMigration>, ResolveError> resolve_blocking(const fs::path& directory) {
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) {
        IoError io = IoError::from_error_code(ec);
        return fail(ResolveError(
            fmt::format("error reading migration directory {}: {}", display_path(directory), io.display()),
            io));
    }

    std::vector<ResolvedMigration> migrations;
    // A failed increment leaves the iterator at the end, so the loop stops and the check after it
    // reports `ec`.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();

        // Follows symbolic links, so a link to a regular file counts as one.
        fs::file_status status = fs::status(path, ec);
        if (ec)
            return fail(
                ResolveError(fmt::format("error getting metadata of migration path {}", display_path(path)),
                             IoError::from_error_code(ec)));
        if (!fs::is_regular_file(status)) continue;

        const std::string name = io::utf8_lossy(path.filename().native());
        // The first underscore splits the name: `01_add_users.sql` gives "01" and "add_users.sql".
        // Both views point into `name`, which must outlive them.
        const std::size_t underscore = name.find('_');
        if (underscore == std::string::npos) continue;
        const std::string_view version_part = std::string_view(name).substr(0, underscore);
        const std::string_view rest = std::string_view(name).substr(underscore + 1);
        if (!rest.ends_with(".sql")) continue;

        // The `.sql` ending is already established, so `notes_old.sql` is an error here while
        // `notes_old.txt` was skipped.
        const std::optional<std::int64_t> version = parse_version(version_part);
        if (!version)
            return fail(ResolveError(fmt::format(
                "error parsing migration filename {}; expected integer version prefix (e.g. `01_foo.sql`)",
                debug_str(name))));

        const MigrationType type = MigrationType::from_filename(rest);
        std::string description(trim_end_matches(rest, type.suffix()));
        std::replace(description.begin(), description.end(), '_', ' ');

        auto sql = io::read_utf8_file(path);
        if (!sql)
            return fail(ResolveError(fmt::format("error reading contents of migration {}: {}",
                                                 display_path(path), sql.error().display()),
                                     sql.error()));

        // The marker counts only as the very first bytes of the file; a blank line ahead of it
        // disables it. The test must precede the move of the text below.
        const bool no_tx = sql->starts_with(no_tx_marker);
        migrations.emplace_back(Migration(*version, std::move(description), type, std::move(*sql), no_tx),
                                path);
    }
    // A failed status call has already returned, so this error comes from the listing itself. The
    // migrations gathered so far are dropped.
    if (ec) {
        IoError io = IoError::from_error_code(ec);
        return fail(ResolveError(fmt::format("error reading contents of migration directory {}: {}",
                                             display_path(directory), io.display()),
                                 io));
    }

    sort_by_version(migrations, [](const ResolvedMigration& m) { return m.first.version; });
    return migrations;
}

}  // namespace vorn::core::migrate
