#include "vorn-mysql/src/connection/executor.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "vorn-mysql/src/io/buf.hpp"
#include "vorn-mysql/src/protocol/response/eof.hpp"
#include "vorn-mysql/src/protocol/response/ok.hpp"
#include "vorn-mysql/src/protocol/statement/execute.hpp"
#include "vorn-mysql/src/protocol/statement/prepare.hpp"
#include "vorn-mysql/src/protocol/statement/prepare_ok.hpp"
#include "vorn-mysql/src/protocol/statement/row.hpp"
#include "vorn-mysql/src/protocol/statement/stmt_close.hpp"
#include "vorn-mysql/src/protocol/text/column.hpp"
#include "vorn-mysql/src/protocol/text/ping.hpp"
#include "vorn-mysql/src/protocol/text/query.hpp"
#include "vorn-mysql/src/protocol/text/quit.hpp"
#include "vorn-mysql/src/protocol/text/row.hpp"

namespace vorn::mysql::connection {

using core::Error;

MySqlConnection::MySqlConnection(MySqlStream stream, std::size_t statement_cache_capacity,
                                 core::LogSettings log_settings)
    : stream(std::move(stream)),
      statement_cache_capacity(statement_cache_capacity),
      log_settings(log_settings),
      statements(statement_cache_capacity) {}

namespace {

// The packet of one step: in place in the read buffer when it was received in
// full already (valid until the next read), else read with I/O and owned.
struct StepPacket {
    Packet owned;
    core::io::Bytes bytes;

