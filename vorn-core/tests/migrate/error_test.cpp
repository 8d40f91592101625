/*
 * Pins down the texts of migration errors and the chain of causes behind them. A table holds each
 * error with its expected display text, its debug text and whether it has a source, and a loop
 * compares all three. A second test wraps such an error in the general runtime error and follows
 * it back. The texts are compared in full, so any change of wording has to be made here too.
 */
#include "vorn-core/src/migrate/error.hpp"

#include <gtest/gtest.h>

#include "vorn-core/src/migrate/source.hpp"

namespace vorn::core::migrate {
namespace {

// Each call makes a new error, because the migration error that wraps it takes over the pointer.
std::unique_ptr<Error> row_not_found() {
    return std::make_unique<Error>(Error::RowNotFound{});
}

TEST(MigrateError, DisplayDebugAndSourceOfEveryKind) {
    struct Case {
        MigrateError error;
        std::string display;
        std::string debug;
        bool has_source;
    };
    // Both wrapping kinds append this text after their own prefix and a colon, so the cause can be
    // read without following the source.
    const std::string rnf = "no rows returned by a query that expected to return at least one row";
    std::vector<Case> cases;
    cases.push_back({MigrateError::Execute{row_not_found()}, "while executing migrations: " + rnf,
                     "Execute(RowNotFound)", true});
    cases.push_back({MigrateError::ExecuteMigration{row_not_found(), 7},
                     "while executing migration 7: " + rnf, "ExecuteMigration(RowNotFound, 7)", true});
    // The debug text nests the wrapped error with its field names and quotes its message, while
    // the display text shows the bare message after a prefix.
    cases.push_back(
        {MigrateError::Source{BoxDynError(ResolveError("error reading migration directory x"))},
         "while resolving migrations: error reading migration directory x",
         R"(Source(ResolveError { message: "error reading migration directory x", source: None }))", true});
    cases.push_back({MigrateError::VersionMissing{3},
                     "migration 3 was previously applied but is missing in the resolved migrations",
                     "VersionMissing(3)", false});
    // Versions are signed, and a negative one is printed with its sign.
    cases.push_back({MigrateError::VersionMismatch{-2},
                     "migration -2 was previously applied but has been modified", "VersionMismatch(-2)",
                     false});
    cases.push_back({MigrateError::VersionNotPresent{4}, "migration 4 is not present in the migration source",
                     "VersionNotPresent(4)", false});
    // The offending version comes first and the latest applied one second, here and in the next
    // case.
    cases.push_back({MigrateError::VersionTooOld{1, 9},
                     "migration 1 is older than the latest applied migration 9", "VersionTooOld(1, 9)",
                     false});
    cases.push_back({MigrateError::VersionTooNew{10, 9},
                     "migration 10 is newer than the latest applied migration 9", "VersionTooNew(10, 9)",
                     false});
    cases.push_back({MigrateError::ForceNotSupported{},
                     "database driver does not support force-dropping a database (Only PostgreSQL)",
                     "ForceNotSupported", false});
    cases.push_back({MigrateError::InvalidMixReversibleAndSimple{},
                     "cannot mix reversible migrations with simple migrations. All migrations should be "
                     "reversible or simple migrations",
                     "InvalidMixReversibleAndSimple", false});
    cases.push_back({MigrateError::Dirty{5},
                     "migration 5 is partially applied; fix and remove row from `_vorn_migrations` table",
                     "Dirty(5)", false});
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        // Only errors that wrap another one have a source; those that carry just version numbers
        // or nothing return null.
        EXPECT_EQ(c.error.source() != nullptr, c.has_source) << c.debug;
    }
    // The source is the wrapped error itself, so its text comes without the "while executing"
    // prefix.
    EXPECT_EQ(cases[0].error.source()->display(), rnf);
}

// The runtime error passes the migration error's text on unchanged. Its source is the migration
// error itself rather than a deeper cause, so a caller can get the concrete type back with a cast.
TEST(MigrateError, RuntimeErrorShowsItWithoutPrefix) {
    Error error = Error::Migrate{BoxDynError(MigrateError(MigrateError::Dirty{12}))};
    EXPECT_EQ(error.display(),
              "migration 12 is partially applied; fix and remove row from `_vorn_migrations` table");
    ASSERT_NE(error.source(), nullptr);
    EXPECT_NE(dynamic_cast<const MigrateError*>(error.source()), nullptr);
}

}  // namespace
}  // namespace vorn::core::migrate
