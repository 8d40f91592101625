// The run-time C interface (runtime.h) over the connection layer.
//
// Each connection lives in a `ConnectionState` shared by its handle and the
// tasks running on it; its tasks run one after another on the connection's
// strand. A statement is a producer task that pulls the result stream and
// queues events for the consumer (the Rust side), waking it when the queue
// was found empty: one wake-up per batch of rows that arrived while the
// consumer was away, and none while it keeps finding events there.
#include "vorn-mysql/src/abi/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/log.hpp"
#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/error.hpp"
#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/src/options/mod.hpp"

namespace {

using vorn::fail;
using vorn::Result;
using vorn::core::Error;
using vorn::mysql::MySqlConnectOptions;
using vorn::mysql::connection::ColumnList;
using vorn::mysql::connection::MySqlConnection;

// The process-wide runtime: built on first use and never shut down (its
// threads may still be running when static destructors run).
class Runtime {
public:
    static Runtime& get() {
        static Runtime* runtime = new Runtime(requested_threads().load());
        started().store(true);
        return *runtime;
    }
    static std::atomic<std::uint32_t>& requested_threads() {
        static std::atomic<std::uint32_t> threads{1};
        return threads;
    }
    static std::atomic<bool>& started() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    asio::io_context& context() { return context_; }

private:
    explicit Runtime(std::uint32_t threads)
        : context_(static_cast<int>(threads)), work_(asio::make_work_guard(context_)) {
        for (std::uint32_t i = 0; i < threads; ++i) {
            std::thread([this] {
                // Tasks catch their own exceptions; nothing else throws here.
                for (;;) {
                    try {
                        context_.run();
                        return;
                    } catch (...) {
                    }
                }
            }).detach();
        }
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
};

// The caller's waker: woken on news, released once when the state holding it
// goes.
class Notifier {
public:
    explicit Notifier(VornWaker waker) : waker_(waker) {}
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    ~Notifier() {
        if (waker_.release) waker_.release(waker_.data);
    }
    void wake() const {
        if (waker_.wake) waker_.wake(waker_.data);
    }

private:
    VornWaker waker_;
};

void fill_error(VornError* out, const Error& error) noexcept;
void fill_internal_error(VornError* out, std::string_view what) noexcept;

// Runs `task` on `executor`; an exception (an allocation failure) goes to
// `on_exception` instead of the runtime's thread.
template <class Executor>
void spawn(Executor executor, asio::awaitable<void> task, std::function<void()> on_exception) {
    asio::co_spawn(executor, std::move(task), [on_exception = std::move(on_exception)](std::exception_ptr e) {
        if (e && on_exception) on_exception();
    });
}

// One connection and the queue of tasks waiting for it.
struct ConnectionState : std::enable_shared_from_this<ConnectionState> {
    using Task = std::function<asio::awaitable<void>(MySqlConnection&)>;

    ConnectionState(MySqlConnection connection)
        : connection(std::move(connection)), strand(asio::make_strand(Runtime::get().context())) {}

    // Runs `task` after the tasks before it. `on_exception` reports a task
    // that failed by throwing.
    void submit(Task task, std::function<void()> on_exception) {
        asio::post(strand, [self = shared_from_this(), task = std::move(task),
                            on_exception = std::move(on_exception)]() mutable {
            self->queue.emplace_back(std::move(task), std::move(on_exception));
            if (!self->busy) self->run_next();
        });
    }

    // On the strand.
    void run_next() {
        if (queue.empty()) {
            busy = false;
            return;
        }
        busy = true;
        auto [task, on_exception] = std::move(queue.front());
        queue.pop_front();
        auto self = shared_from_this();
        asio::co_spawn(strand, run_task(self, std::move(task)),
                       [self, on_exception = std::move(on_exception)](std::exception_ptr e) {
                           if (e) {
                               // The connection's state is unknown after a throw.
                               self->connection.reset();
                               if (on_exception) on_exception();
                           }
                           self->run_next();
                       });
    }

    // The task on the connection, unless it is gone (closed, or lost to an
    // exception).
    static asio::awaitable<void> run_task(std::shared_ptr<ConnectionState> self, Task task) {
        if (self->connection) co_await task(*self->connection);
    }

