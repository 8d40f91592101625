/*
 * Maps migration kinds to file name suffixes and back, with suffix() as the one place where the
 * suffixes are spelled.
 */
#include "vorn-core/src/migrate/migration_type.hpp"

namespace vorn::core::migrate {

MigrationType MigrationType::from_filename(std::string_view name) {
    // The longer suffixes are tested because "1_users.up.sql" also ends in ".sql"; Simple is the
    // fallback, even for names without ".sql".
    if (name.ends_with(MigrationType(ReversibleUp).suffix())) return ReversibleUp;
    if (name.ends_with(MigrationType(ReversibleDown).suffix())) return ReversibleDown;
    return Simple;
}

std::string_view MigrationType::suffix() const {
    switch (value_) {
        case ReversibleUp:
            return ".up.sql";
        case ReversibleDown:
            return ".down.sql";
        case Simple:
            break;
    }
    return ".sql";
}

std::string_view MigrationType::name() const {
    switch (value_) {
        case ReversibleUp:
            return "ReversibleUp";
        case ReversibleDown:
            return "ReversibleDown";
        case Simple:
            break;
    }
    return "Simple";
}

}  // namespace vorn::core::migrate
