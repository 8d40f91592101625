// The migration rules against the real MariaDB, each case on a database of
// its own: transactions and no_tx, dirty detection, undo to a target, and two
// runners at once serialized by the advisory lock.

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "vorn-core/src/migrate/error.hpp"
#include "vorn-mysql/src/migrate/mod.hpp"
#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/tests/net/support.hpp"

namespace vorn::mysql::migrate {
namespace {

using core::migrate::MigrateError;
using core::migrate::MigrationType;

// A fresh database `name` on the plain server (as root over its socket), and
// connections to it.
class Database {
public:
    Database(const test::MariaDb& server, std::string name) : name_(std::move(name)) {
        options_ = MySqlConnectOptions().socket(server.socket).username("root");
        auto admin = connect_now(options_);
        exec(admin, "DROP DATABASE IF EXISTS " + name_);
        exec(admin, "CREATE DATABASE " + name_);
    }

    MySqlConnection connect() { return connect_now(MySqlConnectOptions(options_).database(name_)); }

    static void exec(MySqlConnection& c, const std::string& sql) {
        auto done = test::run(c.execute(sql));
        ASSERT_TRUE(done && *done) << sql << ": " << (done ? done->error().display() : "timeout");
    }

    // The first column of the first row, as text.
    static std::string scalar(MySqlConnection& c, const std::string& sql) {
        auto task = [](MySqlConnection& c, std::string sql) -> asio::awaitable<std::string> {
            auto results = co_await c.fetch_many(sql);
            std::string value = "<none>";
            if (!results) co_return "<error>";
            for (;;) {
                auto item = co_await results->next();
                if (!item || !*item) break;
                if (auto* row = std::get_if<connection::MySqlRow>(&**item); row && row->text(0))
                    value = std::string(*row->text(0));
            }
            co_return value;
        };
        return test::run(task(c, sql)).value_or("<timeout>");
    }

private:
    static MySqlConnection connect_now(const MySqlConnectOptions& options) {
        auto connection = test::run(mysql::connect(options));
        EXPECT_TRUE(connection && *connection);
        return std::move(connection->value());
    }

    std::string name_;
    MySqlConnectOptions options_;
};

Migration simple(std::int64_t version, std::string sql, bool no_tx = false) {
    return Migration(version, "m" + std::to_string(version), MigrationType::Simple, std::move(sql), no_tx);
}

Migration reversible(std::int64_t version, bool up, std::string sql) {
    return Migration(version, "r" + std::to_string(version),
                     up ? MigrationType::ReversibleUp : MigrationType::ReversibleDown, std::move(sql), false);
}

// The migrate error a run failed with (none for success or another error).
const MigrateError* migrate_error_of(const Result<MigrationReport, core::Error>& result) {
    if (result) return nullptr;
    const auto* m = result.error().get<core::Error::Migrate>();
    return m ? m->error.downcast_ref<MigrateError>() : nullptr;
}

Result<MigrationReport, core::Error> run_now(MySqlConnection& c, const std::vector<Migration>& migrations,
                                             MigrateOptions options = {}) {
    auto done = test::run(run(c, migrations, options));
    if (!done) return fail(core::Error::protocol("timeout"));
    return std::move(*done);
}

TEST(Migrate, AppliesPendingInOrderOnceAndRefusesChangedOrMissingVersions) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    Database db(server, "vorn_migrate_rules");
    auto c = db.connect();
    std::vector<Migration> migrations{simple(1, "CREATE TABLE a (x INT)"),
                                      simple(2, "INSERT INTO a VALUES (1); INSERT INTO a VALUES (2)")};

    auto first = run_now(c, migrations);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].version, 1);
    EXPECT_EQ(Database::scalar(c, "SELECT COUNT(*) FROM a"), "2");
    EXPECT_EQ(Database::scalar(
                  c, "SELECT GROUP_CONCAT(version ORDER BY version) FROM _vorn_migrations WHERE success"),
              "1,2");
    EXPECT_EQ(Database::scalar(c, "SELECT MIN(execution_time) > 0 FROM _vorn_migrations"), "1");
    EXPECT_EQ(Database::scalar(c, "SELECT LENGTH(checksum) FROM _vorn_migrations WHERE version = 2"), "48");

    auto again = run_now(c, migrations);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());

    auto changed = migrations;
    changed[1] = simple(2, "INSERT INTO a VALUES (3)");
    auto mismatch = run_now(c, changed);
    ASSERT_NE(migrate_error_of(mismatch), nullptr);
    EXPECT_EQ(mismatch.error().display(), "migration 2 was previously applied but has been modified");

    std::vector<Migration> without_first{migrations[1], simple(3, "INSERT INTO a VALUES (9)")};
    auto missing = run_now(c, without_first);
    EXPECT_EQ(missing ? "" : missing.error().display(),
              "migration 1 was previously applied but is missing in the resolved migrations");
    EXPECT_EQ(Database::scalar(c, "SELECT COUNT(*) FROM a"), "2")
        << "nothing is applied after a failed check";
    auto ignored = run_now(c, without_first, MigrateOptions{true, false});
    ASSERT_TRUE(ignored) << ignored.error().display();
    EXPECT_EQ(ignored->size(), 1u);
}