    bool take_buffered(MySqlStream& stream, PacketKind kind) {
        auto buffered = stream.peek_buffered_packet(kind);
        if (!buffered) return false;
        bytes = *buffered;
        stream.consume_buffered_packet(bytes);
        return true;
    }
    void own(Packet packet) {
        owned = std::move(packet);
        bytes = owned;
    }
};

// Takes each definition of a run of column or parameter definitions.
class DefinitionSink {
public:
    // A failure ends the run and breaks the stream, as the response is then
    // cut in the middle. `packet` is valid only during the call.
    virtual Result<void, Error> take(core::io::Bytes packet, std::size_t ordinal) = 0;

protected:
    ~DefinitionSink() = default;
};

template <class Each>
class EachDefinition final : public DefinitionSink {
public:
    explicit EachDefinition(Each each) : each_(std::move(each)) {}
    Result<void, Error> take(core::io::Bytes packet, std::size_t ordinal) override {
        return each_(packet, ordinal);
    }

private:
    Each each_;
};

// How far a run of `count` definitions, and the optional EOF packet after
// them, has been read.
struct DefinitionRun {
    std::size_t count = 0;
    std::size_t next = 0;
};

// Hands the definitions that arrived in full already to `sink`, in place
// (no I/O, no copy), then takes the EOF packet: true once the run has ended,
// false when the rest must be read (`recv_definitions`). Any failure breaks
// the stream.
Result<bool, Error> take_buffered_definitions(MySqlStream& stream, DefinitionRun& run, DefinitionSink& sink) {
    for (; run.next < run.count; ++run.next) {
        auto buffered = stream.peek_buffered_packet(PacketKind::Control);
        if (!buffered) return false;
        auto taken = sink.take(*buffered, run.next);
        stream.consume_buffered_packet(*buffered);
        if (!taken) return fail(stream.abandon(std::move(taken).error()));
    }
    auto eof = stream.take_eof_now();
    if (!eof) return fail(stream.abandon(std::move(eof).error()));
    return *eof;
}

// The rest of the run, each definition in place when it arrived in full
// already, else as read.
asio::awaitable<Result<void, Error>> recv_definitions(MySqlStream& stream, DefinitionRun run,
                                                      DefinitionSink& sink) {
    for (; run.next < run.count; ++run.next) {
        if (auto buffered = stream.peek_buffered_packet(PacketKind::Control)) {
            auto taken = sink.take(*buffered, run.next);
            stream.consume_buffered_packet(*buffered);
            if (!taken) co_return fail(stream.abandon(std::move(taken).error()));
            continue;
        }
        auto packet = co_await stream.recv_packet();
        if (!packet) co_return fail(stream.abandon(std::move(packet).error()));
        if (auto taken = sink.take(core::io::Bytes(*packet), run.next); !taken)
            co_return fail(stream.abandon(std::move(taken).error()));
    }
    if (auto eof = co_await stream.maybe_recv_eof(); !eof)
        co_return fail(stream.abandon(std::move(eof).error()));
    co_return Result<void, Error>{};
}

// Appends a column definition as kept for comparison: its 4-byte length, then
// its bytes.
void keep_definition(std::vector<std::uint8_t>& definitions, core::io::Bytes packet) {
    auto length = static_cast<std::uint32_t>(packet.size());
    for (int shift = 0; shift < 32; shift += 8)
        definitions.push_back(static_cast<std::uint8_t>(length >> shift));
    definitions.insert(definitions.end(), packet.begin(), packet.end());
}

// Whether the `count` definitions received from `offset` on are `kept`
// (each after its 4-byte length, as `keep_definition` appends them), all of
// them received in full.
bool same_definitions(const MySqlStream& stream, std::size_t offset, std::size_t count,
                      const std::vector<std::uint8_t>& kept) {
    core::io::Bytes rest(kept);
    for (std::size_t ordinal = 0; ordinal < count; ++ordinal) {
        auto packet = *stream.peek_buffered_packet_at(offset, PacketKind::Control);
        if (rest.size() < 4 + packet.size()) return false;
        std::size_t length =
            rest[0] | (rest[1] << 8) | (std::size_t{rest[2]} << 16) | (std::size_t{rest[3]} << 24);
        if (length != packet.size() || !std::equal(packet.begin(), packet.end(), rest.begin() + 4))
            return false;
        rest = rest.subspan(4 + length);
        offset += 4 + packet.size();
    }
    return rest.empty();
}

// The column that a column definition describes.
Result<MySqlColumn, Error> column_of(core::io::Bytes packet, std::size_t ordinal) {
    VORN_TRY(auto definition, protocol::text::ColumnDefinition::decode(packet));
    return protocol::text::column_from_definition(definition, ordinal);
}

}  // namespace

asio::awaitable<Result<std::pair<ColumnList, ColumnNames>, Error>> MySqlConnection::recv_result_metadata(
    std::size_t count, std::optional<ResultMetadata>* last) {
    // The definitions as received, each after its 4-byte length.
    std::vector<std::uint8_t> definitions;
    EachDefinition keep([&definitions](core::io::Bytes packet, std::size_t) -> Result<void, Error> {
        keep_definition(definitions, packet);
        return {};
    });
    DefinitionRun run{count};
    VORN_CO_TRY(bool ended, take_buffered_definitions(stream, run, keep));
    if (!ended) VORN_CO_CHECK(co_await recv_definitions(stream, run, keep));
    co_return decode_result_metadata(std::move(definitions), count, last);
}

std::optional<Result<std::pair<ColumnList, ColumnNames>, Error>> MySqlConnection::buffered_result_metadata(
    core::io::Bytes header, protocol::response::ResultHeader decoded, std::optional<ResultMetadata>* last) {
    // Every definition and the EOF packet after them must be there in full.
    std::size_t count = decoded.definitions_follow ? decoded.columns : 0;
    std::size_t offset = 4 + header.size();
    for (std::size_t ordinal = 0; ordinal < count; ++ordinal) {
        auto packet = stream.peek_buffered_packet_at(offset, PacketKind::Control);
        if (!packet) return std::nullopt;
        offset += 4 + packet->size();
    }
    bool with_eof = !stream.capabilities.contains(protocol::Capabilities::DEPRECATE_EOF);
    if (with_eof) {
        auto eof = stream.peek_buffered_packet_at(offset, PacketKind::Control);
        if (!eof || !protocol::response::EofPacket::decode(*eof)) return std::nullopt;
    }
    if (!decoded.definitions_follow) {
        stream.consume_buffered_packet(header);
        if (with_eof) stream.consume_buffered_packet(*stream.peek_buffered_packet(PacketKind::Control));
        return known_result_metadata(decoded.columns, last);
    }
    if (last && *last && same_definitions(stream, 4 + header.size(), count, (*last)->definitions)) {
        // The columns of the last result again: nothing to copy or decode.
        stream.consume_buffered_packet(header);
        for (std::size_t ordinal = 0; ordinal < count; ++ordinal)
            stream.consume_buffered_packet(*stream.peek_buffered_packet(PacketKind::Control));
        if (with_eof) stream.consume_buffered_packet(*stream.peek_buffered_packet(PacketKind::Control));
        return std::pair<ColumnList, ColumnNames>((*last)->columns, (*last)->column_names);
    }
    std::vector<std::uint8_t> definitions;
    definitions.reserve(offset);
    stream.consume_buffered_packet(header);
    for (std::size_t ordinal = 0; ordinal < count; ++ordinal) {
        auto packet = *stream.peek_buffered_packet(PacketKind::Control);
        keep_definition(definitions, packet);
        stream.consume_buffered_packet(packet);
    }
    if (with_eof) stream.consume_buffered_packet(*stream.peek_buffered_packet(PacketKind::Control));
    return decode_result_metadata(std::move(definitions), count, last);
}

Result<std::pair<ColumnList, ColumnNames>, Error> MySqlConnection::known_result_metadata(
    std::size_t count, std::optional<ResultMetadata>* last) {
    if (!last || !*last)
        return fail(stream.abandon(Error::protocol(fmt::format(
            "result set of {} columns without its column definitions, which this statement has not received",
            count))));
    if ((*last)->columns->size() != count)
        return fail(stream.abandon(Error::protocol(
            fmt::format("result set of {} columns without its column definitions, but the statement's last "
                        "ones are {} columns",
                        count, (*last)->columns->size()))));
    return std::pair<ColumnList, ColumnNames>((*last)->columns, (*last)->column_names);
}

Result<std::pair<ColumnList, ColumnNames>, Error> MySqlConnection::decode_result_metadata(
    std::vector<std::uint8_t> definitions, std::size_t count, std::optional<ResultMetadata>* last) {
    if (last && *last && (*last)->definitions == definitions)
        return std::pair<ColumnList, ColumnNames>((*last)->columns, (*last)->column_names);

    auto columns = std::make_shared<std::vector<MySqlColumn>>();
    auto names = std::make_shared<std::unordered_map<std::string, std::size_t>>();
    // Reserve only what a sane server could send; the count comes off the wire.
    columns->reserve(std::min<std::size_t>(count, 4096));
    names->reserve(std::min<std::size_t>(count, 4096));
    core::io::Bytes rest(definitions);
    for (std::size_t ordinal = 0; ordinal < count; ++ordinal) {
        std::size_t length =
            rest[0] | (rest[1] << 8) | (std::size_t{rest[2]} << 16) | (std::size_t{rest[3]} << 24);
        core::io::Bytes packet = rest.subspan(4, length);
        rest = rest.subspan(4 + length);
        auto column = column_of(packet, ordinal);
        if (!column) return fail(stream.abandon(std::move(column).error()));
        (*names)[std::string(column->name.view())] = ordinal;
        columns->push_back(std::move(*column));
    }
    if (last) last->emplace(ResultMetadata{std::move(definitions), columns, names});
    return std::pair<ColumnList, ColumnNames>(std::move(columns), std::move(names));
}

asio::awaitable<Result<protocol::statement::PrepareOk, Error>> MySqlConnection::send_prepare(
    std::string_view sql) {
    VORN_CO_CHECK(stream.write_command(
        [&](std::vector<std::uint8_t>& out, auto) { protocol::statement::Prepare{sql}.encode(out); }));
    VORN_CO_TRY(bool sent, stream.flush_now());
    if (!sent) VORN_CO_CHECK(co_await stream.flush());
    StepPacket first;
    if (!first.take_buffered(stream, PacketKind::Control)) {
        VORN_CO_TRY(auto packet, co_await stream.recv_packet());
        first.own(std::move(packet));
    }
    auto ok = protocol::statement::PrepareOk::decode(first.bytes);
    if (!ok) co_return fail(stream.failure(std::move(ok).error()));
    if (ok->params > 0) {
        // Parameter definitions say nothing a statement needs: skipped.
        EachDefinition skip([](core::io::Bytes, std::size_t) { return Result<void, Error>{}; });
        DefinitionRun run{ok->params};
        VORN_CO_TRY(bool ended, take_buffered_definitions(stream, run, skip));
        if (!ended) VORN_CO_CHECK(co_await recv_definitions(stream, run, skip));
    }
    co_return ok;
}

asio::awaitable<Result<std::pair<std::uint32_t, MySqlStatementMetadata>, Error>>
MySqlConnection::prepare_statement(std::string_view sql, std::optional<ResultMetadata>* definitions) {
    VORN_CO_TRY(auto ok, co_await send_prepare(sql));
    MySqlStatementMetadata metadata;
    metadata.parameters = ok.params;
    if (ok.columns > 0) {
        VORN_CO_TRY(auto described, co_await recv_result_metadata(ok.columns, definitions));
        metadata.columns = std::move(described.first);
        metadata.column_names = std::move(described.second);
    } else {
        metadata.columns = std::make_shared<const std::vector<MySqlColumn>>();
        metadata.column_names = std::make_shared<const std::unordered_map<std::string, std::size_t>>();
    }
    co_return std::pair<std::uint32_t, MySqlStatementMetadata>(ok.statement_id, std::move(metadata));
}

asio::awaitable<Result<MySqlDescribe, Error>> MySqlConnection::describe(std::string_view sql) {
    // With nothing owed, what is framed already (the close of the statement
    // described last) goes out in one write with the prepare.
    if (stream.broken() || !stream.waiting.empty()) VORN_CO_CHECK(co_await stream.wait_until_ready());
    VORN_CO_TRY(auto ok, co_await send_prepare(sql));
    // The columns straight from their definitions: a describe keeps neither
    // the bytes nor a name index, as a cached statement does.
    std::vector<MySqlColumn> columns;
    columns.reserve(std::min<std::size_t>(ok.columns, 4096));
    if (ok.columns > 0) {
        EachDefinition add([&columns](core::io::Bytes packet, std::size_t ordinal) -> Result<void, Error> {
            VORN_TRY(auto column, column_of(packet, ordinal));
            columns.push_back(std::move(column));
            return {};
        });
        DefinitionRun run{ok.columns};
        VORN_CO_TRY(bool ended, take_buffered_definitions(stream, run, add));
        if (!ended) VORN_CO_CHECK(co_await recv_definitions(stream, run, add));
    }
    // The server does not answer a close: framed now, it goes out with the
    // next command (or the quit), in the same write.
    std::uint32_t statement_id = ok.statement_id;
    stream.sequence_id = 0;
    VORN_CO_CHECK(stream.write_packet([&](std::vector<std::uint8_t>& out, auto) {
        protocol::statement::StmtClose{statement_id}.encode(out);
    }));

    std::vector<std::optional<bool>> nullable;
    nullable.reserve(columns.size());
    for (const auto& column : columns) {
        if (column.flags)
            nullable.emplace_back(!column.flags->contains(ColumnFlags::NOT_NULL));
        else
            nullable.emplace_back();
    }
    co_return MySqlDescribe(std::move(columns), MySqlDescribe::Parameters(ok.params), std::move(nullable));
}

namespace {

// COM_STMT_EXECUTE of statement `id` with `arguments`, without their
// parameter types when `cached` (null outside the cache) sent the same ones
// last.
protocol::statement::Execute execute_of(std::uint32_t id, const PreparedArguments& arguments,
                                        const CachedStatement* cached) {
    protocol::statement::Execute execute{id, arguments.block, arguments.count};
    if (cached && !cached->bound_types.empty()) {
        auto types = protocol::statement::parameter_types(execute.params, execute.count);
        execute.types_bound = std::ranges::equal(types, cached->bound_types);
    }
    return execute;
}

// After `execute` was framed: the types it sent are the ones the server has.
void keep_bound_types(CachedStatement& cached, const protocol::statement::Execute& execute) {
    if (execute.types_bound) return;
    auto types = protocol::statement::parameter_types(execute.params, execute.count);
    cached.bound_types.assign(types.begin(), types.end());
}

// The columns of a stream before its first result set: one empty list shared
// by every stream.
const ColumnList& no_columns() {
    static const ColumnList empty = std::make_shared<const std::vector<MySqlColumn>>();
    return empty;
}
const ColumnNames& no_column_names() {
    static const ColumnNames empty = std::make_shared<const std::unordered_map<std::string, std::size_t>>();
    return empty;
}

}  // namespace

// The body of a statement, advanced one item per pull.
struct ResultStream::State {
    enum class Step { Send, Header, Rows, Done };

