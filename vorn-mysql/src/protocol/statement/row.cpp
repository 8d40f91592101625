/*
 * Splits a binary row into one optional range per column without converting or copying the values.
 * The row does not describe itself: the column types decide how many bytes each value takes, so
 * the columns must be those of the result set the row belongs to. One wrong type shifts the ranges
 * after it, and the check for leftover bytes at the end catches some such mismatches.
 */
#include "vorn-mysql/src/protocol/statement/row.hpp"

#include <fmt/format.h>

#include <limits>

#include "vorn-mysql/src/io/buf.hpp"

namespace vorn::mysql::protocol::statement {

namespace {

using text::ColumnType;

// The byte width of a fixed-width type; -1 for a one-byte length prefix (the
// date and time types); none for length-encoded values.
std::optional<int> fixed_width(ColumnType type) {
    switch (type) {
        case ColumnType::Tiny:
            return 1;
        case ColumnType::Short:
        case ColumnType::Year:
            return 2;
        case ColumnType::Long:
        case ColumnType::Int24:
        case ColumnType::Float:
            return 4;
        case ColumnType::LongLong:
        case ColumnType::Double:
            return 8;
        // Takes no bytes; if the bitmap does not mark the column NULL, it gets an empty range, not
        // an absent one.
        case ColumnType::Null:
            return 0;
        case ColumnType::Date:
        case ColumnType::Datetime:
        case ColumnType::Timestamp:
        case ColumnType::Time:
            return -1;
        default:
            return std::nullopt;
    }
}

// The column is zero-based. __LINE__ is expanded here, so the message has the same line whichever
// check failed.
core::Error short_row(std::size_t column, std::size_t columns) {
    return core::Error::protocol(
        fmt::format("binary row ended inside column {} of {} (vorn_mysql::protocol::statement::row:{})",
                    column, columns, __LINE__));
}

}  // namespace

Result<std::vector<std::optional<ValueRange>>, core::Error> decode_binary_row_values(
    core::io::Bytes payload, std::span<const MySqlColumn> columns) {
    std::vector<std::optional<ValueRange>> values;
    VORN_CHECK(decode_binary_row_values(payload, columns, values));
    return values;
}

Result<void, core::Error> decode_binary_row_values(core::io::Bytes payload,
                                                   std::span<const MySqlColumn> columns,
                                                   std::vector<std::optional<ValueRange>>& values) {
    // After an error values may hold the columns read before it, so it is only meaningful on
    // success.
    values.clear();
    core::io::Buf buf(payload);
    VORN_TRY(auto header, buf.get_u8());
    if (header != 0x00) {
        return fail(core::Error::protocol(
            fmt::format("binary row starts with 0x{:02x}, not 0x00 (vorn_mysql::protocol::statement::row:{})",
                        header, __LINE__)));
    }
    // Two reserved bits plus one per column, rounded up to bytes: 6 columns need 1 byte, 7 need 2.
    std::size_t bitmap_len = (columns.size() + 9) / 8;
    if (buf.remaining() < bitmap_len) return fail(short_row(0, columns.size()));
    VORN_TRY(auto bitmap, buf.get_bytes(bitmap_len));

    values.reserve(columns.size());
    for (std::size_t index = 0; index < columns.size(); ++index) {
        // Column 6 has bit 8, the lowest bit of the second byte.
        std::size_t bit = index + 2;
        if (bitmap[bit / 8] & (1u << (bit % 8))) {
            values.emplace_back(std::nullopt);
            continue;
        }
        std::optional<int> width = fixed_width(columns[index].type_info.type);
        std::size_t length;
        if (width && *width >= 0) {
            length = static_cast<std::size_t>(*width);
        } else if (width) {
            // The prefix is consumed here and stays out of the range; a zero prefix gives an empty
            // range.
            auto prefix = buf.get_u8();
            if (!prefix) return fail(short_row(index, columns.size()));
            length = *prefix;
        } else {
            auto encoded = io::get_uint_lenenc(buf);
            if (!encoded) return fail(short_row(index, columns.size()));
            // Compared while still 64 bits wide, so the cast cannot cut a huge length down to one
            // that fits.
            if (*encoded > buf.remaining()) return fail(short_row(index, columns.size()));
            length = static_cast<std::size_t>(*encoded);
        }
        if (length > buf.remaining()) return fail(short_row(index, columns.size()));
        // Taken after any prefix and before the advance. The buffer spans the whole payload, so
        // this is the offset Row::get expects.
        std::size_t start = buf.position();
        VORN_CHECK(buf.advance(length));
        values.emplace_back(ValueRange{start, length});
    }
    if (!buf.empty()) {
        return fail(core::Error::protocol(fmt::format(
            "{} bytes after the last column of a binary row (vorn_mysql::protocol::statement::row:{})",
            buf.remaining(), __LINE__)));
    }
    return {};
}

}  // namespace vorn::mysql::protocol::statement
