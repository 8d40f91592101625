#include "vorn-core/src/migrate/source.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "vorn-core/src/debug_fmt.hpp"

namespace vorn::core::migrate {
namespace {

namespace fs = std::filesystem;

// The length of the well-formed UTF-8 sequence at the start of `s`, or, when
// there is none, the negated length of the maximal ill-formed prefix (at least
// one byte) that one replacement character stands for.
int utf8_sequence(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < len; ++i) {
        if (static_cast<std::size_t>(i) >= s.size()) return -i;
        unsigned char b = byte(i);
        bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return -i;
    }
    return len;
}

bool is_utf8(std::string_view s) {
    while (!s.empty()) {
        int n = utf8_sequence(s);
        if (n < 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

// File names are bytes; invalid UTF-8 becomes U+FFFD.
std::string to_string_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        int n = utf8_sequence(s);
        if (n > 0) {
            out.append(s.substr(0, n));
        } else {
            out.append("\xEF\xBF\xBD");
            n = -n;
        }
        s.remove_prefix(n);
    }
    return out;
}

// Rust's i64 parsing: an optional sign, then one or more ASCII digits.
std::optional<std::int64_t> parse_version(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Accumulate towards the sign so that the minimum value parses.
    std::int64_t value = 0;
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

// The whole file as UTF-8 text.
Result<std::string, IoError> read_utf8(const fs::path& path) {
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fail(IoError::from_raw_os_error(errno));

    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(IoError::from_raw_os_error(errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (!is_utf8(text))
        return fail(IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
    return text;
}

constexpr std::string_view no_tx_marker = "-- no-transaction";

}  // namespace

std::string display_path(const fs::path& path) {
    return to_string_lossy(path.native());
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
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();

        fs::file_status status = fs::status(path, ec);
        if (ec)
            return fail(
                ResolveError(fmt::format("error getting metadata of migration path {}", display_path(path)),
                             IoError::from_error_code(ec)));
        if (!fs::is_regular_file(status)) continue;

        const std::string name = to_string_lossy(path.filename().native());
        const std::size_t underscore = name.find('_');
        if (underscore == std::string::npos) continue;
        const std::string_view version_part = std::string_view(name).substr(0, underscore);
        const std::string_view rest = std::string_view(name).substr(underscore + 1);
        if (!rest.ends_with(".sql")) continue;

        const std::optional<std::int64_t> version = parse_version(version_part);
        if (!version)
            return fail(ResolveError(fmt::format(
                "error parsing migration filename {}; expected integer version prefix (e.g. `01_foo.sql`)",
                debug_str(name))));

        const MigrationType type = MigrationType::from_filename(rest);
        std::string description(trim_end_matches(rest, type.suffix()));
        std::replace(description.begin(), description.end(), '_', ' ');

        auto sql = read_utf8(path);
        if (!sql)
            return fail(ResolveError(fmt::format("error reading contents of migration {}: {}",
                                                 display_path(path), sql.error().display()),
                                     sql.error()));

        const bool no_tx = sql->starts_with(no_tx_marker);
        migrations.emplace_back(Migration(*version, std::move(description), type, std::move(*sql), no_tx),
                                path);
    }
    if (ec) {
        IoError io = IoError::from_error_code(ec);
        return fail(ResolveError(fmt::format("error reading contents of migration directory {}: {}",
                                             display_path(directory), io.display()),
                                 io));
    }

    std::stable_sort(migrations.begin(), migrations.end(),
                     [](const ResolvedMigration& a, const ResolvedMigration& b) {
                         return a.first.version < b.first.version;
                     });
    return migrations;
}

}  // namespace vorn::core::migrate