    State(MySqlConnection& connection, std::string sql, std::optional<PreparedArguments> arguments)
        : connection(connection),
          sql(std::move(sql)),
          arguments(std::move(arguments)),
          logger(this->sql, connection.log_settings) {}

    MySqlConnection& connection;
    std::string sql;
    // Present for a prepared statement.
    std::optional<PreparedArguments> arguments;
    // A statement prepared outside the cache (capacity 0), closed at the end.
    std::optional<std::uint32_t> close_at_end;
    // The cached statement executed, whose last result's columns may be reused.
    std::optional<std::uint32_t> statement_id;
    // For a statement outside the cache, what `CachedStatement::last_result`
    // is for one in it.
    std::optional<ResultMetadata> uncached_result;
    core::QueryLogger logger;
    Step step = Step::Send;
    ColumnList columns = no_columns();
    ColumnNames column_names = no_column_names();

    asio::awaitable<Result<std::optional<ResultItem>, Error>> next();
    // The next item when all of it was received already; nothing, with
    // nothing consumed, when it needs I/O.
    std::optional<Result<std::optional<ResultItem>, Error>> next_buffered();
    // The steps shared by both: an OK packet ending a statement, the column
    // count of a result-set header, an end of rows, a row read with I/O.
    Result<std::optional<ResultItem>, Error> on_ok(core::io::Bytes packet);
    Result<protocol::response::ResultHeader, Error> result_header(core::io::Bytes packet);
    Result<std::optional<ResultItem>, Error> on_end_of_rows(core::io::Bytes packet);
    Result<std::optional<ResultItem>, Error> on_row(Packet payload);
    // The statement's last result (or its prepare's columns), whose columns
    // may be reused; null for plain SQL text.
    std::optional<ResultMetadata>* last_result();
    // The cached statement executed, when it is still the one in the cache.
    CachedStatement* cached_statement();
    // Takes the result-set header `packet` (received, not consumed) with
    // its definitions and moves to the rows, when all of them have arrived
    // in full; nothing, with nothing consumed, otherwise. A failure ends
    // the stream.
    std::optional<Result<void, Error>> take_buffered_header(core::io::Bytes packet);
    // Sends the query text, or prepares (or finds) the statement and sends
    // COM_STMT_EXECUTE.
    asio::awaitable<Result<void, Error>> send();
    // Ends the stream with `error`.
    Result<std::optional<ResultItem>, Error> stop(Error error) {
        // A failed execution may have left the server without the types
        // sent: the next one sends them again.
        if (CachedStatement* cached = cached_statement()) cached->bound_types.clear();
        finish();
        return fail(connection.stream.failure(std::move(error)));
    }
    void finish() {
        step = Step::Done;
        if (close_at_end) {
            connection.stream.sequence_id = 0;
            // Framed now, sent with the next command (the server does not answer).
            std::uint32_t id = *close_at_end;
            close_at_end.reset();
            (void)connection.stream.write_packet([&](std::vector<std::uint8_t>& out, auto) {
                protocol::statement::StmtClose{id}.encode(out);
            });
        }
    }
};

asio::awaitable<Result<void, Error>> ResultStream::State::send() {
    MySqlStream& stream = connection.stream;
    // The response is owed from the moment the command goes out, not before:
    // a stream dropped before its first pull sends nothing and leaves
    // nothing owed.
    if (!arguments) {
        VORN_CO_CHECK(stream.write_command(
            [&](std::vector<std::uint8_t>& out, auto) { protocol::text::Query{sql}.encode(out); }));
        stream.waiting.push_back(Waiting::ResultHeader);
        VORN_CO_TRY(bool sent, stream.flush_now());
        if (!sent) co_return co_await stream.flush();
        co_return Result<void, Error>{};
    }
    std::uint32_t id = 0;
    std::size_t parameters = 0;
    // Valid until the next insert into the cache.
    CachedStatement* cached = connection.statements.get(sql);
    if (cached) {
        id = cached->id;
        parameters = cached->metadata.parameters;
    } else {
        std::optional<ResultMetadata> definitions;
        VORN_CO_TRY(auto prepared, co_await connection.prepare_statement(sql, &definitions));
        id = prepared.first;
        parameters = prepared.second.parameters;
        // The server may leave out the definitions of the first execution's
        // result when they are the prepare's.
        CachedStatement statement{id, std::move(prepared.second), std::move(definitions), {}};
        if (connection.statements.capacity() == 0) uncached_result = std::move(statement.last_result);
        auto evicted = connection.statements.insert(sql, std::move(statement));
        if (evicted == id) {
            close_at_end = id;
        } else if (evicted) {
            // Framed before the execution and sent with it.
            stream.sequence_id = 0;
            std::uint32_t old = *evicted;
            (void)stream.write_packet([&](std::vector<std::uint8_t>& out, auto) {
                protocol::statement::StmtClose{old}.encode(out);
            });
        }
        if (!close_at_end) cached = connection.statements.peek(sql);
    }
    if (!close_at_end) statement_id = id;
    if (parameters != arguments->count) {
        // Nothing is sent for this statement, so the server owes nothing.
        co_return fail(Error(core::Error::InvalidArgument{
            fmt::format("the statement expects {} parameters, but {} arguments were bound", parameters,
                        arguments->count)}));
    }
    auto execute = execute_of(id, *arguments, cached);
    VORN_CO_CHECK(stream.write_command([&](std::vector<std::uint8_t>& out, auto) { execute.encode(out); }));
    if (cached) keep_bound_types(*cached, execute);
    stream.waiting.push_back(Waiting::ResultHeader);
    VORN_CO_TRY(bool sent, stream.flush_now());
    if (!sent) co_return co_await stream.flush();
    co_return Result<void, Error>{};
}

Result<std::optional<ResultItem>, Error> ResultStream::State::on_ok(core::io::Bytes packet) {
    MySqlStream& stream = connection.stream;
    auto ok = protocol::response::OkPacket::decode(packet);
    if (!ok) return stop(std::move(ok).error());
    connection.status = ok->status;
    logger.increase_rows_affected(ok->affected_rows);
    if (!ok->status.contains(protocol::response::Status::SERVER_MORE_RESULTS_EXISTS)) {
        if (!stream.waiting.empty()) stream.waiting.pop_front();
        finish();
    }
    return std::optional<ResultItem>(MySqlQueryResult{ok->affected_rows, ok->last_insert_id, ok->warnings});
}

Result<protocol::response::ResultHeader, Error> ResultStream::State::result_header(core::io::Bytes packet) {
    MySqlStream& stream = connection.stream;
    if (!stream.waiting.empty()) stream.waiting.front() = Waiting::Rows;
    return protocol::response::ResultHeader::decode(packet, stream.capabilities);
}

CachedStatement* ResultStream::State::cached_statement() {
    if (!statement_id) return nullptr;
    CachedStatement* cached = connection.statements.peek(sql);
    return cached && cached->id == *statement_id ? cached : nullptr;
}

std::optional<ResultMetadata>* ResultStream::State::last_result() {
    if (CachedStatement* cached = cached_statement()) return &cached->last_result;
    // A statement pushed out of the cache while its result is read has
    // nothing to go by.
    if (statement_id || !arguments) return nullptr;
    return &uncached_result;
}

Result<std::optional<ResultItem>, Error> ResultStream::State::on_end_of_rows(core::io::Bytes packet) {
    MySqlStream& stream = connection.stream;
    auto eof = stream.eof(packet);
    if (!eof) return stop(std::move(eof).error());
    connection.status = eof->status;
    if (eof->status.contains(protocol::response::Status::SERVER_MORE_RESULTS_EXISTS)) {
        if (!stream.waiting.empty()) stream.waiting.front() = Waiting::ResultHeader;
        step = Step::Header;
    } else {
        if (!stream.waiting.empty()) stream.waiting.pop_front();
        finish();
    }
    return std::optional<ResultItem>(MySqlQueryResult{0, 0, eof->warnings});
}

Result<std::optional<ResultItem>, Error> ResultStream::State::on_row(Packet payload) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(payload));
    auto values = arguments ? protocol::statement::decode_binary_row_values(*shared, *columns)
                            : protocol::text::decode_text_row_values(*shared, *columns);
    if (!values) return stop(std::move(values).error());
    protocol::Row row{std::move(shared), std::move(*values)};
    logger.increment_rows_returned();
    return std::optional<ResultItem>(MySqlRow{std::move(row), columns, column_names});
}