TEST(Migrate, FailuresRollBackOrLeaveADirtyRowNamingTheVersion) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    Database db(server, "vorn_migrate_dirty");
    auto c = db.connect();
    ASSERT_TRUE(run_now(c, {simple(1, "CREATE TABLE t (x INT NOT NULL)")}));

    // Data changes only: the transaction takes the row back with them, so the
    // fixed migration runs next time.
    auto dml = run_now(c, {simple(1, "CREATE TABLE t (x INT NOT NULL)"),
                           simple(2, "INSERT INTO t VALUES (1); INSERT INTO t VALUES (NULL)")});
    ASSERT_FALSE(dml);
    EXPECT_TRUE(dml.error().display().starts_with("while executing migration 2: ")) << dml.error().display();
    EXPECT_EQ(Database::scalar(c, "SELECT COUNT(*) FROM t"), "0");
    EXPECT_EQ(Database::scalar(c, "SELECT COUNT(*) FROM _vorn_migrations WHERE version = 2"), "0");
    ASSERT_TRUE(
        run_now(c, {simple(1, "CREATE TABLE t (x INT NOT NULL)"), simple(2, "INSERT INTO t VALUES (1)")}));

    // DDL the server committed before the failure, and a no_tx script: both
    // stay recorded as not successful and every later run reports them.
    for (bool no_tx : {false, true}) {
        const std::int64_t v = no_tx ? 4 : 3;
        std::vector<Migration> ms{
            simple(1, "CREATE TABLE t (x INT NOT NULL)"), simple(2, "INSERT INTO t VALUES (1)"),
            simple(v, "CREATE TABLE d" + std::to_string(v) + " (x INT); SELECT * FROM nope", no_tx)};
        auto failed = run_now(c, ms);
        ASSERT_NE(migrate_error_of(failed), nullptr);
        EXPECT_NE(migrate_error_of(failed)->get<MigrateError::ExecuteMigration>(), nullptr);
        auto dirty = run_now(c, ms);
        ASSERT_NE(migrate_error_of(dirty), nullptr);
        EXPECT_EQ(dirty.error().display(),
                  "migration " + std::to_string(v) +
                      " is partially applied; fix and remove row from `_vorn_migrations` table");
        Database::exec(c, "DELETE FROM _vorn_migrations WHERE version = " + std::to_string(v));
    }
}

TEST(Migrate, UndoRevertsReversibleMigrationsAboveTheTargetNewestFirst) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    Database db(server, "vorn_migrate_undo");
    auto c = db.connect();
    std::vector<Migration> ms;
    for (int v = 1; v <= 3; ++v) {
        ms.push_back(reversible(v, true, "CREATE TABLE u" + std::to_string(v) + " (x INT)"));
        ms.push_back(reversible(v, false, "DROP TABLE u" + std::to_string(v)));
    }
    ASSERT_TRUE(run_now(c, ms));

    auto dry = test::run(undo(c, ms, 1, MigrateOptions{false, true}));
    ASSERT_TRUE(dry && *dry);
    EXPECT_EQ((*dry)->size(), 2u);
    EXPECT_EQ(Database::scalar(c, "SELECT COUNT(*) FROM _vorn_migrations"), "3")
        << "a dry run changes nothing";

    auto undone = test::run(undo(c, ms, 1, {}));
    ASSERT_TRUE(undone && *undone) << (undone ? undone->error().display() : "");
    ASSERT_EQ((*undone)->size(), 2u);
    EXPECT_EQ((**undone)[0].version, 3);
    EXPECT_EQ((**undone)[1].version, 2);
    EXPECT_EQ(Database::scalar(c, "SELECT GROUP_CONCAT(version) FROM _vorn_migrations"), "1");
    EXPECT_EQ(Database::scalar(c,
                               "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                               "DATABASE() AND TABLE_NAME LIKE 'u%'"),
              "1");
    auto all = test::run(undo(c, ms, std::nullopt, {}));
    ASSERT_TRUE(all && *all);
    EXPECT_EQ((*all)->size(), 1u);
}

TEST(Migrate, TwoRunnersAtOnceTakeTurnsAndTheSecondFindsNothingPending) {
    VORN_REQUIRE_MARIADB(server, plain_server);
    Database db(server, "vorn_migrate_lock");
    auto a = db.connect();
    auto b = db.connect();
    // Slow enough that the second runner asks for the lock while the first
    // holds it.
    std::vector<Migration> ms{simple(1, "CREATE TABLE slow (x INT); DO SLEEP(0.5)"),
                              simple(2, "INSERT INTO slow VALUES (1)")};
    using namespace asio::experimental::awaitable_operators;
    auto both = test::run(run(a, ms, {}) && run(b, ms, {}));
    ASSERT_TRUE(both);
    auto& [ra, rb] = *both;
    ASSERT_TRUE(ra) << ra.error().display();
    ASSERT_TRUE(rb) << rb.error().display();
    EXPECT_EQ(ra->size() + rb->size(), 2u);
    EXPECT_TRUE(ra->empty() || rb->empty());
    EXPECT_EQ(Database::scalar(a, "SELECT COUNT(*) FROM slow"), "1");
}

TEST(Migrate, LockNamesFitTheServersLimit) {
    EXPECT_EQ(lock_name("app"), "vorn_migrate_app");
    const std::string long_name(64, 'x');
    EXPECT_EQ(lock_name(long_name).size(), 64u);
    EXPECT_NE(lock_name(long_name), lock_name(std::string(63, 'x') + "y"));
}

}  // namespace
}  // namespace vorn::mysql::migrate
