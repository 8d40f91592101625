#include "connection/wire.hpp"

#include <fmt/format.h>

#include "connection/auth.hpp"
#include "protocol/connect/reader.hpp"

namespace vorn::mysql::connection::wire {

using core::Error;
using protocol::Capabilities;
using protocol::connect::Reader;

namespace {

Result<std::uint64_t, Error> get_lenenc(Reader& in) {
    VORN_TRY(std::uint8_t first, in.u8());
    std::size_t width = first == 0xFC ? 2 : first == 0xFD ? 3 : first == 0xFE ? 8 : 0;
    if (width == 0) return std::uint64_t{first};
    VORN_TRY(auto b, in.bytes(width));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    return v;
}

Result<std::string, Error> get_str_lenenc(Reader& in) {
    VORN_TRY(std::uint64_t n, get_lenenc(in));
    if (n > in.remaining())
        return fail(Error::protocol(fmt::format(
            "length-encoded string of {} bytes but only {} bytes remain (vorn_mysql::connection::wire:39)", n,
            in.remaining())));
    VORN_TRY(auto b, in.bytes(static_cast<std::size_t>(n)));
    return std::string(b.begin(), b.end());
}

Result<std::string, Error> utf8_text(std::span<const std::uint8_t> bytes) {
    if (auto bad = utf8_error(bytes); !bad.empty()) return fail(Error::protocol(bad));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result<OkInfo, Error> decode_ok(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    VORN_TRY(std::uint8_t header, in.u8());
    if (header != 0x00 && header != 0xFE)
        return fail(Error::protocol(fmt::format(
            "expected 0x00 or 0xfe (OK_Packet) but found 0x{:02x} (vorn_mysql::protocol::response::ok:21)", header)));
    OkInfo ok;
    VORN_TRY(ok.affected_rows, get_lenenc(in));
    VORN_TRY(ok.last_insert_id, get_lenenc(in));
    VORN_TRY(ok.status, in.u16_le());
    VORN_TRY(ok.warnings, in.u16_le());
    return ok;
}

Result<MySqlDatabaseError, Error> decode_err(std::span<const std::uint8_t> payload, Capabilities capabilities) {
    Reader in(payload);
    VORN_TRY(std::uint8_t header, in.u8());
    if (header != 0xFF)
        return fail(Error::protocol(fmt::format(
            "expected 0xff (ERR_Packet) but found 0x{:x} (vorn_mysql::protocol::response::err:22)", header)));
    VORN_TRY(std::uint16_t code, in.u16_le());
    std::optional<std::string> state;
    if (capabilities.contains(Capabilities::PROTOCOL_41) && in.remaining() > 0 && in.rest()[0] == 0x23) {
        VORN_TRY(auto marker, in.u8());
        (void)marker;
        VORN_TRY(auto raw, in.bytes(5));
        VORN_TRY(state, utf8_text(raw));
    }
    VORN_TRY(auto message, utf8_text(in.rest()));
    return MySqlDatabaseError(code, std::move(state), std::move(message));
}

Result<EofInfoRaw, Error> decode_eof(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    VORN_TRY(std::uint8_t header, in.u8());
    if (header != 0xFE)
        return fail(Error::protocol(fmt::format(
            "expected 0xfe (EOF_Packet) but found 0x{:x} (vorn_mysql::protocol::response::eof:25)", header)));
    EofInfoRaw eof;
    VORN_TRY(eof.warnings, in.u16_le());
    VORN_TRY(eof.status, in.u16_le());
    return eof;
}

Result<std::uint64_t, Error> decode_column_count(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    return get_lenenc(in);
}

Result<PrepareOkInfo, Error> decode_prepare_ok(std::span<const std::uint8_t> payload) {
    if (payload.size() < 12)
        return fail(Error::protocol(fmt::format(
            "PrepareOk expected 12 bytes but got {} bytes (vorn_mysql::protocol::statement::prepare_ok:23)",
            payload.size())));
    Reader in(payload);
    VORN_TRY(std::uint8_t status, in.u8());
    if (status != 0x00)
        return fail(Error::protocol(fmt::format(
            "expected 0x00 (COM_STMT_PREPARE_OK) but found 0x{:02x} (vorn_mysql::protocol::statement::prepare_ok:28)",
            status)));
    PrepareOkInfo ok;
    VORN_TRY(ok.statement_id, in.u32_le());
    VORN_TRY(ok.columns, in.u16_le());
    VORN_TRY(ok.params, in.u16_le());
    VORN_TRY(auto reserved, in.u8());
    (void)reserved;
    VORN_TRY(ok.warnings, in.u16_le());
    return ok;
}

Result<ColumnDefinitionInfo, Error> decode_column_definition(std::span<const std::uint8_t> payload) {
    Reader in(payload);
    ColumnDefinitionInfo def;
    VORN_TRY(auto catalog, get_str_lenenc(in));
    VORN_TRY(auto schema, get_str_lenenc(in));
    VORN_TRY(auto table_alias, get_str_lenenc(in));
    (void)catalog, (void)schema, (void)table_alias;
    VORN_TRY(def.table, get_str_lenenc(in));
    VORN_TRY(def.alias, get_str_lenenc(in));
    VORN_TRY(def.name, get_str_lenenc(in));
    VORN_TRY(auto fixed_len, get_lenenc(in));
    (void)fixed_len;
    VORN_TRY(def.charset, in.u16_le());
    VORN_TRY(def.max_size, in.u32_le());
    VORN_TRY(def.type, in.u8());
    VORN_TRY(def.flags, in.u16_le());
    VORN_TRY(def.decimals, in.u8());
    return def;
}

Result<std::vector<std::optional<std::string>>, Error> decode_text_row(std::span<const std::uint8_t> payload,
                                                                       std::size_t columns) {
    Reader in(payload);
    std::vector<std::optional<std::string>> values;
    values.reserve(columns);
    for (std::size_t i = 0; i < columns; ++i) {
        if (in.remaining() > 0 && in.rest()[0] == 0xFB) {
            (void)in.u8();
            values.emplace_back();
            continue;
        }
        VORN_TRY(auto value, get_str_lenenc(in));
        values.emplace_back(std::move(value));
    }
    return values;
}

void put_lenenc(std::vector<std::uint8_t>& out, std::uint64_t v) {
    auto put_le = [&](std::uint64_t value, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    if (v <= 0xFA) {
        out.push_back(static_cast<std::uint8_t>(v));
    } else if (v <= 0xFFFF) {
        out.push_back(0xFC);
        put_le(v, 2);
    } else if (v <= 0xFFFFFF) {
        out.push_back(0xFD);
        put_le(v, 3);
    } else {
        out.push_back(0xFE);
        put_le(v, 8);
    }
}

void encode_query(std::vector<std::uint8_t>& out, std::string_view sql) {
    out.push_back(0x03);
    out.insert(out.end(), sql.begin(), sql.end());
}

void encode_prepare(std::vector<std::uint8_t>& out, std::string_view sql) {
    out.push_back(0x16);
    out.insert(out.end(), sql.begin(), sql.end());
}

void encode_stmt_close(std::vector<std::uint8_t>& out, std::uint32_t statement_id) {
    out.push_back(0x19);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(statement_id >> (8 * i)));
}

}  // namespace vorn::mysql::connection::wire
