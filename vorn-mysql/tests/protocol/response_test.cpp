// Decoders and encoders of the command and response payloads, fed bytes
// directly: valid, truncated and malformed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn-mysql/src/io/buf_mut.hpp"
#include "vorn-mysql/src/protocol/response/eof.hpp"
#include "vorn-mysql/src/protocol/response/err.hpp"
#include "vorn-mysql/src/protocol/response/ok.hpp"
#include "vorn-mysql/src/protocol/statement/prepare.hpp"
#include "vorn-mysql/src/protocol/statement/prepare_ok.hpp"
#include "vorn-mysql/src/protocol/statement/stmt_close.hpp"
#include "vorn-mysql/src/protocol/text/column.hpp"
#include "vorn-mysql/src/protocol/text/ping.hpp"
#include "vorn-mysql/src/protocol/text/query.hpp"
#include "vorn-mysql/src/protocol/text/quit.hpp"
#include "vorn-mysql/src/protocol/text/row.hpp"
#include "vorn-mysql/src/query_result.hpp"

namespace vorn::mysql::protocol {
namespace {

using ByteVec = std::vector<std::uint8_t>;
using response::EofPacket;
using response::ErrPacket;
using response::OkPacket;
using response::Status;

constexpr Capabilities kProtocol41 = Capabilities::from_bits_truncate(Capabilities::PROTOCOL_41);
// The two constants differ only in DEPRECATE_EOF, the flag that decides which layout
// from_end_of_rows expects.
constexpr Capabilities kDeprecateEof =
    Capabilities::from_bits_truncate(Capabilities::PROTOCOL_41 | Capabilities::DEPRECATE_EOF);

// Taking a list of vectors lets a case mix braced header bytes with text() in one expression. The
// parts are joined in order with nothing between them.
ByteVec concat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// Only the characters are copied. No terminator or length is added, so a case that needs one has
// to spell it out.
ByteVec text(std::string_view s) {
    return ByteVec(s.begin(), s.end());
}

// The protocol message of a failed result, or a note that it did not fail so.
template <class T>
std::string protocol_error(const Result<T, core::Error>& result) {
    // A result that decoded gives a marker instead of an empty string. The marker equals no
    // expected message and holds neither phrase of is_truncation, so an unexpected success fails
    // both kinds of check.
    if (result.has_value()) return "<decoded>";
    const auto* protocol = result.error().template get<core::Error::Protocol>();
    return protocol != nullptr ? protocol->message
                               : "<not a protocol error: " + result.error().display() + ">";
}

// Truncation is recognised by wording alone: "remain" from the buffer reads and "ended after" from
// the text row decoder. A decoder that words it differently fails the truncation checks until its
// phrase is added here.
bool is_truncation(const std::string& message) {
    return message.find("remain") != std::string::npos || message.find("ended after") != std::string::npos;
}

TEST(OkPacket, DecodesFieldsAndIgnoresTheInfoString) {
    struct Case {
        ByteVec payload;
        OkPacket ok;
    };
    // In the second case 0xFE is accepted as a header, and 0xFC, 0x00, 0x01 is a length-encoded
    // 256 for the insert id. In the last one 0x0C, 0x80 is status 0x800C, of which only 0x0008 is
    // kept.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, {0, 0, Status{0x0002}, 0}},
        {{0xFE, 0x05, 0xFC, 0x00, 0x01, 0x03, 0x00, 0x02, 0x00}, {5, 256, Status{0x0003}, 2}},
        {concat({{0x00, 0x01, 0x02, 0x22, 0x00, 0x01, 0x00}, text("Rows matched: 1")}),
         {1, 2, Status{0x0022}, 1}},
        {{0x00, 0x00, 0x00, 0x0C, 0x80, 0x00, 0x00}, {0, 0, Status{0x0008}, 0}},  // unnamed bits dropped
    };
    for (const auto& c : cases) {
        auto ok = OkPacket::decode(c.payload);
        ASSERT_TRUE(ok.has_value()) << protocol_error(ok);
        EXPECT_EQ(ok->affected_rows, c.ok.affected_rows);
        EXPECT_EQ(ok->last_insert_id, c.ok.last_insert_id);
        EXPECT_EQ(ok->status, c.ok.status);
        // Warnings come last among the fields read. In the third case the info string follows
        // them, and decoding succeeds without consuming it.
        EXPECT_EQ(ok->warnings, c.ok.warnings);
    }
}

TEST(OkPacket, RejectsAWrongHeaderAndTruncatedFields) {
    EXPECT_EQ(protocol_error(OkPacket::decode(ByteVec{0x01, 0, 0, 0, 0, 0, 0})),
              "expected 0x00 or 0xfe (OK_Packet) but found 0x01 (vorn_mysql::protocol::response::ok:21)");
    // One byte is enough to reject the packet: the header is judged before the missing fields are
    // noticed, so this is a header error and not a truncation.
    EXPECT_EQ(protocol_error(OkPacket::decode(ByteVec{0xFF})),
              "expected 0x00 or 0xfe (OK_Packet) but found 0xff (vorn_mysql::protocol::response::ok:21)");
    // The cuts fall before the header, before each length-encoded number, inside the status, and
    // inside the warnings. In the last payload 0xFD promises three bytes and only one follows.
    const ByteVec truncated[] = {{},
                                 {0x00},
                                 {0x00, 0x00},
                                 {0x00, 0x00, 0x00, 0x02},
                                 {0x00, 0x00, 0x00, 0x02, 0x00, 0x00},
                                 {0x00, 0xFD, 0x01}};
    for (const auto& payload : truncated)
        EXPECT_TRUE(is_truncation(protocol_error(OkPacket::decode(payload))));
}

// A state is read only when PROTOCOL_41 was negotiated and a '#' follows the code; it is then the
// next five characters. Otherwise everything after the code is the message.
TEST(ErrPacket, SqlStateNeedsProtocol41AndTheMarker) {
    struct Case {
        ByteVec payload;
        Capabilities capabilities;
        std::uint16_t code;
        std::optional<std::string> state;
        std::string message;
    };
    // The code is stored low byte first: 0x28, 0x04 is 0x0428 = 1064. Without the capability the
    // '#' and the state stay in the message. An empty message is valid, both after a state and
    // directly after the code.
    const Case cases[] = {
        {concat({{0xFF, 0x28, 0x04}, text("#42000You have an error")}), kProtocol41, 1064, "42000",
         "You have an error"},
        {concat({{0xFF, 0x28, 0x04}, text("#42000You have an error")}), Capabilities(), 1064, std::nullopt,
         "#42000You have an error"},
        {concat({{0xFF, 0x15, 0x04}, text("Access denied")}), kProtocol41, 1045, std::nullopt,
         "Access denied"},
        {concat({{0xFF, 0x26, 0x04}, text("#23000")}), kProtocol41, 1062, "23000", ""},
        {{0xFF, 0x01, 0x00}, kProtocol41, 1, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        auto err = ErrPacket::decode(c.payload, c.capabilities);
        ASSERT_TRUE(err.has_value()) << protocol_error(err);
        EXPECT_EQ(err->error_code, c.code);
        EXPECT_EQ(err->sql_state, c.state);
        EXPECT_EQ(err->error_message, c.message);
    }
    auto err = ErrPacket::decode(concat({{0xFF, 0x28, 0x04}, text("#42000bad")}), kProtocol41);
    // The packet is moved from, since the conversion takes over its contents; err must not be read
    // after this line.
    auto db = std::move(err).value().into_database_error();
    EXPECT_EQ(db.display(), "1064 (42000): bad");
}

TEST(ErrPacket, RejectsWrongHeaderShortStateAndInvalidUtf8) {
    EXPECT_EQ(protocol_error(ErrPacket::decode(ByteVec{0x0A, 0, 0}, kProtocol41)),
              "expected 0xff (ERR_Packet) but found 0xa (vorn_mysql::protocol::response::err:22)");
    // Only one of the two code bytes is present.
    EXPECT_TRUE(is_truncation(protocol_error(ErrPacket::decode(ByteVec{0xFF, 0x01}, kProtocol41))));
    // The marker commits the decoder to five state characters. With three left it must report
    // truncation and not fall back to reading "#420" as the message.
    EXPECT_TRUE(
        is_truncation(protocol_error(ErrPacket::decode(concat({{0xFF, 1, 0}, text("#420")}), kProtocol41))));
    // The index counts from the start of the state, after the '#': '4' is at 0 and the bad byte at
    // 1.
    EXPECT_EQ(
        protocol_error(ErrPacket::decode(ByteVec{0xFF, 1, 0, '#', '4', 0xFF, '0', '0', '0'}, kProtocol41)),
        "invalid utf-8 sequence of 1 bytes from index 1 (vorn_core::io::buf:51)");
    // 0xC3 opens a two-byte sequence and the payload ends there, so the error is "incomplete"
    // rather than "invalid". The index counts from the start of the message, past "ok".
    EXPECT_EQ(protocol_error(ErrPacket::decode(ByteVec{0xFF, 1, 0, 'o', 'k', 0xC3}, kProtocol41)),
              "incomplete utf-8 byte sequence from index 2 (vorn_core::io::buf:51)");
}

TEST(EofPacket, DecodesWarningsThenStatus) {
    // Warnings precede the status here, the reverse of an OK packet. Reading them in the wrong
    // order would give 0x22 warnings and status 3.
    auto eof = EofPacket::decode(ByteVec{0xFE, 0x03, 0x00, 0x22, 0x00});
    ASSERT_TRUE(eof.has_value());
    EXPECT_EQ(eof->warnings, 3);
    EXPECT_EQ(eof->status, Status{0x0022});
    EXPECT_EQ(protocol_error(EofPacket::decode(ByteVec{0x00, 0, 0, 0, 0})),
              "expected 0xfe (EOF_Packet) but found 0x0 (vorn_mysql::protocol::response::eof:25)");
    // Four bytes hold the header, the warnings and half of the status.
    EXPECT_TRUE(is_truncation(protocol_error(EofPacket::decode(ByteVec{0xFE, 0x03, 0x00, 0x22}))));
}

TEST(EofPacket, EndOfRowsFollowsTheNegotiatedCapabilities) {
    // 0xFE, affected rows 0, last insert id 0, status 0x0002, warnings 0x0001.
    ByteVec ok_form = {0xFE, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
    // With DEPRECATE_EOF the closing packet has the OK layout, even though it still starts with
    // 0xFE. Its status comes before its warnings, and both end up in the same EofPacket fields as
    // from the older form.
    auto as_ok = EofPacket::from_end_of_rows(ok_form, kDeprecateEof);
    ASSERT_TRUE(as_ok.has_value()) << protocol_error(as_ok);
    EXPECT_EQ(as_ok->warnings, 1);
    EXPECT_EQ(as_ok->status, Status{Status::SERVER_STATUS_AUTOCOMMIT});

    // 0xFE, warnings 0x0000, status 0x0002.
    ByteVec eof_form = {0xFE, 0x00, 0x00, 0x02, 0x00};
    auto as_eof = EofPacket::from_end_of_rows(eof_form, kProtocol41);
    ASSERT_TRUE(as_eof.has_value());
    EXPECT_EQ(as_eof->warnings, 0);
    EXPECT_EQ(as_eof->status, Status{Status::SERVER_STATUS_AUTOCOMMIT});
    // The capabilities pick the layout, not the packet's length. Read as OK, these five bytes give
    // 0 rows, insert id 0 and status 0x0002, and then nothing is left for the warnings.
    EXPECT_TRUE(is_truncation(protocol_error(EofPacket::from_end_of_rows(eof_form, kDeprecateEof))));
}

TEST(PrepareOk, ReadsTheFirstTwelveBytes) {
    // The layout is the status byte, a four-byte statement id, two bytes each for columns and
    // params, one filler byte at index 9, and the warnings at 10 and 11. The distinct values 1 to
    // 4 expose any swapped fields.
    ByteVec payload = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x04, 0x00};
    auto ok = statement::PrepareOk::decode(payload);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->statement_id, 1u);
    EXPECT_EQ(ok->columns, 2);
    EXPECT_EQ(ok->params, 3);
    EXPECT_EQ(ok->warnings, 4);

    // Twelve bytes are a minimum, not an exact length: the four extra bytes are ignored and the
    // warnings are still read from index 10.
    ByteVec longer = concat({payload, {0xAA, 0xBB, 0xCC, 0xDD}});
    auto from_16 = statement::PrepareOk::decode(longer);
    ASSERT_TRUE(from_16.has_value());
    EXPECT_EQ(from_16->warnings, 4);

    // The size is checked as a whole, so the message names the total of 11 bytes and not the field
    // that was cut.
    EXPECT_EQ(
        protocol_error(statement::PrepareOk::decode(ByteVec(payload.begin(), payload.end() - 1))),
        "PrepareOk expected 12 bytes but got 11 bytes (vorn_mysql::protocol::statement::prepare_ok:23)");
    EXPECT_EQ(protocol_error(statement::PrepareOk::decode(ByteVec{})),
              "PrepareOk expected 12 bytes but got 0 bytes (vorn_mysql::protocol::statement::prepare_ok:23)");
    // The payload keeps its full length, so that only the status byte can be the cause of the
    // error.
    ByteVec bad_status = payload;
    bad_status[0] = 0xFF;
    EXPECT_EQ(protocol_error(statement::PrepareOk::decode(bad_status)),
              "expected 0x00 (COM_STMT_PREPARE_OK) but found 0xff "
              "(vorn_mysql::protocol::statement::prepare_ok:28)");
}

// A column definition with the given alias, name, type code and flags.
ByteVec column_definition(std::string_view alias, std::string_view name, std::uint8_t type,
                          std::uint16_t flags) {
    ByteVec out;
    // The order is catalog, schema, table alias, table, column alias, column name. The fixed texts
    // all differ, so fields read in the wrong order do not pass unnoticed.
    for (std::string_view s : {std::string_view("def"), std::string_view("db"), std::string_view("t"),
                               std::string_view("tbl"), alias, name}) {
        io::put_bytes_lenenc(out, core::io::as_bytes(s));
    }
    // 0x0C is the size of the fixed fields that follow: 2 for the character set, 4 for the maximum
    // size, 1 for the type, 2 for the flags, 1 for the decimals and 2 of filler, 12 in total.
    out.push_back(0x0C);
    core::io::put_u16_le(out, 0x21);
    core::io::put_u32_le(out, 11);
    out.push_back(type);
    core::io::put_u16_le(out, flags);
    // The first of these three zeros is the decimals; the other two are the filler.
    out.push_back(0x00);
    out.push_back(0x00);
    out.push_back(0x00);
    return out;
}

TEST(ColumnDefinition, DecodesEveryField) {
    // The definition borrows the payload.
    ByteVec payload = column_definition("a", "id", 0x03, 0x4021);
    auto def = text::ColumnDefinition::decode(payload);
    ASSERT_TRUE(def.has_value()) << protocol_error(def);
    EXPECT_EQ(ByteVec(def->catalog.begin(), def->catalog.end()), text("def"));
    EXPECT_EQ(ByteVec(def->schema.begin(), def->schema.end()), text("db"));
    EXPECT_EQ(ByteVec(def->table_alias.begin(), def->table_alias.end()), text("t"));
    EXPECT_EQ(ByteVec(def->table.begin(), def->table.end()), text("tbl"));
    EXPECT_EQ(*def->alias(), "a");
    EXPECT_EQ(*def->name(), "id");
    EXPECT_EQ(def->char_set, 0x21);
    EXPECT_EQ(def->max_size, 11u);
    EXPECT_EQ(def->type, text::ColumnType::Long);
    // 0x4021 is 0x4000 + 0x0020 + 0x0001, and only the two lower bits have names among the flags.
    EXPECT_EQ(def->flags, text::ColumnFlags{text::ColumnFlags::NOT_NULL | text::ColumnFlags::UNSIGNED})
        << "bit 0x4000 is dropped";
    EXPECT_EQ(def->decimals, 0);
}

TEST(ColumnDefinition, RejectsUnknownTypesAndTruncation) {
    // The type code 14 has no ColumnType, so decoding fails instead of passing on an unnamed
    // value. The message shows it in hex, as 0x0e.
    EXPECT_EQ(protocol_error(text::ColumnDefinition::decode(column_definition("", "x", 14, 0))),
              "unknown column type 0x0e (vorn_mysql::protocol::text::column:257)");
    ByteVec full = column_definition("a", "id", 0x03, 0);
    // Cut anywhere before the decimals byte: inside the strings or the fixed fields.
    for (std::size_t size = 0; size + 3 < full.size(); ++size) {
        // The definition is 31 bytes long: 18 of strings, the length byte and 12 fixed. The sizes
        // run from 0 to 27, and at 27 the flags are still one byte short.
        auto def = text::ColumnDefinition::decode(core::io::Bytes(full).first(size));
        EXPECT_FALSE(def.has_value()) << size;
        EXPECT_TRUE(is_truncation(protocol_error(def))) << size << ": " << protocol_error(def);
    }
    // 29 bytes end exactly with the decimals, the last field the decoder needs.
    EXPECT_TRUE(text::ColumnDefinition::decode(core::io::Bytes(full).first(full.size() - 2)).has_value())
        << "the filler is not read";
}

TEST(ColumnDefinition, LabelsByAliasElseName) {
    struct Case {
        std::string_view alias;
        std::string_view name;
        std::string_view label;
    };
    const Case cases[] = {{"", "id", "id"}, {"total", "count(*)", "total"}, {"x", "", "x"}};
    for (const auto& c : cases) {
        ByteVec payload = column_definition(c.alias, c.name, 0x08, 0x0001);
        auto def = text::ColumnDefinition::decode(payload);
        ASSERT_TRUE(def.has_value());
        // The second argument becomes the column's ordinal. The label is the alias unless that is
        // empty, and then the name.
        auto column = text::column_from_definition(*def, 3);
        ASSERT_TRUE(column.has_value());
        EXPECT_EQ(column->name.view(), c.label);
        EXPECT_EQ(column->ordinal, 3u);
        EXPECT_EQ(column->type_info.type, text::ColumnType::LongLong);
        EXPECT_EQ(column->type_info.max_size, 11u);
        EXPECT_EQ(column->flags, text::ColumnFlags{text::ColumnFlags::NOT_NULL});
    }
    // The strings stay raw bytes while decoding, so a bad alias surfaces only in alias() or when a
    // column is built from the definition. Such errors carry no location suffix, unlike those of
    // ErrPacket.
    ByteVec bad_payload = column_definition("\xFF", "id", 0x08, 0);
    auto bad = text::ColumnDefinition::decode(bad_payload);
    ASSERT_TRUE(bad.has_value()) << "names are checked only when read";
    EXPECT_EQ(protocol_error(bad->alias()), "invalid utf-8 sequence of 1 bytes from index 0");
    EXPECT_EQ(protocol_error(text::column_from_definition(*bad, 0)),
              "invalid utf-8 sequence of 1 bytes from index 0");
}

// The columns are named c0, c1 and so on. The names matter because the overrun error prints the
// column it stopped at.
std::vector<MySqlColumn> columns(std::size_t n) {
    std::vector<MySqlColumn> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].ordinal = i;
        out[i].name = core::ext::UStr::make("c" + std::to_string(i));
        out[i].type_info = MySqlTypeInfo::from_column(text::ColumnType::VarString, {}, 255);
    }
    return out;
}

