/*
 * Classifies and formats an error reported by the server. The error number decides the kind, with
 * the SQL state consulted for a single ambiguous number, and both text forms leave room for a
 * state that was not sent.
 */
#include "vorn-mysql/src/error.hpp"

#include <fmt/format.h>

#include "vorn-core/src/debug_fmt.hpp"

namespace vorn::mysql {

// The view points into this object's own string, so it must not outlive the error.
std::optional<std::string_view> MySqlDatabaseError::code() const {
    if (!sql_state_) return std::nullopt;
    return std::string_view(*sql_state_);
}

core::ErrorKind MySqlDatabaseError::kind() const {
    using core::ErrorKind;
    // The number is used because SQL state 23000 is shared by duplicate keys, foreign keys and NOT
    // NULL failures, and so cannot tell them apart.
    switch (number_) {
        case 1022:  // ER_DUP_KEY
        case 1062:  // ER_DUP_ENTRY
        case 1169:  // ER_DUP_UNIQUE
        case 1586:  // ER_DUP_ENTRY_WITH_KEY_NAME
        case 1859:  // ER_DUP_UNKNOWN_IN_INDEX
            return ErrorKind::UniqueViolation;
        case 1216:  // ER_NO_REFERENCED_ROW
        case 1217:  // ER_ROW_IS_REFERENCED
        case 1451:  // ER_ROW_IS_REFERENCED_2
        case 1452:  // ER_NO_REFERENCED_ROW_2
        case 1830:  // ER_FK_COLUMN_NOT_NULL
        case 1834:  // ER_FK_CANNOT_DELETE_PARENT
            return ErrorKind::ForeignKeyViolation;
        case 1048:  // ER_BAD_NULL_ERROR
        case 1364:  // ER_NO_DEFAULT_FOR_FIELD
            return ErrorKind::NotNullViolation;
        case 3819:  // ER_CHECK_CONSTRAINT_VIOLATED (MySQL)
            return ErrorKind::CheckViolation;
        case 4025:  // ER_CONSTRAINT_FAILED (MariaDB); other errors share the number
            // The state settles it: 4025 with 23000 is a check violation, while 4025 with another
            // state or none is Other.
            return sql_state_ && *sql_state_ == "23000" ? ErrorKind::CheckViolation : ErrorKind::Other;
        default:
            return ErrorKind::Other;
    }
}

std::string MySqlDatabaseError::display() const {
    if (sql_state_) return fmt::format("{} ({}): {}", number_, *sql_state_, message_);
    return fmt::format("{}: {}", number_, message_);
}

std::string MySqlDatabaseError::debug() const {
    return fmt::format("MySqlDatabaseError {{ code: {}, number: {}, message: {} }}",
                       core::debug_optional_str(code()), number_, core::debug_str(message_));
}

}  // namespace vorn::mysql