std::optional<Result<std::optional<ResultItem>, Error>> ResultStream::State::next_buffered() {
    MySqlStream& stream = connection.stream;
    if (step == Step::Done) return Result<std::optional<ResultItem>, Error>(std::optional<ResultItem>{});
    if (step == Step::Send || !stream.socket().is_open() || stream.socket().write_buffer().has_unflushed())
        return std::nullopt;
    if (auto error = stream.take_buffered_error()) return stop(std::move(*error));
    if (step == Step::Header) {
        auto packet = stream.peek_buffered_packet(PacketKind::Control);
        if (!packet) return std::nullopt;
        if ((*packet)[0] == 0x00) {
            stream.consume_buffered_packet(*packet);
            return on_ok(*packet);
        }
        auto header = take_buffered_header(*packet);
        if (!header) return std::nullopt;
        if (!*header) return fail(std::move(*header).error());
    }
    auto packet = stream.peek_buffered_packet(PacketKind::Row);
    if (!packet) return std::nullopt;
    stream.consume_buffered_packet(*packet);
    if ((*packet)[0] == 0xFE && packet->size() < 9) return on_end_of_rows(*packet);
    return on_row(Packet(packet->begin(), packet->end()));
}

std::optional<Result<void, Error>> ResultStream::State::take_buffered_header(core::io::Bytes packet) {
    MySqlStream& stream = connection.stream;
    // The header, then the column definitions: all of them there, or nothing
    // is taken.
    auto header = protocol::response::ResultHeader::decode(packet, stream.capabilities);
    if (!header) return std::nullopt;
    auto metadata = connection.buffered_result_metadata(packet, *header, last_result());
    if (!metadata) return std::nullopt;
    if (!stream.waiting.empty()) stream.waiting.front() = Waiting::Rows;
    if (!*metadata) return fail(stop(std::move(*metadata).error()).error());
    columns = std::move((*metadata)->first);
    column_names = std::move((*metadata)->second);
    step = Step::Rows;
    return Result<void, Error>{};
}