    std::optional<MySqlConnection> connection;
    asio::strand<asio::io_context::executor_type> strand;
    std::deque<std::pair<Task, std::function<void()>>> queue;
    bool busy = false;
};

}  // namespace

struct VornOptions {
    MySqlConnectOptions options;
};

struct VornConnection {
    std::shared_ptr<ConnectionState> state;
};

struct VornColumns {
    ColumnList columns;
};

struct VornRow {
    std::shared_ptr<const std::vector<std::uint8_t>> payload;
    std::vector<VornValue> values;
};

namespace {

// The shared state of an operation with one outcome.
struct OperationState {
    explicit OperationState(VornWaker waker) : notifier(waker) {}

    void complete(Result<std::optional<MySqlConnection>, Error> value) {
        {
            std::lock_guard lock(mutex);
            outcome.emplace(std::move(value));
            done.store(true, std::memory_order_release);
        }
        notifier.wake();
    }

    Notifier notifier;
    std::mutex mutex;
    std::atomic<bool> done{false};
    bool taken = false;
    std::optional<Result<std::optional<MySqlConnection>, Error>> outcome;
};

Result<std::optional<MySqlConnection>, Error> no_connection() {
    return std::optional<MySqlConnection>();
}

// One statement's events, queued by the producer task for the consumer.
struct StatementState {
    struct Done {
        vorn::mysql::MySqlQueryResult result;
    };
    struct End {};
    using Event = std::variant<ColumnList, std::unique_ptr<VornRow>, Done, End, Error>;

    explicit StatementState(VornWaker waker) : notifier(waker) {}

    // The producer's side; false once the consumer has gone.
    bool push(Event event) {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            if (abandoned) return false;
            events.push_back(std::move(event));
            wake = std::exchange(consumer_waiting, false);
        }
        if (wake) notifier.wake();
        return true;
    }

    // Whether the consumer has gone (a statement abandoned before it ran is
    // not sent at all).
    bool gone() {
        std::lock_guard lock(mutex);
        return abandoned;
    }

    Notifier notifier;
    std::mutex mutex;
    std::deque<Event> events;
    bool consumer_waiting = false;
    bool abandoned = false;
    // The consumer's side, touched only by the consumer: events taken from
    // `events` and not yet handed out, and whether it took End or an error.
    std::deque<Event> taken;
    bool finished = false;
};

struct StatementHandle {
    std::shared_ptr<StatementState> state;
};

// The value ranges of a row as the C view has them.
Result<std::unique_ptr<VornRow>, Error> to_row(vorn::mysql::protocol::Row row) {
    if (row.storage && row.storage->size() >= std::numeric_limits<std::uint32_t>::max())
        return fail(Error::protocol("row larger than 4 GiB (vorn_mysql::abi::runtime)"));
    auto out = std::make_unique<VornRow>();
    out->values.reserve(row.values.size());
    for (const auto& value : row.values) {
        if (value)
            out->values.push_back(VornValue{static_cast<std::uint32_t>(value->start),
                                            static_cast<std::uint32_t>(value->length)});
        else
            out->values.push_back(VornValue{std::numeric_limits<std::uint32_t>::max(), 0});
    }
    out->payload = std::move(row.storage);
    return out;
}

asio::awaitable<void> produce(std::shared_ptr<StatementState> state, MySqlConnection& connection,
                              std::string sql,
                              std::optional<vorn::mysql::connection::PreparedArguments> arguments) {
    if (state->gone()) co_return;
    // (Not a conditional expression: GCC 12 miscompiles co_await inside one.)
    Result<vorn::mysql::connection::ResultStream, Error> results = fail(Error::protocol(std::string()));
    if (arguments)
        results = co_await connection.fetch_prepared(sql, std::move(*arguments));
    else
        results = co_await connection.fetch_many(sql);
    if (!results) {
        state->push(std::move(results).error());
        co_return;
    }
    ColumnList current;
    for (;;) {
        auto item = co_await results->next();
        if (!item) {
            state->push(std::move(item).error());
            co_return;
        }
        if (!*item) {
            state->push(StatementState::End{});
            co_return;
        }
        // A consumer that has gone leaves the rest owed: the connection's next
        // task reads and discards it.
        if (auto* done = std::get_if<vorn::mysql::MySqlQueryResult>(&**item)) {
            if (!state->push(StatementState::Done{*done})) co_return;
            continue;
        }
        auto& row = std::get<vorn::mysql::connection::MySqlRow>(**item);
        if (row.columns != current) {
            current = row.columns;
            if (!state->push(current)) co_return;
        }
        auto converted = to_row(std::move(row.row));
        if (!converted) {
            state->push(std::move(converted).error());
            co_return;
        }
        if (!state->push(std::move(*converted))) co_return;
    }
}

char* copy_text(std::string_view text) {
    char* out = new (std::nothrow) char[text.size() + 1];
    if (!out) return nullptr;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = '\0';
    return out;
}

void set_message(VornError* out, std::string_view text) noexcept {
    char* copy = copy_text(text);
    out->message = reinterpret_cast<const std::uint8_t*>(copy ? copy : "");
    out->message_len = copy ? text.size() : 0;
    out->owner = copy;
}

void clear_error(VornError* out) noexcept {
    out->kind = VORN_ERROR_PROTOCOL;
    out->number = 0;
    std::fill(std::begin(out->sql_state), std::end(out->sql_state), '\0');
    out->has_sql_state = 0;
    out->io_kind_name = "";
    out->io_kind_name_len = 0;
    out->os_code = -1;
    out->message = reinterpret_cast<const std::uint8_t*>("");
    out->message_len = 0;
    out->owner = nullptr;
}

void fill_error(VornError* out, const Error& error) noexcept {
    if (!out) return;
    clear_error(out);
    try {
        out->kind = static_cast<std::uint32_t>(error.index());
        std::string text;
        if (const auto* database = error.get<Error::Database>()) {
            if (const auto* mysql =
                    dynamic_cast<const vorn::mysql::MySqlDatabaseError*>(database->error.get())) {
                out->number = mysql->number();
                if (auto state = mysql->code(); state && state->size() == 5) {
                    std::copy(state->begin(), state->end(), out->sql_state);
                    out->has_sql_state = 1;
                }
            }
            text = std::string(database->error->message());
        } else if (const auto* io = error.get<Error::Io>()) {
            std::string_view name = vorn::core::io_error_kind_name(io->error.kind());
            out->io_kind_name = name.data();
            out->io_kind_name_len = name.size();
            out->os_code = io->error.raw_os_error().value_or(-1);
            text = io->error.display();
        } else if (const auto* config = error.get<Error::Configuration>()) {
            text = config->error.display();
        } else if (const auto* tls = error.get<Error::Tls>()) {
            text = tls->error.display();
        } else if (const auto* protocol = error.get<Error::Protocol>()) {
            text = protocol->message;
        } else if (const auto* invalid = error.get<Error::InvalidArgument>()) {
            text = invalid->message;
        } else {
            out->kind = VORN_ERROR_PROTOCOL;
            text = error.display();
        }
        set_message(out, text);
    } catch (...) {
        clear_error(out);
    }
}

void fill_internal_error(VornError* out, std::string_view what) noexcept {
    if (!out) return;
    clear_error(out);
    set_message(out, what);
}

constexpr std::string_view kOutOfMemory = "out of memory in the vorn runtime (vorn_mysql::abi::runtime)";

}  // namespace

