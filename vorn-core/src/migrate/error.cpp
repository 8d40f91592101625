/*
 * Turns a migration failure, held as one of several variant alternatives, into a user message, a
 * debug string or a pointer to the error beneath it. display() and debug() both visit the variant
 * with a set of lambdas, one for each alternative, and call the same method on a wrapped error to
 * include its text. source() exposes that wrapped error itself.
 */
#include "vorn-core/src/migrate/error.hpp"

#include <fmt/format.h>

namespace vorn::core::migrate {

namespace {
// Merges the lambdas into one callable. The using declaration brings every base's operator() into
// one overload set, from which std::visit selects by the type of the alternative held.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets `Overload{...}` deduce its bases from the lambdas, whose types cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

// A new alternative in Variant needs a lambda here and in debug(), or the visit does not compile.
// The wrapped pointer of Execute and ExecuteMigration must not be null, since both methods
// dereference it.
std::string MigrateError::display() const {
    return std::visit(
        Overload{
            [](const Execute& v) {
                return fmt::format("while executing migrations: {}", v.error->display());
            },
            [](const ExecuteMigration& v) {
                return fmt::format("while executing migration {}: {}", v.version, v.error->display());
            },
            [](const Source& v) { return fmt::format("while resolving migrations: {}", v.error.display()); },
            [](const VersionMissing& v) {
                return fmt::format(
                    "migration {} was previously applied but is missing in the resolved migrations",
                    v.version);
            },
            [](const VersionMismatch& v) {
                return fmt::format("migration {} was previously applied but has been modified", v.version);
            },
            [](const VersionNotPresent& v) {
                return fmt::format("migration {} is not present in the migration source", v.version);
            },
            [](const VersionTooOld& v) {
                return fmt::format("migration {} is older than the latest applied migration {}", v.version,
                                   v.latest);
            },
            [](const VersionTooNew& v) {
                return fmt::format("migration {} is newer than the latest applied migration {}", v.version,
                                   v.latest);
            },
            [](const ForceNotSupported&) {
                // std::visit needs the same return type from every lambda, so a plain literal is
                // wrapped in std::string to match what fmt::format returns.
                return std::string(
                    "database driver does not support force-dropping a database (Only PostgreSQL)");
            },
            [](const InvalidMixReversibleAndSimple&) {
                return std::string(
                    "cannot mix reversible migrations with simple migrations. All migrations should be reversible or simple migrations");
            },
            [](const Dirty& v) {
                return fmt::format(
                    "migration {} is partially applied; fix and remove row from `_vorn_migrations` table",
                    v.version);
            },
        },
        value_);
}

std::string MigrateError::debug() const {
    return std::visit(
        Overload{
            [](const Execute& v) { return fmt::format("Execute({})", v.error->debug()); },
            [](const ExecuteMigration& v) {
                // The values follow the order of the struct's members, error before version, while
                // display() names the version first.
                return fmt::format("ExecuteMigration({}, {})", v.error->debug(), v.version);
            },
            [](const Source& v) { return fmt::format("Source({})", v.error.debug()); },
            [](const VersionMissing& v) { return fmt::format("VersionMissing({})", v.version); },
            [](const VersionMismatch& v) { return fmt::format("VersionMismatch({})", v.version); },
            [](const VersionNotPresent& v) { return fmt::format("VersionNotPresent({})", v.version); },
            [](const VersionTooOld& v) { return fmt::format("VersionTooOld({}, {})", v.version, v.latest); },
            [](const VersionTooNew& v) { return fmt::format("VersionTooNew({}, {})", v.version, v.latest); },
            [](const ForceNotSupported&) { return std::string("ForceNotSupported"); },
            [](const InvalidMixReversibleAndSimple&) { return std::string("InvalidMixReversibleAndSimple"); },
            [](const Dirty& v) { return fmt::format("Dirty({})", v.version); },
        },
        value_);
}

// The result points into this object, which keeps ownership, so it must not be used after the
// MigrateError is gone. get() yields null for an alternative that is not held, so at most one
// branch is taken.
const StdError* MigrateError::source() const {
    if (auto* v = get<Execute>()) return v->error.get();
    if (auto* v = get<ExecuteMigration>()) return v->error.get();
    if (auto* v = get<Source>()) return &v->error.get();
    return nullptr;
}

}  // namespace vorn::core::migrate