asio::awaitable<Result<std::optional<ResultItem>, Error>> ResultStream::State::next() {
    MySqlStream& stream = connection.stream;
    if (auto ready = next_buffered()) co_return std::move(*ready);
    if (step == Step::Send) {
        auto sent = co_await send();
        if (!sent && sent.error().is<Error::InvalidArgument>()) {
            // Refused before anything was sent: the connection stays usable.
            finish();
            co_return fail(std::move(sent).error());
        }
        if (!sent) co_return stop(std::move(sent).error());
        step = Step::Header;
    }
    if (step == Step::Header) {
        // A statement written before the stream ran may have left bytes behind.
        if (stream.socket().is_open() && stream.socket().write_buffer().has_unflushed()) {
            auto sent = stream.flush_now();
            if (!sent) co_return stop(std::move(sent).error());
            if (!*sent) {
                if (auto flushed = co_await stream.flush(); !flushed)
                    co_return stop(std::move(flushed).error());
            }
        }
        auto packet = co_await stream.recv_packet();
        if (!packet) co_return stop(std::move(packet).error());
        if ((*packet)[0] == 0x00 || (*packet)[0] == 0xFF) co_return on_ok(*packet);
        auto header = result_header(*packet);
        if (!header) co_return stop(std::move(header).error());
        // (No `co_await` inside a conditional expression: GCC 12 miscompiles it.)
        std::optional<Result<std::pair<ColumnList, ColumnNames>, Error>> metadata;
        if (header->definitions_follow) {
            metadata.emplace(co_await connection.recv_result_metadata(header->columns, last_result()));
        } else {
            if (auto eof = co_await stream.maybe_recv_eof(); !eof) co_return stop(std::move(eof).error());
            metadata.emplace(connection.known_result_metadata(header->columns, last_result()));
        }
        if (!*metadata) co_return stop(std::move(*metadata).error());
        columns = std::move((*metadata)->first);
        column_names = std::move((*metadata)->second);
        step = Step::Rows;
        // The rows that came with the definitions are taken in place.
        if (auto ready = next_buffered()) co_return std::move(*ready);
    }
    // Step::Rows
    auto packet = co_await stream.recv_packet(PacketKind::Row);
    if (!packet) co_return stop(std::move(packet).error());
    if ((*packet)[0] == 0xFE && packet->size() < 9) co_return on_end_of_rows(*packet);
    co_return on_row(std::move(*packet));
}