struct VornOperation {
    std::shared_ptr<OperationState> state;
};

struct VornStatement {
    std::shared_ptr<StatementState> state;
};

namespace {

asio::awaitable<void> run_connect(std::shared_ptr<OperationState> state, MySqlConnectOptions options) {
    auto connection = co_await vorn::mysql::connect_with(options);
    if (!connection)
        state->complete(fail(std::move(connection).error()));
    else
        state->complete(std::optional<MySqlConnection>(std::move(*connection)));
}

using UnitTask = std::function<asio::awaitable<Result<void, Error>>(MySqlConnection&)>;

asio::awaitable<void> run_unit(std::shared_ptr<OperationState> state, UnitTask run,
                               MySqlConnection& connection) {
    auto done = co_await run(connection);
    if (!done)
        state->complete(fail(std::move(done).error()));
    else
        state->complete(no_connection());
}

// Submits a task with one outcome on the connection.
VornOperation* submit_unit(const std::shared_ptr<ConnectionState>& connection, VornWaker waker,
                           UnitTask run) {
    auto state = std::make_shared<OperationState>(waker);
    connection->submit([state, run = std::move(run)](MySqlConnection& c) { return run_unit(state, run, c); },
                       [state] { state->complete(fail(Error::protocol(std::string(kOutOfMemory)))); });
    return new VornOperation{std::move(state)};
}

// Closes the connection; nothing runs on it afterwards.
asio::awaitable<Result<void, Error>> close_connection(std::weak_ptr<ConnectionState> weak,
                                                      MySqlConnection& connection) {
    auto closed = co_await connection.close();
    if (auto state = weak.lock()) state->connection.reset();
    co_return closed;
}

asio::awaitable<void> close_quietly(std::weak_ptr<ConnectionState> weak, MySqlConnection& connection) {
    (void)co_await close_connection(std::move(weak), connection);
}

}  // namespace

