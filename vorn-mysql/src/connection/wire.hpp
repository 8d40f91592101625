#pragma once
// The response and command payloads the connection layer reads and writes,
// behind one narrow interface: OK, ERR and EOF packets, the column count of a
// result-set header, the prepare response, column definitions, text rows and
// the three commands.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../../vorn-core/src/error.hpp"
#include "error.hpp"
#include "protocol/capabilities.hpp"
#include "result.hpp"

namespace vorn::mysql::connection::wire {

inline constexpr std::uint16_t SERVER_MORE_RESULTS_EXISTS = 0x0008;

struct OkInfo {
    std::uint64_t affected_rows = 0;
    std::uint64_t last_insert_id = 0;
    std::uint16_t status = 0;
    std::uint16_t warnings = 0;
};

struct EofInfoRaw {
    std::uint16_t warnings = 0;
    std::uint16_t status = 0;
};

struct PrepareOkInfo {
    std::uint32_t statement_id = 0;
    std::uint16_t columns = 0;
    std::uint16_t params = 0;
    std::uint16_t warnings = 0;
};

struct ColumnDefinitionInfo {
    std::string table;
    std::string alias;
    std::string name;
    std::uint16_t charset = 0;
    std::uint32_t max_size = 0;
    std::uint8_t type = 0;
    std::uint16_t flags = 0;
    std::uint8_t decimals = 0;
};

Result<OkInfo, core::Error> decode_ok(std::span<const std::uint8_t> payload);
Result<MySqlDatabaseError, core::Error> decode_err(std::span<const std::uint8_t> payload,
                                                   protocol::Capabilities capabilities);
Result<EofInfoRaw, core::Error> decode_eof(std::span<const std::uint8_t> payload);
Result<std::uint64_t, core::Error> decode_column_count(std::span<const std::uint8_t> payload);
Result<PrepareOkInfo, core::Error> decode_prepare_ok(std::span<const std::uint8_t> payload);
Result<ColumnDefinitionInfo, core::Error> decode_column_definition(std::span<const std::uint8_t> payload);
// One text row: per column, the value bytes or nothing for NULL.
Result<std::vector<std::optional<std::string>>, core::Error> decode_text_row(std::span<const std::uint8_t> payload,
                                                                             std::size_t columns);

void encode_query(std::vector<std::uint8_t>& out, std::string_view sql);
void encode_prepare(std::vector<std::uint8_t>& out, std::string_view sql);
void encode_stmt_close(std::vector<std::uint8_t>& out, std::uint32_t statement_id);

}  // namespace vorn::mysql::connection::wire