std::optional<core::io::Bytes> ResultStream::next_buffered_row(
    std::vector<std::optional<protocol::ValueRange>>& values) {
    State& state = *state_;
    if (state.step != State::Step::Rows) return std::nullopt;
    MySqlStream& stream = state.connection.stream;
    auto payload = stream.peek_buffered_packet(PacketKind::Row);
    if (!payload || ((*payload)[0] == 0xFE && payload->size() < 9)) return std::nullopt;
    auto decoded = state.arguments
                       ? protocol::statement::decode_binary_row_values(*payload, *state.columns, values)
                       : protocol::text::decode_text_row_values(*payload, *state.columns, values);
    if (!decoded) return std::nullopt;
    stream.consume_buffered_packet(*payload);
    state.logger.increment_rows_returned();
    return payload;
}

std::optional<Result<void, Error>> ResultStream::next_buffered_header() {
    State& state = *state_;
    MySqlStream& stream = state.connection.stream;
    if (state.step != State::Step::Header || !stream.socket().is_open() ||
        stream.socket().write_buffer().has_unflushed())
        return std::nullopt;
    auto packet = stream.peek_buffered_packet(PacketKind::Control);
    if (!packet || (*packet)[0] == 0x00) return std::nullopt;
    return state.take_buffered_header(*packet);
}