TEST(TextRow, RecordsNullEmptyAndValueRanges) {
    // A range is the offset and length of the value without its prefix. 0xFB at 0 is NULL; 0x00 at
    // 1 is an empty string, {2, 0}; 0x03 at 2 puts "abc" at {3, 3}. NULL and empty must stay
    // distinct.
    ByteVec payload = {0xFB, 0x00, 0x03, 'a', 'b', 'c', 0xFB};
    auto row = text::decode_text_row(std::make_shared<const ByteVec>(payload), columns(4));
    ASSERT_TRUE(row.has_value()) << protocol_error(row);
    ASSERT_EQ(row->len(), 4u);
    EXPECT_EQ(row->values[0], std::nullopt);
    EXPECT_EQ(row->values[1], (ValueRange{2, 0}));
    EXPECT_EQ(row->values[2], (ValueRange{3, 3}));
    EXPECT_EQ(row->values[3], std::nullopt);
    // get applies the stored range to the payload handed to the row, while a NULL column yields no
    // value.
    EXPECT_EQ(core::io::as_text(*row->get(2)), "abc");
    EXPECT_FALSE(row->get(0).has_value());

    ByteVec long_value = {0xFC, 0x2C, 0x01};
    // The prefix takes three bytes and announces 0x012C = 300, so the value starts at offset 3.
    long_value.resize(3 + 300, 'x');
    auto long_row = text::decode_text_row_values(long_value, columns(1));
    ASSERT_TRUE(long_row.has_value());
    EXPECT_EQ((*long_row)[0], (ValueRange{3, 300}));
}

