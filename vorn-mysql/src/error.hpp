#pragma once
// An error reported by a MySQL server: one decoded ERR packet.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Three libraries have an error.hpp; this one names the core header by its path.
#include "vorn-core/src/error.hpp"

namespace vorn::mysql {

class MySqlDatabaseError final : public core::DatabaseError {
public:
    MySqlDatabaseError(std::uint16_t number, std::optional<std::string> sql_state, std::string message)
        : number_(number), sql_state_(std::move(sql_state)), message_(std::move(message)) {}

    // The server's error number, e.g. 1064.
    std::uint16_t number() const { return number_; }
    // The five-character SQL state, when the packet had one.
    std::optional<std::string_view> code() const override;
    std::string_view message() const override { return message_; }
    core::ErrorKind kind() const override;

    // "1064 (42000): message", or "1064: message" without a SQL state.
    std::string display() const override;
    // MySqlDatabaseError { code: Some("42000"), number: 1064, message: "..." }
    std::string debug() const override;

private:
    std::uint16_t number_;
    std::optional<std::string> sql_state_;
    std::string message_;
};

}  // namespace vorn::mysql
