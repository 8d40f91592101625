/*
 * Checks how a MySQL server error is classified, printed and recovered. The number, the optional
 * SQLSTATE and the message go into a MySqlDatabaseError, whose kind and predicates are derived
 * from them. Converted to a core::Error, it gains a prefix in its display text but stays reachable
 * as its concrete type.
 */
#include "vorn-mysql/src/error.hpp"

#include <gtest/gtest.h>

namespace vorn::mysql {
namespace {

using core::ErrorKind;

TEST(MySqlDatabaseErrorTest, KindFollowsTheErrorNumberAndForCheckConstraintsTheState) {
    struct Row {
        std::uint16_t number;
        std::optional<std::string> state;
        ErrorKind kind;
    };
    // Only 4025 depends on the state here: 23000 makes it a check violation, while HY000 or no
    // state leaves it Other. 1451 appears under the same three states to show that its kind
    // ignores them.
    Row rows[] = {
        {1022, "23000", ErrorKind::UniqueViolation},
        {1062, "23000", ErrorKind::UniqueViolation},
        {1169, "23000", ErrorKind::UniqueViolation},
        {1586, "23000", ErrorKind::UniqueViolation},
        {1859, "23000", ErrorKind::UniqueViolation},
        {1216, "23000", ErrorKind::ForeignKeyViolation},
        {1217, "23000", ErrorKind::ForeignKeyViolation},
        {1451, "23000", ErrorKind::ForeignKeyViolation},
        {1451, "HY000", ErrorKind::ForeignKeyViolation},
        {1451, std::nullopt, ErrorKind::ForeignKeyViolation},
        {1452, "23000", ErrorKind::ForeignKeyViolation},
        {1830, "HY000", ErrorKind::ForeignKeyViolation},
        {1834, "HY000", ErrorKind::ForeignKeyViolation},
        {1048, "23000", ErrorKind::NotNullViolation},
        {1364, "HY000", ErrorKind::NotNullViolation},
        {3819, "HY000", ErrorKind::CheckViolation},
        {4025, "23000", ErrorKind::CheckViolation},
        {4025, "HY000", ErrorKind::Other},
        {4025, std::nullopt, ErrorKind::Other},
        {1064, "42000", ErrorKind::Other},
        {0, std::nullopt, ErrorKind::Other},
    };
    for (const Row& row : rows) {
        MySqlDatabaseError e(row.number, row.state, "m");
        // Names the row's error in a failure, since the expectations below print only their own
        // values.
        SCOPED_TRACE(e.debug());
        EXPECT_EQ(e.kind(), row.kind);
        // The predicates must agree with the kind: for 1062 only the first holds, and for 1048, a
        // NotNullViolation, none of the three does.
        EXPECT_EQ(e.is_unique_violation(), row.kind == ErrorKind::UniqueViolation);
        EXPECT_EQ(e.is_foreign_key_violation(), row.kind == ErrorKind::ForeignKeyViolation);
        EXPECT_EQ(e.is_check_violation(), row.kind == ErrorKind::CheckViolation);
        EXPECT_FALSE(e.is_transient_in_connect_phase());
        // Both stay empty for every row, even where the kind is a constraint violation.
        EXPECT_FALSE(e.constraint().has_value());
        EXPECT_FALSE(e.table().has_value());
    }
}

TEST(MySqlDatabaseErrorTest, DisplaysWithAndWithoutSqlState) {
    core::Error with_state = MySqlDatabaseError(1064, "42000", "You have an error in your SQL syntax");
    EXPECT_EQ(with_state.display(),
              "error returned from database: 1064 (42000): You have an error in your SQL syntax");
    EXPECT_EQ(
        with_state.debug(),
        R"(Database(MySqlDatabaseError { code: Some("42000"), number: 1064, message: "You have an error in your SQL syntax" }))");

    // Not wrapped in a core::Error, so the text has no prefix. Without a state the parentheses
    // disappear as well, rather than staying empty.
    MySqlDatabaseError without(1040, std::nullopt, "Too many connections");
    EXPECT_EQ(without.display(), "1040: Too many connections");
    EXPECT_FALSE(without.code().has_value());
    EXPECT_EQ(without.debug(),
              R"(MySqlDatabaseError { code: None, number: 1040, message: "Too many connections" })");
}

TEST(MySqlDatabaseErrorTest, ServerErrorInsideErrorCanBeRecoveredAsItsConcreteType) {
    core::Error e = MySqlDatabaseError(1062, "23000", "Duplicate entry '1' for key 'PRIMARY'");
    const auto* db = e.get<core::Error::Database>();
    ASSERT_NE(db, nullptr);
    // The wrapper holds the error through a pointer, and the cast yields null unless the object
    // behind it is still the MySQL type with its number and state.
    const auto* mysql = dynamic_cast<const MySqlDatabaseError*>(db->error.get());
    ASSERT_NE(mysql, nullptr);
    EXPECT_EQ(mysql->number(), 1062);
    EXPECT_EQ(mysql->code(), "23000");
    EXPECT_EQ(mysql->message(), "Duplicate entry '1' for key 'PRIMARY'");
    // Asked through the wrapper's own pointer, so callers can classify the error without the cast.
    EXPECT_TRUE(db->error->is_unique_violation());
}

}  // namespace
}  // namespace vorn::mysql
