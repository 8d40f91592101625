#pragma once
// The three kinds of migration, told apart by the file name's suffix.

#include <cstdint>
#include <string_view>

namespace vorn::core::migrate {

class MigrationType {
public:
    enum Value : std::uint8_t { Simple, ReversibleUp, ReversibleDown };

    constexpr MigrationType(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The type of a file name (or of the part of it after the version):
    // ".up.sql" and ".down.sql" are reversible, anything else is simple.
    static MigrationType from_filename(std::string_view name);
    // ".sql", ".up.sql" or ".down.sql".
    std::string_view suffix() const;
    // The variant's name as written in code: "Simple", "ReversibleUp", "ReversibleDown".
    std::string_view name() const;

private:
    Value value_;
};

}  // namespace vorn::core::migrate
