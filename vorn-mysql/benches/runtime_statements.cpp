// What one statement costs the C++ side of the runtime: point selects by
// primary key and single-row inserts on one connection, driven through the
// run-time C interface the way the `vorn` crate drives it (a waker that wakes
// a waiting thread; with `here`, the answer read on the calling thread after
// a poll(2) of the connection's socket, as with a reactor of the caller's).
// Besides the time, each benchmark reports the C++ allocations per statement
// (every operator new of the process, the runtime's thread included), the
// figure a change to the connection layer moves; instructions per statement
// come from callgrind (a process with VORN_BENCH_STATEMENTS=N against one
// with 1).
//
//   VORN_BENCH_URL         the database URL (mysql://user:pass@127.0.0.1:port/db)
//   VORN_BENCH_STATEMENTS  statements per benchmark (default 10,000)
// The benchmarks create and fill their own tables (bench_cpp_point,
// bench_cpp_insert).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-mysql/src/abi/runtime.h"

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

int statement_count() {
    auto value = env("VORN_BENCH_STATEMENTS");
    int n = value ? std::atoi(value->c_str()) : 0;
    return n > 0 ? n : 10000;
}

// Wake-ups, counted, so that a waiter sleeps only when none came since it
// last looked.
struct Wakes {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned woken = 0;

    VornWaker waker() {
        return VornWaker{[](void* data) {
                             auto* self = static_cast<Wakes*>(data);
                             std::lock_guard lock(self->mutex);
                             ++self->woken;
                             self->changed.notify_one();
                         },
                         [](void*) {}, this};
    }
    unsigned seen() {
        std::lock_guard lock(mutex);
        return woken;
    }
    void wait_past(unsigned seen) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return woken > seen; });
    }
};

std::string take_message(VornError& error) {
    std::string text(reinterpret_cast<const char*>(error.message), error.message_len);
    vorn_error_free(&error);
    return text;
}

VornConnection* connect(const std::string& url, Wakes& wakes, std::string& failure) {
    VornError error{};
    VornOptions* options =
        vorn_options_parse(reinterpret_cast<const std::uint8_t*>(url.data()), url.size(), &error);
    if (!options) {
        failure = take_message(error);
        return nullptr;
    }
    unsigned seen = wakes.seen();
    VornOperation* operation = vorn_connect(options, wakes.waker());
    vorn_options_free(options);
    while (vorn_operation_poll(operation) == VORN_PENDING) {
        wakes.wait_past(seen);
        seen = wakes.seen();
    }
    VornConnection* connection = nullptr;
    if (vorn_operation_take(operation, &connection, &error) != 0) failure = take_message(error);
    vorn_operation_free(operation);
    return connection;
}

// Runs one statement to its end, dropping what it returns; false with
// `failure` set when it failed.
bool run(VornConnection* connection, std::string_view sql, const std::uint8_t* params, std::size_t params_len,
         std::uint32_t param_count, std::uint32_t prepared, bool here, int fd, Wakes& wakes,
         std::string& failure) {
    unsigned seen = wakes.seen();
    VornStatement* statement =
        vorn_connection_run(connection, reinterpret_cast<const std::uint8_t*>(sql.data()), sql.size(), params,
                            params_len, param_count, prepared, here ? VORN_RUN_READ_HERE : 0, wakes.waker());
    if (!statement) {
        failure = "out of memory";
        return false;
    }
    bool ok = true;
    for (;;) {
        VornEvent event{};
        VornError error{};
        std::uint32_t kind = vorn_statement_next(statement, &event, &error);
        if (kind == VORN_EVENT_END) break;
        if (kind == VORN_EVENT_ERROR) {
            failure = take_message(error);
            ok = false;
            break;
        }
        if (kind == VORN_EVENT_COLUMNS) vorn_columns_free(event.columns);
        if (kind == VORN_EVENT_ROW) vorn_row_free(event.row);
        if (kind == VORN_EVENT_READ) {
            pollfd ready{fd, POLLIN, 0};
            (void)::poll(&ready, 1, -1);
            (void)vorn_statement_read(statement);
        }
        if (kind == VORN_EVENT_PENDING) {
            wakes.wait_past(seen);
            seen = wakes.seen();
        }
    }
    vorn_statement_free(statement);
    return ok;
}

