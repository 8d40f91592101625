/*
 * Turns received payloads into plain structs and appends command payloads to a byte buffer. Each
 * decoder lays a Buf over the payload and consumes fields strictly in wire order, so a short
 * payload ends in an error from the read that runs out, and moving one read shifts the meaning of
 * those after it. Decoders with a marker byte check it before anything else and report the byte
 * they found. Strings are copied out, so results do not depend on the payload's lifetime. Bytes
 * left after the last wanted field are ignored.
 */
#include "connection/wire.hpp"

#include <fmt/format.h>

#include "../../vorn-core/src/io/utf8.hpp"
#include "io/buf.hpp"
#include "../../vorn-core/src/io/buf.hpp"

namespace vorn::mysql::connection::wire {

using core::Error;
using protocol::Capabilities;


namespace {

// Copies the bytes as they are, without a UTF-8 check, because text row values may hold binary
// data.
Result<std::string, Error> get_str_lenenc(core::io::Buf& in) {
    VORN_TRY(auto b, io::get_bytes_lenenc(in));
    return std::string(b.begin(), b.end());
}

// Used for the parts of an error packet, where invalid UTF-8 becomes a protocol error instead of
// reaching messages and logs.
Result<std::string, Error> utf8_text(std::span<const std::uint8_t> bytes) {
    if (auto bad = core::io::check_utf8(bytes)) return fail(Error::protocol(bad->display()));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result<OkInfo, Error> decode_ok(std::span<const std::uint8_t> payload) {
    core::io::Buf in(payload);
    VORN_TRY(std::uint8_t header, in.get_u8());
    // Both headers are valid: 0xFE marks an OK packet sent where older protocol variants end a
    // result set with an EOF packet.
    if (header != 0x00 && header != 0xFE)
        return fail(Error::protocol(fmt::format(
            "expected 0x00 or 0xfe (OK_Packet) but found 0x{:02x} (vorn_mysql::protocol::response::ok:21)", header)));
    OkInfo ok;
    VORN_TRY(ok.affected_rows, io::get_uint_lenenc(in));
    VORN_TRY(ok.last_insert_id, io::get_uint_lenenc(in));
    VORN_TRY(ok.status, in.get_u16_le());
    VORN_TRY(ok.warnings, in.get_u16_le());
    return ok;
}

Result<MySqlDatabaseError, Error> decode_err(std::span<const std::uint8_t> payload, Capabilities capabilities) {
    core::io::Buf in(payload);
    VORN_TRY(std::uint8_t header, in.get_u8());
    if (header != 0xFF)
        return fail(Error::protocol(fmt::format(
            "expected 0xff (ERR_Packet) but found 0x{:x} (vorn_mysql::protocol::response::err:22)", header)));
    VORN_TRY(std::uint16_t code, in.get_u16_le());
    std::optional<std::string> state;
    // 0x23 is '#', which introduces the five-byte SQL state. The remaining() test must come before
    // rest()[0], as the packet may end after the code. Without the marker the state stays empty
    // and the rest is all message.
    if (capabilities.contains(Capabilities::PROTOCOL_41) && in.remaining() > 0 && in.rest()[0] == 0x23) {
        VORN_TRY(auto marker, in.get_u8());
        (void)marker;
        VORN_TRY(auto raw, in.get_bytes(5));
        VORN_TRY(state, utf8_text(raw));
    }
    // The message has no length prefix; it runs to the end of the payload.
    VORN_TRY(auto message, utf8_text(in.rest()));
    return MySqlDatabaseError(code, std::move(state), std::move(message));
}

Result<EofInfoRaw, Error> decode_eof(std::span<const std::uint8_t> payload) {
    core::io::Buf in(payload);
    VORN_TRY(std::uint8_t header, in.get_u8());
    if (header != 0xFE)
        return fail(Error::protocol(fmt::format(
            "expected 0xfe (EOF_Packet) but found 0x{:x} (vorn_mysql::protocol::response::eof:25)", header)));
    EofInfoRaw eof;
    // Warnings come before status here, the reverse of the order in decode_ok.
    VORN_TRY(eof.warnings, in.get_u16_le());
    VORN_TRY(eof.status, in.get_u16_le());
    return eof;
}

Result<std::uint64_t, Error> decode_column_count(std::span<const std::uint8_t> payload) {
    core::io::Buf in(payload);
    return io::get_uint_lenenc(in);
}

Result<PrepareOkInfo, Error> decode_prepare_ok(std::span<const std::uint8_t> payload) {
    // The fixed part is 12 bytes: 1 status, 4 statement id, 2 columns, 2 parameters, 1 filler and
    // 2 warnings.
    if (payload.size() < 12)
        return fail(Error::protocol(fmt::format(
            "PrepareOk expected 12 bytes but got {} bytes (vorn_mysql::protocol::statement::prepare_ok:23)",
            payload.size())));
    core::io::Buf in(payload);
    VORN_TRY(std::uint8_t status, in.get_u8());
    if (status != 0x00)
        return fail(Error::protocol(fmt::format(
            "expected 0x00 (COM_STMT_PREPARE_OK) but found 0x{:02x} (vorn_mysql::protocol::statement::prepare_ok:28)",
            status)));
    PrepareOkInfo ok;
    VORN_TRY(ok.statement_id, in.get_u32_le());
    VORN_TRY(ok.columns, in.get_u16_le());
    VORN_TRY(ok.params, in.get_u16_le());
    // The filler byte is read only to move on to the warnings.
    VORN_TRY(auto reserved, in.get_u8());
    (void)reserved;
    VORN_TRY(ok.warnings, in.get_u16_le());
    return ok;
}

Result<ColumnDefinitionInfo, Error> decode_column_definition(std::span<const std::uint8_t> payload) {
    core::io::Buf in(payload);
    ColumnDefinitionInfo def;
    // These three strings are not kept, but each must be read to find where the next field starts.
    VORN_TRY(auto catalog, get_str_lenenc(in));
    VORN_TRY(auto schema, get_str_lenenc(in));
    VORN_TRY(auto table_alias, get_str_lenenc(in));
    (void)catalog, (void)schema, (void)table_alias;
    VORN_TRY(def.table, get_str_lenenc(in));
    VORN_TRY(def.alias, get_str_lenenc(in));
    VORN_TRY(def.name, get_str_lenenc(in));
    // This is the length of the fixed-size fields that follow; they are read by their known
    // widths, so the value is dropped.
    VORN_TRY(auto fixed_len, io::get_uint_lenenc(in));
    (void)fixed_len;
    VORN_TRY(def.charset, in.get_u16_le());
    VORN_TRY(def.max_size, in.get_u32_le());
    VORN_TRY(def.type, in.get_u8());
    VORN_TRY(def.flags, in.get_u16_le());
    VORN_TRY(def.decimals, in.get_u8());
    return def;
}

Result<std::vector<std::optional<std::string>>, Error> decode_text_row(std::span<const std::uint8_t> payload,
                                                                       std::size_t columns) {
    core::io::Buf in(payload);
    std::vector<std::optional<std::string>> values;
    values.reserve(columns);
    for (std::size_t i = 0; i < columns; ++i) {
        // NULL must be tested before the length is read, since get_uint_lenenc would take 0xFB as
        // a length of 251. With two columns, the payload 01 41 FB gives "A" and then NULL.
        if (in.remaining() > 0 && in.rest()[0] == 0xFB) {
            (void)in.get_u8();
            values.emplace_back();
            continue;
        }
        VORN_TRY(auto value, get_str_lenenc(in));
        values.emplace_back(std::move(value));
    }
    return values;
}

void encode_query(std::vector<std::uint8_t>& out, std::string_view sql) {
    // 0x03 is COM_QUERY; the SQL runs to the end of the packet, so it needs neither a length nor a
    // terminator.
    out.push_back(0x03);
    out.insert(out.end(), sql.begin(), sql.end());
}

void encode_prepare(std::vector<std::uint8_t>& out, std::string_view sql) {
    // 0x16 is COM_STMT_PREPARE, laid out like a query; decode_prepare_ok reads the successful
    // answer.
    out.push_back(0x16);
    out.insert(out.end(), sql.begin(), sql.end());
}

void encode_stmt_close(std::vector<std::uint8_t>& out, std::uint32_t statement_id) {
    // 0x19 is COM_STMT_CLOSE. The server sends no reply to it, so nothing must be read for it
    // afterwards.
    out.push_back(0x19);
    // Writes the id with its lowest byte first: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(statement_id >> (8 * i)));
}

}  // namespace vorn::mysql::connection::wire
