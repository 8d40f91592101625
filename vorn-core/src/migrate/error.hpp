#pragma once
// Why applying migrations failed. Only formatted, inspected and dropped here:
// the database layer carries one inside `Error::Migrate`.

#include <cstdint>
#include <memory>
#include <variant>

#include "vorn-core/src/error.hpp"

namespace vorn::core::migrate {

class MigrateError final : public StdError {
public:
    struct Execute {
        std::unique_ptr<Error> error;
    };
    struct ExecuteMigration {
        std::unique_ptr<Error> error;
        std::int64_t version;
    };
    struct Source {
        BoxDynError error;
    };
    struct VersionMissing {
        std::int64_t version;
    };
    struct VersionMismatch {
        std::int64_t version;
    };
    struct VersionNotPresent {
        std::int64_t version;
    };
    struct VersionTooOld {
        std::int64_t version;
        std::int64_t latest;
    };
    struct VersionTooNew {
        std::int64_t version;
        std::int64_t latest;
    };
    struct ForceNotSupported {};
    struct InvalidMixReversibleAndSimple {};
    struct Dirty {
        std::int64_t version;
    };

    using Variant =
        std::variant<Execute, ExecuteMigration, Source, VersionMissing, VersionMismatch, VersionNotPresent,
                     VersionTooOld, VersionTooNew, ForceNotSupported, InvalidMixReversibleAndSimple, Dirty>;

    template <class V>
    requires std::is_constructible_v<Variant, V&&> &&
        (!std::is_same_v<std::decay_t<V>, Variant>)MigrateError(V&& variant)
        : value_(std::forward<V>(variant)) {}

    const Variant& variant() const { return value_; }
    template <class V>
    const V* get() const {
        return std::get_if<V>(&value_);
    }

    std::string display() const override;
    // The kind's name with its values in parentheses, e.g. `VersionTooOld(1, 9)`.
    std::string debug() const override;
    // The runtime error of `Execute` and `ExecuteMigration`, the boxed error of
    // `Source`; nothing for the others.
    const StdError* source() const override;

private:
    Variant value_;
};

}  // namespace vorn::core::migrate
