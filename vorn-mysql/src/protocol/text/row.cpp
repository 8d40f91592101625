/*
 * Splits a text row into byte ranges without copying the values. decode_text_row hands the payload
 * to the returning overload, which calls the filling one; that walks the columns in order and
 * records an offset and length, or nullopt for NULL. The ranges mean nothing without the payload
 * they were measured on, so the Row receives both.
 */
#include "vorn-mysql/src/protocol/text/row.hpp"

#include <fmt/format.h>

#include <limits>

#include "vorn-mysql/src/io/buf.hpp"

namespace vorn::mysql::protocol::text {

Result<std::vector<std::optional<ValueRange>>, core::Error> decode_text_row_values(
    core::io::Bytes payload, std::span<const MySqlColumn> columns) {
    std::vector<std::optional<ValueRange>> values;
    VORN_CHECK(decode_text_row_values(payload, columns, values));
    return values;
}

Result<void, core::Error> decode_text_row_values(core::io::Bytes payload,
                                                 std::span<const MySqlColumn> columns,
                                                 std::vector<std::optional<ValueRange>>& values) {
    // Keeps the capacity, so the reserve below allocates only for a row wider than that. After an
    // error the vector holds the columns decoded before the failing one.
    values.clear();
    core::io::Buf buf(payload);
    values.reserve(columns.size());
    for (const auto& column : columns) {
        auto next = buf.peek();
        if (!next) {
            return fail(core::Error::protocol(
                fmt::format("text row ended after {} of {} columns (vorn_mysql::protocol::text::row:{})",
                            values.size(), columns.size(), __LINE__)));
        }
        // The NULL marker stands where a length would, so it is consumed here before the length is
        // read.
        if (*next == 0xFB) {
            VORN_CHECK(buf.advance(1));
            values.emplace_back(std::nullopt);
            continue;
        }
        VORN_TRY(auto length, io::get_uint_lenenc(buf));
        if (length > buf.remaining()) {
            return fail(core::Error::protocol(fmt::format(
                "buffer exhausted when reading data for column {}; decoded length is {}, but only {} bytes remain in buffer. Malformed packet or protocol error? (vorn_mysql::protocol::text::row:27)",
                column.debug(), length, buf.remaining())));
        }
        if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
            if (length > std::numeric_limits<std::size_t>::max()) {
                return fail(core::Error::protocol(fmt::format(
                    "TextRow length out of range: {} (vorn_mysql::protocol::text::row:34)", length)));
            }
        }
        // Taken after the length prefix, so the range covers the value alone: 03 61 62 63 FB for
        // two columns gives start 1, length 3, then nullopt. An empty string gives length 0 and
        // stays distinct from NULL.
        std::size_t start = buf.position();
        VORN_CHECK(buf.advance(static_cast<std::size_t>(length)));
        values.emplace_back(ValueRange{start, static_cast<std::size_t>(length)});
    }
    return {};
}

Result<Row, core::Error> decode_text_row(std::shared_ptr<const std::vector<std::uint8_t>> payload,
                                         std::span<const MySqlColumn> columns) {
    // A null payload counts as an empty one: no columns give an empty row, while a first column
    // fails as ended after 0.
    if (!payload) payload = std::make_shared<const std::vector<std::uint8_t>>();
    VORN_TRY(auto values, decode_text_row_values(*payload, columns));
    return Row{std::move(payload), std::move(values)};
}

}  // namespace vorn::mysql::protocol::text