extern "C" {

void vorn_error_free(VornError* error) {
    if (!error) return;
    delete[] static_cast<char*>(error->owner);
    error->owner = nullptr;
    error->message = reinterpret_cast<const std::uint8_t*>("");
    error->message_len = 0;
}

int vorn_runtime_set_threads(std::uint32_t threads) {
    if (Runtime::started().load()) return 1;
    Runtime::requested_threads().store(threads == 0 ? 1 : threads);
    return 0;
}

void vorn_runtime_set_log_sink(VornLogSink sink, std::uint32_t max_level) {
    try {
        static constexpr std::string_view kLevels[] = {"off", "error", "warn", "info", "debug", "trace"};
        vorn::core::set_log_filter(
            vorn::core::LogFilter::parse(kLevels[std::min<std::uint32_t>(max_level, 5)]));
        if (!sink) {
            vorn::core::set_log_sink({});
            return;
        }
        vorn::core::set_log_sink([sink](const vorn::core::LogRecord& record) {
            // The standard-error line without its level and target.
            std::string line = vorn::core::format_log_record(record);
            std::size_t prefix = vorn::core::level_name(record.level).size() + 1 + record.target.size() + 2;
            std::string_view message = line;
            message.remove_prefix(std::min(prefix, message.size()));
            sink(static_cast<std::uint32_t>(record.level),
                 reinterpret_cast<const std::uint8_t*>(record.target.data()), record.target.size(),
                 reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
        });
    } catch (...) {
        // Logging stays as it was.
    }
}

VornOptions* vorn_options_parse(const std::uint8_t* url, std::size_t len, VornError* error) {
    try {
        auto options =
            MySqlConnectOptions::from_str(std::string_view(reinterpret_cast<const char*>(url), len));
        if (!options) {
            fill_error(error, options.error());
            return nullptr;
        }
        return new VornOptions{std::move(*options)};
    } catch (...) {
        fill_internal_error(error, kOutOfMemory);
        return nullptr;
    }
}

VornOptions* vorn_options_clone(const VornOptions* options) {
    try {
        return new VornOptions{options->options};
    } catch (...) {
        return nullptr;
    }
}

void vorn_options_free(VornOptions* options) {
    delete options;
}

int vorn_operation_poll(const VornOperation* operation) {
    return operation->state->done.load(std::memory_order_acquire) ? VORN_READY : VORN_PENDING;
}

int vorn_operation_take(VornOperation* operation, VornConnection** connection, VornError* error) {
    try {
        std::lock_guard lock(operation->state->mutex);
        auto& outcome = operation->state->outcome;
        if (!outcome || operation->state->taken) {
            fill_internal_error(
                error, "operation outcome taken twice or before it was ready (vorn_mysql::abi::runtime)");
            return 1;
        }
        operation->state->taken = true;
        if (!*outcome) {
            fill_error(error, outcome->error());
            return 1;
        }
        if (connection) *connection = nullptr;
        if (**outcome) {
            auto state = std::make_shared<ConnectionState>(std::move(***outcome));
            if (connection) *connection = new VornConnection{std::move(state)};
        }
        outcome.reset();
        return 0;
    } catch (...) {
        fill_internal_error(error, kOutOfMemory);
        return 1;
    }
}

void vorn_operation_free(VornOperation* operation) {
    delete operation;
}

VornOperation* vorn_connect(const VornOptions* options, VornWaker waker) {
    try {
        auto state = std::make_shared<OperationState>(waker);
        spawn(Runtime::get().context().get_executor(), run_connect(state, options->options),
              [state] { state->complete(fail(Error::protocol(std::string(kOutOfMemory)))); });
        return new VornOperation{std::move(state)};
    } catch (...) {
        return nullptr;
    }
}

VornOperation* vorn_connection_ping(VornConnection* connection, VornWaker waker) {
    try {
        return submit_unit(connection->state, waker, [](MySqlConnection& c) { return c.ping(); });
    } catch (...) {
        return nullptr;
    }
}

VornOperation* vorn_connection_close(VornConnection* connection, VornWaker waker) {
    try {
        std::shared_ptr<ConnectionState> state = std::move(connection->state);
        delete connection;
        std::weak_ptr<ConnectionState> weak = state;
        return submit_unit(state, waker, [weak](MySqlConnection& c) { return close_connection(weak, c); });
    } catch (...) {
        return nullptr;
    }
}

void vorn_connection_free(VornConnection* connection) {
    if (!connection) return;
    try {
        std::weak_ptr<ConnectionState> weak = connection->state;
        connection->state->submit([weak](MySqlConnection& c) { return close_quietly(weak, c); }, {});
    } catch (...) {
        // The connection closes when its last task lets go of it.
    }
    delete connection;
}

VornStatement* vorn_connection_run(VornConnection* connection, const std::uint8_t* sql, std::size_t sql_len,
                                   const std::uint8_t* params, std::size_t params_len,
                                   std::uint32_t param_count, std::uint32_t prepared, VornWaker waker) {
    try {
        auto state = std::make_shared<StatementState>(waker);
        std::string text(reinterpret_cast<const char*>(sql), sql_len);
        std::optional<vorn::mysql::connection::PreparedArguments> arguments;
        if (prepared) {
            arguments.emplace();
            if (params_len) arguments->block.assign(params, params + params_len);
            arguments->count = param_count;
        }
        connection->state->submit(
            [state, text = std::move(text),
             arguments = std::move(arguments)](MySqlConnection& connection) mutable {
                return produce(state, connection, std::move(text), std::move(arguments));
            },
            [state] { state->push(Error::protocol(std::string(kOutOfMemory))); });
        return new VornStatement{std::move(state)};
    } catch (...) {
        return nullptr;
    }
}

std::uint32_t vorn_statement_next(VornStatement* statement, VornEvent* event, VornError* error) {
    StatementState& state = *statement->state;
    if (state.finished) return VORN_EVENT_END;
    if (state.taken.empty()) {
        // Everything queued so far is taken in one go, so the consumer locks
        // once per batch rather than once per row.
        std::lock_guard lock(state.mutex);
        if (state.events.empty()) {
            state.consumer_waiting = true;
            return VORN_EVENT_PENDING;
        }
        state.taken.swap(state.events);
    }
    StatementState::Event next = std::move(state.taken.front());
    state.taken.pop_front();
    if (std::holds_alternative<StatementState::End>(next) || std::holds_alternative<Error>(next))
        state.finished = true;
    *event = VornEvent{nullptr, nullptr, 0, 0, 0};
    if (auto* columns = std::get_if<ColumnList>(&next)) {
        event->columns = new (std::nothrow) VornColumns{std::move(*columns)};
        if (!event->columns) {
            fill_internal_error(error, kOutOfMemory);
            return VORN_EVENT_ERROR;
        }
        return VORN_EVENT_COLUMNS;
    }
    if (auto* row = std::get_if<std::unique_ptr<VornRow>>(&next)) {
        event->row = row->release();
        return VORN_EVENT_ROW;
    }
    if (auto* done = std::get_if<StatementState::Done>(&next)) {
        event->rows_affected = done->result.rows_affected;
        event->last_insert_id = done->result.last_insert_id;
        event->warnings = done->result.warnings;
        return VORN_EVENT_DONE;
    }
    if (auto* failure = std::get_if<Error>(&next)) {
        fill_error(error, *failure);
        return VORN_EVENT_ERROR;
    }
    return VORN_EVENT_END;
}

void vorn_statement_free(VornStatement* statement) {
    if (!statement) return;
    statement->state->taken.clear();
    {
        std::lock_guard lock(statement->state->mutex);
        statement->state->abandoned = true;
        statement->state->events.clear();
    }
    delete statement;
}

std::size_t vorn_columns_len(const VornColumns* columns) {
    return columns->columns->size();
}

void vorn_columns_get(const VornColumns* columns, std::size_t index, VornColumn* column) {
    const auto& c = (*columns->columns)[index];
    std::string_view name = c.name.view();
    column->name = reinterpret_cast<const std::uint8_t*>(name.data());
    column->name_len = name.size();
    column->type = static_cast<std::uint8_t>(c.type_info.type);
    column->flags = c.type_info.flags.bits;
    column->has_max_size = c.type_info.max_size.has_value();
    column->max_size = c.type_info.max_size.value_or(0);
    column->has_charset = c.type_info.charset.has_value();
    column->charset = c.type_info.charset.value_or(0);
}

void vorn_columns_free(VornColumns* columns) {
    delete columns;
}

void vorn_row_view(const VornRow* row, VornRowView* view) {
    view->data = row->payload ? row->payload->data() : nullptr;
    view->len = row->payload ? row->payload->size() : 0;
    view->values = row->values.data();
    view->count = row->values.size();
}

void vorn_row_free(VornRow* row) {
    delete row;
}

}  // extern "C"