const ColumnList& ResultStream::columns() const {
    return state_->columns;
}

ResultStream::ResultStream(MySqlConnection& connection, std::string sql,
                           std::optional<PreparedArguments> arguments)
    : state_(std::make_unique<State>(connection, std::move(sql), std::move(arguments))) {}
ResultStream::ResultStream(ResultStream&&) noexcept = default;
ResultStream& ResultStream::operator=(ResultStream&&) noexcept = default;
ResultStream::~ResultStream() = default;

asio::awaitable<Result<std::optional<ResultItem>, Error>> ResultStream::next() {
    // The state's own coroutine, without one of this wrapper's around it.
    return state_->next();
}

std::optional<Result<std::optional<ResultItem>, Error>> ResultStream::next_buffered() {
    return state_->next_buffered();
}

bool ResultStream::is_done() const {
    return state_->step == State::Step::Done;
}

asio::awaitable<Result<ResultStream, Error>> MySqlConnection::fetch_many(std::string_view sql) {
    return start_results(std::string(sql), std::nullopt);
}

asio::awaitable<Result<ResultStream, Error>> MySqlConnection::fetch_prepared(std::string_view sql,
                                                                             PreparedArguments arguments) {
    return start_results(std::string(sql), std::move(arguments));
}

asio::awaitable<Result<ResultStream, Error>> MySqlConnection::start_results(
    std::string sql, std::optional<PreparedArguments> arguments) {
    // The logger starts timing before the wait, as the statement starts here.
    ResultStream results(*this, std::move(sql), std::move(arguments));
    if (!stream.is_ready()) VORN_CO_CHECK(co_await stream.wait_until_ready());
    co_return std::move(results);
}

std::optional<ResultStream> MySqlConnection::start_prepared_now(std::string& sql,
                                                                PreparedArguments& arguments) {
    if (stream.broken() || !stream.waiting.empty()) return std::nullopt;
    CachedStatement* cached = statements.get(sql);
    if (!cached || cached->metadata.parameters != arguments.count) return std::nullopt;
    std::uint32_t id = cached->id;
    stream.sequence_id = 0;
    auto execute = execute_of(id, arguments, cached);
    if (!stream.write_packet([&](std::vector<std::uint8_t>& out, auto) { execute.encode(out); }))
        return std::nullopt;
    keep_bound_types(*cached, execute);
    stream.waiting.push_back(Waiting::ResultHeader);
    ResultStream results(*this, std::move(sql), std::move(arguments));
    results.state_->step = ResultStream::State::Step::Header;
    results.state_->statement_id = id;
    stream.write_now();
    return results;
}

asio::awaitable<Result<void, Error>> MySqlConnection::ping() {
    VORN_CO_CHECK(co_await stream.wait_until_ready());
    VORN_CO_CHECK(stream.write_command(
        [](std::vector<std::uint8_t>& out, auto) { protocol::text::Ping{}.encode(out); }));
    VORN_CO_CHECK(co_await stream.flush());
    VORN_CO_TRY(auto packet, co_await stream.recv_packet());
    VORN_CO_TRY(auto ok, protocol::response::OkPacket::decode(packet));
    status = ok.status;
    co_return Result<void, Error>{};
}

MySqlConnection::~MySqlConnection() {
    // Dropped without close(), a connection still says goodbye when it can
    // without waiting, so that the server ends the session as closed rather
    // than aborted (a warning in its log for each). What the socket does not
    // take at once is dropped with it, and so is a failure: a goodbye never
    // throws out of a destructor.
    if (quit_sent_ || stream.broken() || !stream.socket().is_open() || !stream.waiting.empty()) return;
    try {
        stream.sequence_id = 0;
        if (stream.write_packet(
                [](std::vector<std::uint8_t>& out, auto) { protocol::text::Quit{}.encode(out); }))
            stream.write_now();
    } catch (...) {
    }
}

asio::awaitable<Result<void, Error>> MySqlConnection::close() {
    VORN_CO_CHECK(co_await stream.wait_until_ready());
    quit_sent_ = true;
    VORN_CO_CHECK(stream.write_command(
        [](std::vector<std::uint8_t>& out, auto) { protocol::text::Quit{}.encode(out); }));
    VORN_CO_CHECK(co_await stream.flush());
    co_return co_await stream.socket().shutdown();
}

asio::awaitable<Result<MySqlQueryResult, Error>> MySqlConnection::execute(std::string_view sql) {
    VORN_CO_TRY(auto results, co_await fetch_many(sql));
    MySqlQueryResult total;
    for (;;) {
        VORN_CO_TRY(auto item, co_await results.next());
        if (!item) break;
        if (const auto* done = std::get_if<MySqlQueryResult>(&*item)) total.extend(*done);
    }
    co_return total;
}

}  // namespace vorn::mysql::connection