TEST(TextRow, RejectsValuesThatOverrunOrAreMissing) {
    auto cols = columns(2);
    // The first column takes 0x01, 'a'. The second announces 5 bytes with 2 left, and the error
    // has to name that second column.
    auto overrun = text::decode_text_row_values(ByteVec{0x01, 'a', 0x05, 'x', 'y'}, cols);
    EXPECT_EQ(
        protocol_error(overrun),
        "buffer exhausted when reading data for column " + cols[1].debug() +
            "; decoded length is 5, but only 2 bytes remain in buffer. Malformed packet or protocol error? "
            "(vorn_mysql::protocol::text::row:27)");
    // rfind with position 0 tests for a prefix, which leaves the line number at the end of the
    // message unchecked.
    EXPECT_EQ(protocol_error(text::decode_text_row_values(ByteVec{0x01, 'a'}, cols))
                  .rfind("text row ended after 1 of 2 columns (vorn_mysql::protocol::text::row:", 0),
              0u);
    // 0xFC needs two length bytes and has one, so the length itself is cut, not the value.
    EXPECT_TRUE(
        is_truncation(protocol_error(text::decode_text_row_values(ByteVec{0x01, 'a', 0xFC, 0x01}, cols))));
    // 0xFE introduces an eight-byte length, here 2^64 - 1. Added to offset 9 it would wrap round
    // to 8 and seem to fit, so the length has to be compared with the bytes remaining.
    auto huge =
        text::decode_text_row_values(ByteVec{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, cols);
    EXPECT_NE(protocol_error(huge).find("decoded length is 18446744073709551615, but only 0 bytes remain"),
              std::string::npos);
}

TEST(Commands, EncodeTheirCodeAndBody) {
    ByteVec out;
    text::Query{"SELECT 1"}.encode(out);
    EXPECT_EQ(out, concat({{0x03}, text("SELECT 1")}));
    out.clear();
    statement::Prepare{"SELECT ?"}.encode(out);
    EXPECT_EQ(out, concat({{0x16}, text("SELECT ?")}));
    out.clear();
    statement::StmtClose{0x01020304}.encode(out);
    // The statement id is written lowest byte first.
    EXPECT_EQ(out, (ByteVec{0x19, 0x04, 0x03, 0x02, 0x01}));
    out.clear();
    // encode appends and does not clear, so two commands in a row leave both codes in the buffer.
    // That is why out is cleared between the earlier cases.
    text::Ping{}.encode(out);
    text::Quit{}.encode(out);
    EXPECT_EQ(out, (ByteVec{0x0E, 0x01}));
}

TEST(QueryResult, ExtendingAddsRowsAndKeepsTheLastInsertId) {
    MySqlQueryResult total;
    EXPECT_EQ(total, (MySqlQueryResult{0, 0}));
    total.extend({3, 10});
    // The rows add up to 3 + 2 = 5, while the insert id ends as the later result's 0 and not as
    // the earlier 10.
    total.extend({2, 0});
    EXPECT_EQ(total, (MySqlQueryResult{5, 0}));
}

}  // namespace
}  // namespace vorn::mysql::protocol