bool setup(VornConnection* connection, std::string_view sql, Wakes& wakes, std::string& failure) {
    return run(connection, sql, nullptr, 0, 0, 0, false, -1, wakes, failure);
}

// The COM_STMT_EXECUTE parameter block of one BIGINT argument.
struct BigintBlock {
    std::uint8_t bytes[12] = {0, 1, 0x08, 0};
    explicit BigintBlock(std::int64_t value) {
        for (int i = 0; i < 8; ++i)
            bytes[4 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
};

enum class Case { Point, Insert };

void statements(benchmark::State& state, Case which) {
    auto url = env("VORN_BENCH_URL");
    if (!url) return state.SkipWithError("VORN_BENCH_URL is not set");
    bool here = state.range(0) != 0;
    Wakes wakes;
    std::string failure;
    VornConnection* connection = connect(*url, wakes, failure);
    if (!connection) return state.SkipWithError(failure.c_str());
    bool ready =
        setup(
            connection,
            "CREATE TABLE IF NOT EXISTS bench_cpp_point (id BIGINT NOT NULL PRIMARY KEY, name VARCHAR(64) NOT "
            "NULL, score DOUBLE NOT NULL)",
            wakes, failure) &&
        setup(
            connection,
            "INSERT IGNORE INTO bench_cpp_point SELECT seq, CONCAT('name-', seq), seq / 7 FROM seq_1_to_1000",
            wakes, failure) &&
        setup(
            connection,
            "CREATE TABLE IF NOT EXISTS bench_cpp_insert (id BIGINT AUTO_INCREMENT PRIMARY KEY, value BIGINT NOT "
            "NULL)",
            wakes, failure);
    int fd = here ? vorn_connection_fd(connection) : -1;
    if (ready && here && fd < 0) {
        ready = false;
        failure = "the connection's socket cannot be waited on here";
    }
    if (!ready) {
        vorn_connection_free(connection);
        return state.SkipWithError(failure.c_str());
    }
    std::string_view sql = which == Case::Point ? "SELECT id, name, score FROM bench_cpp_point WHERE id = ?"
                                                : "INSERT INTO bench_cpp_insert (value) VALUES (?)";
    // The statement is prepared (and cached) before the count starts.
    BigintBlock first(1);
    if (!run(connection, sql, first.bytes, sizeof first.bytes, 1, 1, here, fd, wakes, failure)) {
        vorn_connection_free(connection);
        return state.SkipWithError(failure.c_str());
    }
    std::uint64_t before = allocations.load();
    std::int64_t i = 0;
    for (auto _ : state) {
        BigintBlock argument(i++ % 1000 + 1);
        if (!run(connection, sql, argument.bytes, sizeof argument.bytes, 1, 1, here, fd, wakes, failure)) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.counters["allocs/stmt"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(std::max<std::int64_t>(i, 1));
    vorn_connection_free(connection);
}

void BM_PointSelect(benchmark::State& state) {
    statements(state, Case::Point);
}
void BM_Insert(benchmark::State& state) {
    statements(state, Case::Insert);
}

// Registered with the count of the environment, fixed so that a callgrind
// run does a known amount of work.
[[maybe_unused]] const bool registered = [] {
    int count = statement_count();
    for (auto* bench : {benchmark::RegisterBenchmark("BM_PointSelect", BM_PointSelect),
                        benchmark::RegisterBenchmark("BM_Insert", BM_Insert)})
        bench->ArgName("here")->Arg(0)->Arg(1)->Iterations(count)->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace
