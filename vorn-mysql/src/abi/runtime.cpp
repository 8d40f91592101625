// The run-time C interface (runtime.h) over the connection layer.
//
// Each connection lives in a `ConnectionState` shared by its handle and the
// tasks running on it; its tasks run one after another on the connection's
// strand. A statement is a producer task that pulls the result stream and
// queues events for the consumer (the Rust side), waking it when the queue
// was found empty: one wake-up per batch of rows that arrived while the
// consumer was away, and none while it keeps finding events there.
#include "vorn-mysql/src/abi/runtime.h"

#include <algorithm>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "vorn-core/src/dotenv.hpp"
#include "vorn-core/src/error.hpp"
#include "vorn-core/src/log.hpp"
#include "vorn-core/src/migrate/error.hpp"
#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/error.hpp"
#include "vorn-mysql/src/migrate/mod.hpp"
#include "vorn-mysql/src/options/connect.hpp"
#include "vorn-mysql/src/options/mod.hpp"
#include "vorn-mysql/src/pool/mod.hpp"
#include "vorn-mysql/src/transaction.hpp"

namespace {

using vorn::fail;
using vorn::Result;
using vorn::core::Error;
using vorn::mysql::MySqlConnectOptions;
using vorn::mysql::connection::ColumnList;
using vorn::mysql::connection::MySqlConnection;
using vorn::mysql::pool::PoolConnection;
using Strand = asio::strand<asio::io_context::executor_type>;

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
    // How long a thread keeps polling for events after the last one before
    // it sleeps (0: it sleeps at once).
    static std::atomic<std::uint32_t>& busy_poll_us() {
        static std::atomic<std::uint32_t> micros{0};
        return micros;
    }

    asio::io_context& context() { return context_; }

private:
    explicit Runtime(std::uint32_t threads)
        : context_(static_cast<int>(threads)), work_(asio::make_work_guard(context_)) {
        const std::chrono::microseconds busy_poll(busy_poll_us().load());
        for (std::uint32_t i = 0; i < threads; ++i) {
            std::thread([this, busy_poll] {
                // Tasks catch their own exceptions; nothing else throws here.
                for (;;) {
                    try {
                        if (busy_poll.count() == 0)
                            context_.run();
                        else
                            run_polling(busy_poll);
                        return;
                    } catch (...) {
                    }
                }
            }).detach();
        }
    }

    // Runs the context, polling without sleeping for `budget` after each
    // event: an answer that arrives meanwhile is read without the wake-up
    // of a sleeping thread, at the cost of a processor kept busy.
    void run_polling(std::chrono::microseconds budget) {
        using Clock = std::chrono::steady_clock;
        auto last = Clock::now();
        while (!context_.stopped()) {
            if (context_.poll() > 0) {
                last = Clock::now();
            } else if (Clock::now() - last >= budget) {
                context_.run_one();
                last = Clock::now();
            }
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
// (One function for every executor: a template would instantiate Asio's
// spawning machinery once per executor type.)
void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task,
           std::function<void()> on_exception) {
    asio::co_spawn(executor, std::move(task), [on_exception = std::move(on_exception)](std::exception_ptr e) {
        if (e && on_exception) on_exception();
    });
}

// One connection and the queue of tasks waiting for it, on a strand of its
// own. A connection lent by a pool goes back to the pool on the pool's
// strand, which the handoff (a post) orders after the connection's last task.
struct ConnectionState : std::enable_shared_from_this<ConnectionState> {
    using Task = std::function<asio::awaitable<void>(MySqlConnection&)>;

    ConnectionState(MySqlConnection connection)
        : connection(std::move(connection)), strand(asio::make_strand(Runtime::get().context())) {}
    ConnectionState(PoolConnection lent, Strand pool_strand)
        : pooled(std::move(lent)),
          strand(asio::make_strand(Runtime::get().context())),
          pool_strand(std::move(pool_strand)),
          is_lent(true) {}
    ~ConnectionState() { let_go(false); }

    // Hands a lent connection to its pool's strand: given back, or closed
    // for good.
    void let_go(bool close_it) noexcept {
        if (!pooled) return;
        try {
            asio::post(*pool_strand, [lent = std::move(pooled), close_it]() mutable {
                if (close_it) std::move(*lent).close();
            });
        } catch (...) {
            // Out of memory: given back here, off the pool's strand, as the
            // only way left.
        }
        pooled.reset();
    }

    // On the strand: the connection, unless it is gone (closed, given back,
    // or lost to an exception).
    MySqlConnection* get() {
        if (connection) return &*connection;
        if (pooled) return &**pooled;
        return nullptr;
    }
    // On the strand: lets go of the connection for good (a lent one is
    // closed, not given back).
    void drop() {
        connection.reset();
        let_go(true);
    }

    // Runs `task` after the tasks before it. `on_exception` reports a task
    // that failed by throwing.
    void submit(Task task, std::function<void()> on_exception) {
        {
            std::lock_guard lock(mutex);
            if (busy) {
                queue.emplace_back(std::move(task), std::move(on_exception));
                return;
            }
            busy = true;
        }
        start(std::move(task), std::move(on_exception));
    }

    // The connection for the calling thread itself, when no task is queued
    // or running: everything the tasks did is visible, and nothing touches
    // the connection until the caller hands the claim on with `start` or
    // `start_when_readable` (or gives it up with `unclaim`). Calls on one
    // connection never overlap, so no submit races this.
    MySqlConnection* claim() {
        {
            std::lock_guard lock(mutex);
            if (busy) return nullptr;
            busy = true;
        }
        if (auto* connection = get()) return connection;
        unclaim();
        return nullptr;
    }
    void unclaim() { finish_task(); }

    // Under a claim: runs `task` once the socket has brought something (the
    // answer to what the caller wrote), read by the runtime's reactor with
    // nothing to wake in between; at once when that cannot be done (bytes
    // already buffered, a command the socket did not take in full, which the
    // server cannot answer before the task sends the rest, a socket whose
    // readiness is not the transport's, a time limit the task's own waits
    // must keep).
    void start_when_readable(MySqlConnection& connection, Task task, std::function<void()> on_exception) {
        auto& stream = connection.stream;
        if (!stream.has_time_limit() && stream.socket().read_buffer().empty() && stream.socket().is_open() &&
            !stream.socket().write_buffer().has_unflushed()) {
            // The task waits here, not in copies inside the callback.
            when_readable.emplace(std::move(task), std::move(on_exception));
            auto ready = [self = shared_from_this()](std::error_code ec) {
                if (ec) {
                    if (auto* connection = self->get())
                        (void)connection->stream.abandon(Error(vorn::core::net::to_io_error(ec)));
                }
                auto next = std::move(*self->when_readable);
                self->when_readable.reset();
                self->start(std::move(next.first), std::move(next.second));
            };
            // On the connection's own strand, not the executor the socket was
            // opened on (a pool's strand, shared by all its connections).
            if (stream.socket().fill_when_ready(strand, std::move(ready))) return;
            task = std::move(when_readable->first);
            on_exception = std::move(when_readable->second);
            when_readable.reset();
        }
        start(std::move(task), std::move(on_exception));
    }

    // Under a claim: runs `task` on the strand, then the tasks queued meanwhile.
    void start(Task task, std::function<void()> on_exception) {
        auto self = shared_from_this();
        try {
            asio::co_spawn(strand, run_task(self, std::move(task)),
                           [self, on_exception](std::exception_ptr e) {
                               if (e) {
                                   // The connection's state is unknown after a throw.
                                   self->drop();
                                   if (on_exception) on_exception();
                               }
                               auto after = std::exchange(self->after_task, nullptr);
                               self->finish_task();
                               if (after) after();
                           });
        } catch (...) {
            // Out of memory: the task is lost, and so is the connection's state.
            drop();
            if (on_exception) on_exception();
            finish_task();
        }
    }

    // A task (or a claim) ended: the next one queued starts.
    void finish_task() {
        std::pair<Task, std::function<void()>> next;
        {
            std::lock_guard lock(mutex);
            if (queue.empty()) {
                busy = false;
                return;
            }
            next = std::move(queue.front());
            queue.pop_front();
        }
        start(std::move(next.first), std::move(next.second));
    }

    // The task on the connection, unless it is gone (closed, or lost to an
    // exception).
    static asio::awaitable<void> run_task(std::shared_ptr<ConnectionState> self, Task task) {
        if (auto* connection = self->get()) co_await task(*connection);
    }

    std::optional<MySqlConnection> connection;
    std::optional<PoolConnection> pooled;
    Strand strand;
    std::optional<Strand> pool_strand;
    const bool is_lent = false;
    // Set by a task on the strand: runs once the task has ended and the
    // connection is free for the next (a statement's last events, so the
    // consumer woken by them finds the connection quiet).
    std::function<void()> after_task;
    // The task that `start_when_readable` starts once the socket is readable.
    std::optional<std::pair<Task, std::function<void()>>> when_readable;
    // The tasks waiting, and whether one runs (or the caller holds a claim).
    std::mutex mutex;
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

struct RowBlock;

struct VornColumns {
    ColumnList columns;
};

// A row, inside the block of the rows handed over with it.
struct VornRow {
    RowBlock* block;
    const VornValue* values;
    std::size_t count;
    const std::uint8_t* data;
    std::size_t len;
};

// The rows of one batch in one allocation of value ranges and payloads, with
// their handles. The block belongs to its rows together: the last one freed,
// on whatever thread, frees it.
struct RowBlock {
    std::atomic<std::size_t> live{0};
    std::unique_ptr<VornRow[]> rows;
    std::unique_ptr<VornValue[]> storage;
};

namespace {

void release_row(VornRow* row) noexcept {
    if (row->block->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::unique_ptr<RowBlock> last(row->block);
    }
}

// A row not yet handed out, released with its event.
class RowRef {
public:
    explicit RowRef(VornRow* row) : row_(row) {}
    RowRef(RowRef&& other) noexcept : row_(std::exchange(other.row_, nullptr)) {}
    RowRef& operator=(RowRef&& other) noexcept {
        if (this != &other) {
            if (row_) release_row(row_);
            row_ = std::exchange(other.row_, nullptr);
        }
        return *this;
    }
    ~RowRef() {
        if (row_) release_row(row_);
    }
    VornRow* release() { return std::exchange(row_, nullptr); }

private:
    VornRow* row_;
};

}  // namespace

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

    // An acquire's outcome, on the pool's strand (or in `vorn_pool_acquire`,
    // before anyone can have gone). When the caller has gone the connection
    // goes straight back.
    void complete_lent(Result<PoolConnection, Error> value) {
        if (value) {
            // Refused when the caller has gone: it goes back from here.
            (void)offer(std::move(*value));
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (abandoned) return;
            outcome.emplace(fail(std::move(value).error()));
            done.store(true, std::memory_order_release);
        }
        notifier.wake();
    }

    // Any thread: a connection handed over while the acquire waits. Given
    // back to the caller (to return to the pool) when the operation has
    // gone or has its outcome.
    std::optional<PoolConnection> offer(PoolConnection connection) {
        {
            std::lock_guard lock(mutex);
            if (abandoned || done.load(std::memory_order_relaxed)) return connection;
            lent.emplace(std::move(connection));
            outcome.emplace(std::optional<MySqlConnection>());
            done.store(true, std::memory_order_release);
        }
        notifier.wake();
        return std::nullopt;
    }

    Notifier notifier;
    std::mutex mutex;
    std::atomic<bool> done{false};
    bool taken = false;
    std::optional<Result<std::optional<MySqlConnection>, Error>> outcome;
    // Pool operations: the pool's strand, the connection an acquire got (to
    // be given back on that strand unless taken), and the signal that
    // cancels a pending acquire.
    std::optional<Strand> pool_strand;
    std::optional<PoolConnection> lent;
    asio::cancellation_signal cancel;
    bool abandoned = false;
};

Result<std::optional<MySqlConnection>, Error> no_connection() {
    return std::optional<MySqlConnection>();
}

struct HereState;

// A first-in first-out queue over one vector, which keeps its room when it
// runs empty (a statement's few events cost no allocation of a deque's map
// and node). An event is destroyed when it is popped.
template <class T, class Empty>
class EventQueue {
public:
    bool empty() const { return head_ == items_.size(); }
    std::size_t size() const { return items_.size() - head_; }
    T& front() { return items_[head_]; }
    void push_back(T item) { items_.push_back(std::move(item)); }
    void reserve(std::size_t n) { items_.reserve(head_ + n); }  // room for n more
    void pop_front() {
        items_[head_] = T(Empty{});
        if (++head_ == items_.size()) clear();
    }
    void clear() {
        items_.clear();
        head_ = 0;
    }
    void swap(EventQueue& other) noexcept {
        items_.swap(other.items_);
        std::swap(head_, other.head_);
    }

private:
    std::vector<T> items_;
    std::size_t head_ = 0;
};

// One statement's events, queued by the producer task for the consumer.
struct StatementState : std::enable_shared_from_this<StatementState> {
    struct Done {
        vorn::mysql::MySqlQueryResult result;
    };
    struct End {};
    using Event = std::variant<ColumnList, RowRef, Done, End, Error>;
    using Events = EventQueue<Event, End>;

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

    // The producer's side for what it gathered: waits while `kQueuedRows`
    // events are queued, so rows are read from the server as the consumer
    // takes them, then queues the events (emptied) in one go; false once the
    // consumer has gone.
    asio::awaitable<bool> push_events(std::vector<Event>& rows) {
        asio::any_io_executor executor = co_await asio::this_coro::executor;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (abandoned) co_return false;
                if (events.size() < kQueuedRows) break;
                if (!resume) {
                    producer = executor;
                    resume.emplace(executor, std::chrono::steady_clock::time_point::max());
                }
                producer_waiting = true;
            }
            std::error_code ec;
            co_await resume->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            if (abandoned) co_return false;
            if (events.empty()) events.reserve(rows.size());
            for (auto& row : rows) events.push_back(std::move(row));
            wake = std::exchange(consumer_waiting, false);
        }
        rows.clear();
        if (wake) notifier.wake();
        co_return true;
    }

    // The producer's last events, queued at once (the queue may go past its
    // bound by one batch).
    void push_last(std::vector<Event>& last) {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            if (abandoned) return;
            if (events.empty()) events.reserve(last.size());
            for (auto& event : last) events.push_back(std::move(event));
            wake = std::exchange(consumer_waiting, false);
        }
        last.clear();
        if (wake) notifier.wake();
    }

    // The consumer's side, with the lock held: lets a waiting producer go on
    // once the queue is half empty (or the consumer has gone).
    void resume_producer_locked() {
        if (!producer_waiting || (!abandoned && events.size() > kQueuedRows / 2)) return;
        producer_waiting = false;
        try {
            asio::post(producer, [keep = weak_from_this()] {
                if (auto self = keep.lock()) self->resume->cancel();
            });
        } catch (...) {
            // Out of memory: the producer stays paused until the statement is freed.
        }
    }

    // Whether the consumer has gone (a statement abandoned before it ran is
    // not sent at all).
    bool gone() {
        std::lock_guard lock(mutex);
        return abandoned;
    }

    Notifier notifier;
    std::mutex mutex;
    Events events;
    bool consumer_waiting = false;
    // A producer paused on a full queue, woken on its executor.
    static constexpr std::size_t kQueuedRows = 256;
    bool producer_waiting = false;
    asio::any_io_executor producer;
    std::optional<asio::steady_timer> resume;
    bool abandoned = false;
    // The consumer's side, touched only by the consumer: events taken from
    // `events` and not yet handed out, and whether it took End or an error.
    Events taken;
    bool finished = false;
    // Set while the consumer's thread reads the answer itself.
    std::shared_ptr<HereState> here;
};

// A batch ends after this many rows, or once it holds this many bytes.
constexpr std::size_t kBatchRows = 64;
constexpr std::size_t kBatchBytes = 256 * 1024;

struct StatementHandle {
    std::shared_ptr<StatementState> state;
};

using ValueRanges = std::vector<std::optional<vorn::mysql::protocol::ValueRange>>;

// Rows gathered for one batch: their payloads stay where they were received
// (the read buffer, or `held` for a row read with I/O) until the batch is
// copied into one block.
class PendingRows {
public:
    bool empty() const { return rows_.empty(); }
    bool full() const { return rows_.size() >= kBatchRows || bytes_ >= kBatchBytes; }

    Result<void, Error> add(vorn::core::io::Bytes payload, const ValueRanges& values) {
        if (payload.size() >= std::numeric_limits<std::uint32_t>::max())
            return fail(Error::protocol("row larger than 4 GiB (vorn_mysql::abi::runtime)"));
        rows_.push_back(Pending{payload, ranges_.size(), values.size()});
        if (ranges_.empty()) ranges_.reserve(values.size());
        for (const auto& value : values) {
            ranges_.push_back(value ? VornValue{static_cast<std::uint32_t>(value->start),
                                                static_cast<std::uint32_t>(value->length)}
                                    : VornValue{std::numeric_limits<std::uint32_t>::max(), 0});
        }
        bytes_ += payload.size();
        return {};
    }
    void hold(std::shared_ptr<const std::vector<std::uint8_t>> payload) { held_ = std::move(payload); }
    bool holds() const { return held_ != nullptr; }

    // The rows as events over one new block, appended to `events`; empties
    // the batch.
    void into_events(std::vector<StatementState::Event>& events) {
        auto block = std::make_unique<RowBlock>();
        block->rows = std::make_unique_for_overwrite<VornRow[]>(rows_.size());
        block->storage = std::make_unique_for_overwrite<VornValue[]>(
            ranges_.size() + (bytes_ + sizeof(VornValue) - 1) / sizeof(VornValue));
        VornValue* ranges = block->storage.get();
        std::copy(ranges_.begin(), ranges_.end(), ranges);
        auto* bytes = reinterpret_cast<std::uint8_t*>(ranges + ranges_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const Pending& row = rows_[i];
            std::copy(row.payload.begin(), row.payload.end(), bytes);
            block->rows[i] = VornRow{block.get(), ranges + row.first, row.count, bytes, row.payload.size()};
            bytes += row.payload.size();
        }
        block->live.store(rows_.size(), std::memory_order_relaxed);
        events.reserve(events.size() + rows_.size());
        RowBlock* shared = block.release();
        for (std::size_t i = 0; i < rows_.size(); ++i) events.emplace_back(RowRef(&shared->rows[i]));
        rows_.clear();
        ranges_.clear();
        bytes_ = 0;
        held_.reset();
    }

private:
    struct Pending {
        vorn::core::io::Bytes payload;
        std::size_t first;
        std::size_t count;
    };
    std::vector<Pending> rows_;
    std::vector<VornValue> ranges_;
    std::size_t bytes_ = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> held_;
};

using vorn::mysql::connection::ResultStream;
using ItemResult = Result<std::optional<vorn::mysql::connection::ResultItem>, Error>;

// Turns a statement's items into the consumer's events, in order: a result
// set's columns before its first row, rows that were received in full framed
// in place and gathered into one batch (copied out with `events`, which must
// come before the next read from the socket), then the counts, the end or
// the error.
class Gather {
public:
    enum class Took { Ended, NeedsIo, Full };

    // Room for a short statement's events (columns, a row, the counts, the
    // end) from the start.
    Gather() { out_.reserve(4); }

    // Takes every item that can be had without I/O, up to a full batch.
    Took take_buffered(ResultStream& results) {
        for (;;) {
            if (batch_.full()) return Took::Full;
            if (auto payload = results.next_buffered_row(values_)) {
                // A result set's columns go before its first row (and after
                // the rows of the one before).
                if (current_ != results.columns()) {
                    flush();
                    current_ = results.columns();
                    out_.emplace_back(current_);
                }
                if (auto added = batch_.add(*payload, values_); !added) return end(std::move(added).error());
                continue;
            }
            if (auto header = results.next_buffered_header()) {
                if (!*header) return end(std::move(*header).error());
                continue;
            }
            auto item = results.next_buffered();
            if (!item) return Took::NeedsIo;
            if (add(std::move(*item))) return Took::Ended;
        }
    }

    // One item of the stream; true when it ended the statement.
    bool add(ItemResult item) {
        if (!item) return end(std::move(item).error()) == Took::Ended;
        if (!*item) {
            flush();
            out_.emplace_back(StatementState::End{});
            return true;
        }
        if (auto* done = std::get_if<vorn::mysql::MySqlQueryResult>(&**item)) {
            flush();
            out_.emplace_back(StatementState::Done{*done});
            return false;
        }
        auto& row = std::get<vorn::mysql::connection::MySqlRow>(**item);
        if (row.columns != current_ || batch_.holds()) flush();
        if (row.columns != current_) {
            current_ = row.columns;
            out_.emplace_back(current_);
        }
        auto storage = std::move(row.row.storage);
        if (!storage) storage = std::make_shared<const std::vector<std::uint8_t>>();
        if (auto added = batch_.add(*storage, row.row.values); !added)
            return end(std::move(added).error()) == Took::Ended;
        batch_.hold(std::move(storage));
        return false;
    }

    bool empty() const { return out_.empty() && batch_.empty(); }
    // Everything gathered, rows copied out of the read buffer; emptied by
    // the taker.
    std::vector<StatementState::Event>& events() {
        flush();
        return out_;
    }

private:
    Took end(Error error) {
        flush();
        out_.emplace_back(std::move(error));
        return Took::Ended;
    }
    void flush() {
        if (batch_.empty()) return;
        batch_.into_events(out_);
    }

    ColumnList current_;
    ValueRanges values_;
    PendingRows batch_;
    std::vector<StatementState::Event> out_;
};

// A statement whose answer the consumer's thread reads (VORN_RUN_READ_HERE):
// the consumer holds the connection's claim until the statement ends, is
// freed, or is handed to the runtime's thread.
struct HereState {
    HereState(std::shared_ptr<ConnectionState> connection, ResultStream results)
        : connection(std::move(connection)), results(std::move(results)) {}
    HereState(const HereState&) = delete;
    HereState& operator=(const HereState&) = delete;
    ~HereState() {
        // What the server still owes is read and dropped by the connection's
        // next statement.
        results.reset();
        if (connection) connection->unclaim();
    }

    std::shared_ptr<ConnectionState> connection;
    std::optional<ResultStream> results;
    Gather gather;
    // Rows taken on the consumer's thread; past one batch the rest is read
    // by the runtime's thread, ahead of the consumer.
    std::size_t rows = 0;
};

asio::awaitable<void> pump(std::shared_ptr<StatementState> state, ResultStream results,
                           ConnectionState& connection, Gather gather);

asio::awaitable<void> produce(std::shared_ptr<StatementState> state, MySqlConnection& connection,
                              ConnectionState& owner, std::string sql,
                              std::optional<vorn::mysql::connection::PreparedArguments> arguments) {
    if (state->gone()) co_return;
    // (Not a conditional expression: GCC 12 miscompiles co_await inside one.)
    Result<ResultStream, Error> results = fail(Error::protocol(std::string()));
    if (arguments)
        results = co_await connection.fetch_prepared(sql, std::move(*arguments));
    else
        results = co_await connection.fetch_many(sql);
    if (!results) {
        state->push(std::move(results).error());
        co_return;
    }
    co_await pump(std::move(state), std::move(*results), owner, Gather());
}

asio::awaitable<void> pump(std::shared_ptr<StatementState> state, ResultStream results,
                           ConnectionState& connection, Gather gather) {
    if (state->gone()) co_return;
    for (;;) {
        // What was received already is gathered without I/O and handed over
        // before the next wait for the server: one lock, one allocation for
        // the rows and at most one wake-up per read from the socket.
        auto took = gather.take_buffered(results);
        if (took == Gather::Took::Ended) break;
        if (!gather.empty() && !co_await state->push_events(gather.events())) co_return;
        if (took == Gather::Took::Full) continue;
        // A consumer that has gone leaves the rest owed: the connection's next
        // task reads and discards it.
        if (gather.add(co_await results.next())) break;
    }
    // The last events go once the task has ended, so that the consumer they
    // wake finds the connection free for its next statement.
    connection.after_task = [state, last = std::make_shared<std::vector<StatementState::Event>>(
                                        std::move(gather.events()))] { state->push_last(*last); };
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
    out->migrate_kind = 0;
    out->cause_kind = 0;
    out->version = 0;
    out->latest = 0;
}

// The versions a migration error names: (version, latest).
std::pair<std::int64_t, std::int64_t> versions_of(const vorn::core::migrate::MigrateError& error) {
    return std::visit(
        [](const auto& v) -> std::pair<std::int64_t, std::int64_t> {
            if constexpr (requires { v.latest; })
                return {v.version, v.latest};
            else if constexpr (requires { v.version; })
                return {v.version, 0};
            else
                return {0, 0};
        },
        error.variant());
}

void fill_migrate_error(VornError* out, const Error& error, const vorn::core::migrate::MigrateError& migrate);

void fill_error(VornError* out, const Error& error) noexcept {
    if (!out) return;
    clear_error(out);
    try {
        if (const auto* migrate = error.get<Error::Migrate>()) {
            if (const auto* inner = migrate->error.downcast_ref<vorn::core::migrate::MigrateError>()) {
                fill_migrate_error(out, error, *inner);
                return;
            }
        }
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
            // The pool's and the transactions' own errors keep their kind;
            // any other is shown as a protocol error.
            if (!error.is<Error::PoolTimedOut>() && !error.is<Error::PoolClosed>() &&
                !error.is<Error::BeginFailed>())
                out->kind = VORN_ERROR_PROTOCOL;
            text = error.display();
        }
        set_message(out, text);
    } catch (...) {
        clear_error(out);
    }
}

// The statement's error for EXECUTE and EXECUTE_MIGRATION, the source's text
// for SOURCE, the display text for the others; then the migration fields.
void fill_migrate_error(VornError* out, const Error& error,
                        const vorn::core::migrate::MigrateError& migrate) {
    using vorn::core::migrate::MigrateError;
    const Error* cause = nullptr;
    if (const auto* execute = migrate.get<MigrateError::Execute>()) cause = execute->error.get();
    if (const auto* execute = migrate.get<MigrateError::ExecuteMigration>()) cause = execute->error.get();
    if (cause) {
        fill_error(out, *cause);
        out->cause_kind = out->kind;
    } else if (const auto* source = migrate.get<MigrateError::Source>()) {
        set_message(out, source->error.display());
    } else {
        set_message(out, error.display());
    }
    out->kind = VORN_ERROR_MIGRATE;
    out->migrate_kind = static_cast<std::uint32_t>(migrate.variant().index());
    std::tie(out->version, out->latest) = versions_of(migrate);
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
    if (auto state = weak.lock()) state->drop();
    co_return closed;
}

// Gives a lent connection back to its pool, after the tasks before.
asio::awaitable<void> give_back(std::weak_ptr<ConnectionState> weak, MySqlConnection&) {
    if (auto state = weak.lock()) state->let_go(false);
    co_return;
}

// `submit_unit` for the C entry points: null when even that cannot be
// allocated.
template <class Run>
VornOperation* submit_unit_noexcept(VornConnection* connection, VornWaker waker, Run run) noexcept {
    try {
        return submit_unit(connection->state, waker, UnitTask(std::move(run)));
    } catch (...) {
        return nullptr;
    }
}

asio::awaitable<Result<void, Error>> rollback_level(MySqlConnection& connection, std::uint32_t depth) {
    if (depth != 0 && connection.transaction_depth != depth) co_return Result<void, Error>{};
    co_return co_await vorn::mysql::rollback_transaction(connection);
}

struct PoolHandle {
    Strand strand;
    vorn::mysql::pool::MySqlPool pool;
};

asio::awaitable<void> run_acquire(std::shared_ptr<OperationState> state, std::shared_ptr<PoolHandle> handle) {
    // A connection given back on another thread while this waits may come
    // straight to the caller from there.
    // Named, not a temporary in the co_await: GCC 12 destroys such
    // temporaries twice.
    vorn::mysql::pool::MySqlPool::Handoff handoff = [state](PoolConnection connection) {
        return state->offer(std::move(connection));
    };
    auto lent = co_await handle->pool.acquire(std::move(handoff));
    if (!lent)
        state->complete_lent(fail(std::move(lent).error()));
    else if (*lent)
        state->complete_lent(std::move(**lent));
}

asio::awaitable<void> run_pool_close(std::shared_ptr<OperationState> state,
                                     std::shared_ptr<PoolHandle> handle) {
    co_await handle->pool.close();
    state->complete(no_connection());
}

std::optional<std::chrono::milliseconds> optional_ms(std::uint64_t ms) {
    if (ms == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return std::chrono::milliseconds(
        std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max() / 2));
}

asio::awaitable<void> close_quietly(std::weak_ptr<ConnectionState> weak, MySqlConnection& connection) {
    (void)co_await close_connection(std::move(weak), connection);
}

// The migrations of a vorn_connection_migrate call, copied and checked.
Result<std::vector<vorn::core::migrate::Migration>, Error> copy_migrations(const VornMigration* migrations,
                                                                           std::size_t count) {
    using vorn::core::migrate::MigrateError;
    using vorn::core::migrate::Migration;
    using vorn::core::migrate::MigrationType;
    auto bytes = [](const std::uint8_t* data, std::size_t len) {
        return len ? std::string(reinterpret_cast<const char*>(data), len) : std::string();
    };
    auto refused = [](std::string text) {
        return Error::Migrate{vorn::core::BoxDynError(
            MigrateError(MigrateError::Source{vorn::core::BoxDynError::msg(std::move(text))}))};
    };
    if (count && !migrations) return fail(refused("no migrations at a null address"));
    std::vector<Migration> copied;
    copied.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const VornMigration& m = migrations[i];
        if (m.migration_type > MigrationType::ReversibleDown)
            return fail(refused("migration " + std::to_string(m.version) + " has an unknown type " +
                                std::to_string(m.migration_type)));
        if ((m.description_len && !m.description) || (m.sql_len && !m.sql))
            return fail(refused("migration " + std::to_string(m.version) + " has text at a null address"));
        if (m.checksum_len != Migration::checksum_size || !m.checksum)
            return fail(refused("migration " + std::to_string(m.version) + " has a checksum of " +
                                std::to_string(m.checksum_len) + " bytes; a SHA-384 checksum has 48"));
        Migration& copy = copied.emplace_back(m.version, bytes(m.description, m.description_len),
                                              static_cast<MigrationType::Value>(m.migration_type),
                                              bytes(m.sql, m.sql_len), m.no_tx != 0);
        // The checksum recorded is the one the caller embedded with the SQL.
        std::copy(m.checksum, m.checksum + m.checksum_len, copy.checksum.begin());
    }
    vorn::core::migrate::sort_by_version(copied, [](const Migration& m) { return m.version; });
    return copied;
}

asio::awaitable<Result<void, Error>> refuse(Error error) {
    co_return fail(std::move(error));
}

asio::awaitable<Result<void, Error>> run_migrations(
    MySqlConnection& connection,
    std::shared_ptr<const std::vector<vorn::core::migrate::Migration>> migrations, std::uint32_t direction,
    std::int64_t target, vorn::mysql::migrate::MigrateOptions options) {
    // Two statements, not one conditional: a `co_await` in each arm of `?:`
    // is miscompiled by GCC (the result is destroyed twice).
    Result<vorn::mysql::migrate::MigrationReport, Error> report = vorn::mysql::migrate::MigrationReport();
    if (direction == VORN_MIGRATE_UNDO)
        report = co_await vorn::mysql::migrate::undo(connection, *migrations, target, options);
    else
        report = co_await vorn::mysql::migrate::run(connection, *migrations, options);
    if (!report) co_return fail(std::move(report).error());
    co_return Result<void, Error>{};
}

}  // namespace

namespace {

// Whether the caller may wait for the connection's socket itself: a plain
// socket (TLS keeps bytes of its own) with no time limit to keep.
bool reads_here(MySqlConnection& connection) {
    auto& stream = connection.stream;
    return !stream.has_time_limit() && stream.socket().is_open() &&
           stream.socket().socket().native_handle() >= 0;
}

// Hands the rest of a statement read on the consumer's thread to the
// runtime's thread: a producer like any other, from where the consumer
// stopped.
void detach_here(StatementState& state) {
    if (!state.here) return;
    std::shared_ptr<HereState> here = std::move(state.here);
    auto results = std::make_shared<ResultStream>(std::move(*here->results));
    auto gather = std::make_shared<Gather>(std::move(here->gather));
    std::shared_ptr<ConnectionState> connection = std::move(here->connection);
    here->results.reset();
    here.reset();
    std::shared_ptr<StatementState> self = state.shared_from_this();
    MySqlConnection& claimed = *connection->get();
    connection->start_when_readable(
        claimed,
        [self, results, gather, owner = connection.get()](MySqlConnection&) {
            return pump(self, std::move(*results), *owner, std::move(*gather));
        },
        [self] { self->push(Error::protocol(std::string(kOutOfMemory))); });
}

// A received packet this large is not awaited on the consumer's thread.
constexpr std::size_t kHerePacketLimit = 64 * 1024;

// On the consumer's thread: takes what the socket has delivered into
// `taken`. False when nothing could be taken and the socket must be read
// (VORN_EVENT_READ); a statement that ended gives the connection back, and
// one that goes on past a batch of rows, or waits for a large packet, is
// handed to the runtime's thread.
bool take_here(StatementState& state) {
    HereState& here = *state.here;
    auto took = here.gather.take_buffered(*here.results);
    for (auto& event : here.gather.events()) {
        if (std::holds_alternative<RowRef>(event)) ++here.rows;
        state.taken.push_back(std::move(event));
    }
    here.gather.events().clear();
    if (took == Gather::Took::Ended) {
        state.here.reset();
        return true;
    }
    auto received = here.connection->get()->stream.socket().read_buffer().received();
    std::size_t next_packet =
        received.size() >= 4 ? received[0] | (received[1] << 8) | (received[2] << 16) : 0;
    if (here.rows >= kBatchRows || next_packet >= kHerePacketLimit) {
        detach_here(state);
        return true;
    }
    return !state.taken.empty();
}

}  // namespace

struct VornPool {
    std::shared_ptr<PoolHandle> handle;
};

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

int vorn_runtime_set_busy_poll(std::uint32_t micros) {
    if (Runtime::started().load()) return 1;
    Runtime::busy_poll_us().store(micros);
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

VornOptions* vorn_options_with_database(const VornOptions* options, const std::uint8_t* name, std::size_t len,
                                        VornError* error) {
    try {
        std::string_view database(reinterpret_cast<const char*>(name), len);
        if (database.find('\0') != std::string_view::npos) {
            fill_error(error, Error::config("a database name cannot hold a NUL byte"));
            return nullptr;
        }
        MySqlConnectOptions copy = options->options;
        if (database.empty()) return new VornOptions{std::move(copy).without_database()};
        return new VornOptions{std::move(copy).database(std::string(database))};
    } catch (...) {
        fill_internal_error(error, kOutOfMemory);
        return nullptr;
    }
}

int vorn_options_from_env(const std::uint8_t* manifest_dir, std::size_t len, VornOptions** options,
                          VornError* error) {
    try {
        auto url = vorn::core::database_url_for(
            std::filesystem::path(std::string(reinterpret_cast<const char*>(manifest_dir), len)));
        if (!url) {
            fill_error(error, Error::config(std::move(url).error()));
            return -1;
        }
        if (!*url) return 0;
        auto parsed = MySqlConnectOptions::from_str(**url);
        if (!parsed) {
            fill_error(error, parsed.error());
            return -1;
        }
        *options = new VornOptions{std::move(*parsed)};
        return 1;
    } catch (...) {
        fill_internal_error(error, kOutOfMemory);
        return -1;
    }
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
        if (operation->state->lent) {
            auto state = std::make_shared<ConnectionState>(std::move(*operation->state->lent),
                                                           *operation->state->pool_strand);
            operation->state->lent.reset();
            if (connection) *connection = new VornConnection{std::move(state)};
        } else if (**outcome) {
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
    if (!operation) return;
    try {
        auto& state = operation->state;
        if (state->pool_strand) {
            std::optional<PoolConnection> lent;
            {
                std::lock_guard lock(state->mutex);
                state->abandoned = true;
                lent = std::move(state->lent);
                state->lent.reset();
            }
            // Cancels an acquire still waiting, gives back a connection never
            // taken: both on the pool's strand.
            asio::post(*state->pool_strand, [state, lent = std::move(lent)]() mutable {
                state->cancel.emit(asio::cancellation_type::terminal);
                lent.reset();
            });
        }
    } catch (...) {
        // Out of memory: an acquire still waiting runs to its deadline.
    }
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
        auto& state = *connection->state;
        // A lent connection with nothing running goes back from this thread
        // when it can, ready for the next acquire without a trip through the
        // runtime's threads.
        if (state.is_lent && state.claim() != nullptr) {
            bool back = state.pooled->try_give_back_here();
            if (back) state.pooled.reset();
            state.unclaim();
            if (back) {
                delete connection;
                return;
            }
        }
        std::weak_ptr<ConnectionState> weak = connection->state;
        if (connection->state->is_lent)
            connection->state->submit([weak](MySqlConnection& c) { return give_back(weak, c); }, {});
        else
            connection->state->submit([weak](MySqlConnection& c) { return close_quietly(weak, c); }, {});
    } catch (...) {
        // The connection closes when its last task lets go of it.
    }
    delete connection;
}

VornOperation* vorn_connection_migrate(VornConnection* connection, const VornMigration* migrations,
                                       std::size_t count, std::uint32_t direction, std::int64_t target,
                                       std::uint32_t flags, VornWaker waker) {
    try {
        auto copied = copy_migrations(migrations, count);
        vorn::mysql::migrate::MigrateOptions options;
        options.ignore_missing = (flags & VORN_MIGRATE_IGNORE_MISSING) != 0;
        options.locking = (flags & VORN_MIGRATE_NO_LOCK) == 0;
        if (!copied || direction > VORN_MIGRATE_UNDO) {
            // Refused before anything reaches the connection.
            Error error = copied ? Error(Error::InvalidArgument{"unknown migration direction " +
                                                                std::to_string(direction)})
                                 : std::move(copied).error();
            auto shared = std::make_shared<Error>(std::move(error));
            return submit_unit(connection->state, waker,
                               [shared](MySqlConnection&) { return refuse(std::move(*shared)); });
        }
        auto shared = std::make_shared<const std::vector<vorn::core::migrate::Migration>>(std::move(*copied));
        return submit_unit(connection->state, waker,
                           [shared, direction, target, options](MySqlConnection& c) {
                               return run_migrations(c, shared, direction, target, options);
                           });
    } catch (...) {
        return nullptr;
    }
}

VornOperation* vorn_connection_begin(VornConnection* connection, VornWaker waker) {
    return submit_unit_noexcept(connection, waker,
                                [](MySqlConnection& c) { return vorn::mysql::begin_transaction(c); });
}

VornOperation* vorn_connection_commit(VornConnection* connection, VornWaker waker) {
    return submit_unit_noexcept(connection, waker,
                                [](MySqlConnection& c) { return vorn::mysql::commit_transaction(c); });
}

VornOperation* vorn_connection_rollback(VornConnection* connection, std::uint32_t depth, VornWaker waker) {
    return submit_unit_noexcept(connection, waker,
                                [depth](MySqlConnection& c) { return rollback_level(c, depth); });
}

VornPool* vorn_pool_new(const VornOptions* options, const VornPoolOptions* pool_options, VornError* error) {
    try {
        vorn::mysql::pool::PoolOptions limits;
        limits.max_connections = pool_options->max_connections;
        limits.min_connections = pool_options->min_connections;
        limits.acquire_timeout =
            optional_ms(pool_options->acquire_timeout_ms).value_or(std::chrono::hours(24 * 365));
        limits.idle_timeout = optional_ms(pool_options->idle_timeout_ms);
        limits.max_lifetime = optional_ms(pool_options->max_lifetime_ms);
        limits.test_before_acquire = pool_options->test_before_acquire != 0;
        limits.test_after_idle =
            optional_ms(pool_options->test_after_idle_ms).value_or(std::chrono::hours(24 * 365));
        Strand strand = asio::make_strand(Runtime::get().context());
        auto pool = vorn::mysql::pool::MySqlPool::connect_lazy(options->options, limits, strand);
        if (!pool) {
            fill_error(error, pool.error());
            return nullptr;
        }
        return new VornPool{std::make_shared<PoolHandle>(PoolHandle{std::move(strand), std::move(*pool)})};
    } catch (...) {
        fill_internal_error(error, kOutOfMemory);
        return nullptr;
    }
}

void vorn_pool_free(VornPool* pool) {
    if (!pool) return;
    try {
        // The pool is let go of on its strand, where its timers run.
        Strand strand = pool->handle->strand;
        asio::post(strand, [handle = std::move(pool->handle)] {});
    } catch (...) {
    }
    delete pool;
}

VornOperation* vorn_pool_acquire(VornPool* pool, VornWaker waker) {
    try {
        auto state = std::make_shared<OperationState>(waker);
        state->pool_strand = pool->handle->strand;
        // An idle connection that needs no ping, with nobody waiting, is lent
        // here and now: the operation is ready before the caller first polls.
        if (auto lent = pool->handle->pool.try_acquire()) {
            state->complete_lent(std::move(*lent));
            return new VornOperation{std::move(state)};
        }
        asio::co_spawn(pool->handle->strand, run_acquire(state, pool->handle),
                       asio::bind_cancellation_slot(state->cancel.slot(), [state](std::exception_ptr e) {
                           if (e) state->complete_lent(fail(Error::protocol(std::string(kOutOfMemory))));
                       }));
        return new VornOperation{std::move(state)};
    } catch (...) {
        return nullptr;
    }
}

VornOperation* vorn_pool_close(VornPool* pool, VornWaker waker) {
    try {
        auto state = std::make_shared<OperationState>(waker);
        spawn(pool->handle->strand, run_pool_close(state, pool->handle),
              [state] { state->complete(fail(Error::protocol(std::string(kOutOfMemory)))); });
        return new VornOperation{std::move(state)};
    } catch (...) {
        return nullptr;
    }
}

void vorn_pool_counts(const VornPool* pool, VornPoolCounts* counts) {
    counts->size = pool->handle->pool.size();
    counts->idle = pool->handle->pool.num_idle();
    counts->closed = pool->handle->pool.is_closed() ? 1 : 0;
}

VornStatement* vorn_connection_run(VornConnection* connection, const std::uint8_t* sql, std::size_t sql_len,
                                   const std::uint8_t* params, std::size_t params_len,
                                   std::uint32_t param_count, std::uint32_t prepared, std::uint32_t flags,
                                   VornWaker waker) {
    try {
        auto state = std::make_shared<StatementState>(waker);
        std::string text(reinterpret_cast<const char*>(sql), sql_len);
        std::optional<vorn::mysql::connection::PreparedArguments> arguments;
        if (prepared) {
            arguments.emplace();
            if (params_len) arguments->block.assign(params, params + params_len);
            arguments->count = param_count;
        }
        auto on_exception = [state] { state->push(Error::protocol(std::string(kOutOfMemory))); };
        auto& connection_state = *connection->state;
        // Written on this thread when the connection is quiet, so the command
        // is on its way at once, and the runtime's thread first hears of the
        // statement when the answer arrives (or never, when the caller reads
        // it).
        MySqlConnection* quiet = arguments ? connection_state.claim() : nullptr;
        if (auto started = quiet ? quiet->start_prepared_now(text, *arguments) : std::nullopt) {
            // (`text` and `arguments` are the stream's now.) Only a command
            // the socket took in full: the caller's thread only reads, and
            // the server answers nothing before the rest.
            if ((flags & VORN_RUN_READ_HERE) && reads_here(*quiet) &&
                !quiet->stream.socket().write_buffer().has_unflushed()) {
                // The caller's reactor waits for the socket: the runtime's
                // is not woken by it meanwhile.
                (void)quiet->stream.socket().socket().leave_reactor();
                state->here = std::make_shared<HereState>(connection->state, std::move(*started));
                return new VornStatement{std::move(state)};
            }
            auto results = std::make_shared<ResultStream>(std::move(*started));
            connection_state.start_when_readable(
                *quiet,
                [state, results, owner = &connection_state](MySqlConnection&) {
                    return pump(state, std::move(*results), *owner, Gather());
                },
                on_exception);
            return new VornStatement{std::move(state)};
        }
        ConnectionState::Task task = [state, text = std::move(text), arguments = std::move(arguments),
                                      owner = &connection_state](MySqlConnection& connection) mutable {
            return produce(state, connection, *owner, std::move(text), std::move(arguments));
        };
        if (quiet)
            connection_state.start(std::move(task), on_exception);
        else
            connection_state.submit(std::move(task), on_exception);
        return new VornStatement{std::move(state)};
    } catch (...) {
        return nullptr;
    }
}

int vorn_connection_fd(VornConnection* connection) {
    auto& state = *connection->state;
    MySqlConnection* quiet = state.claim();
    if (!quiet) return VORN_FD_BUSY;
    int fd = reads_here(*quiet) ? quiet->stream.socket().socket().native_handle() : VORN_FD_NEVER;
    state.unclaim();
    return fd;
}

void* vorn_connection_host_state(VornConnection* connection) {
    auto& state = *connection->state;
    if (!state.is_lent || state.claim() == nullptr) return nullptr;
    void* data = state.pooled ? state.pooled->host_state().get() : nullptr;
    state.unclaim();
    return data;
}

int vorn_connection_set_host_state(VornConnection* connection, void* data, void (*free)(void*)) {
    auto& state = *connection->state;
    if (!state.is_lent || state.claim() == nullptr) return 0;
    bool set = false;
    if (state.pooled) {
        state.pooled->host_state().set(data, free);
        set = true;
    }
    state.unclaim();
    return set ? 1 : 0;
}

std::uint32_t vorn_statement_next(VornStatement* statement, VornEvent* event, VornError* error) {
    StatementState& state = *statement->state;
    if (state.finished) return VORN_EVENT_END;
    if (state.taken.empty() && state.here) {
        try {
            if (!take_here(state)) return VORN_EVENT_READ;
        } catch (...) {
            fill_internal_error(error, kOutOfMemory);
            state.here.reset();
            state.finished = true;
            return VORN_EVENT_ERROR;
        }
    }
    if (state.taken.empty()) {
        // Everything queued so far is taken in one go, so the consumer locks
        // once per batch rather than once per row.
        std::lock_guard lock(state.mutex);
        if (state.events.empty()) {
            state.consumer_waiting = true;
            return VORN_EVENT_PENDING;
        }
        state.taken.swap(state.events);
        state.resume_producer_locked();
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
    if (auto* row = std::get_if<RowRef>(&next)) {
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

std::uint32_t vorn_statement_read(VornStatement* statement) {
    StatementState& state = *statement->state;
    if (!state.here) return VORN_READ_MORE;
    HereState& here = *state.here;
    MySqlConnection& connection = *here.connection->get();
    auto filled = connection.stream.socket().try_fill();
    if (filled) return filled->drained ? VORN_READ_DRAINED : VORN_READ_MORE;
    // The statement ends with the failure, which breaks the connection.
    try {
        here.gather.add(fail(connection.stream.abandon(std::move(filled).error())));
    } catch (...) {
        // Out of memory: the statement ends with that when next asks.
    }
    return VORN_READ_DRAINED;
}

void vorn_statement_detach(VornStatement* statement) {
    try {
        detach_here(*statement->state);
    } catch (...) {
        // Out of memory: the statement ends with an error.
        statement->state->here.reset();
        statement->state->push(Error::protocol(std::string(kOutOfMemory)));
    }
}

void vorn_statement_free(VornStatement* statement) {
    if (!statement) return;
    statement->state->taken.clear();
    // The consumer's claim on the connection goes; the rest of the answer is
    // read and dropped by the connection's next statement.
    statement->state->here.reset();
    {
        std::lock_guard lock(statement->state->mutex);
        statement->state->abandoned = true;
        statement->state->events.clear();
        statement->state->resume_producer_locked();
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

const void* vorn_columns_identity(const VornColumns* columns) {
    return columns->columns.get();
}

void vorn_row_view(const VornRow* row, VornRowView* view) {
    view->data = row->data;
    view->len = row->len;
    view->values = row->values;
    view->count = row->count;
}

void vorn_row_free(VornRow* row) {
    if (row) release_row(row);
}

}  // extern "C"
