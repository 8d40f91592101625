#pragma once
// A pool of MySQL connections shared by many tasks.
//
// `acquire` lends a connection as a `PoolConnection`, whose destruction gives
// it back without waiting. Waiters are served in arrival order; the pool never
// has more than `max_connections` open, counting connections being opened,
// cleaned up or closed. An idle connection is pinged before it is lent (when
// `test_before_acquire`, and it has been idle `test_after_idle`), closed when idle past `idle_timeout` (down
// to `min_connections`) or older than `max_lifetime`. A connection that comes back owing responses or inside
// a transaction is drained and rolled back before anyone else gets it. A connection an I/O or protocol error
// broke, or one that fails its clean-up or its ping, is closed and never lent again. `close` fails every
// waiting and later `acquire` with `Error::PoolClosed` and completes once every lent connection came back.
//
// A pool and everything it lends belong to one executor (a strand of the
// runtime): every member must be called from it, except `size`, `num_idle`
// and `is_closed`, which may be read from any thread, and `try_acquire` and
// `PoolConnection::try_give_back_here`, the quick paths a caller's own thread
// takes while nobody waits.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"
#include "vorn-mysql/src/connection/executor.hpp"
#include "vorn-mysql/src/options/mod.hpp"
#include "vorn-mysql/src/pool/options.hpp"

namespace vorn::mysql::pool {

using connection::MySqlConnection;
using Clock = std::chrono::steady_clock;

class PoolInner;

// What the code lending a connection keeps with it from one lend to the
// next (the runtime interface's host state): an opaque pointer and the
// function that frees it, called once when the connection is closed, on
// whatever thread closes it.
class HostState {
public:
    HostState() = default;
    HostState(const HostState&) = delete;
    HostState& operator=(const HostState&) = delete;
    HostState(HostState&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), free_(std::exchange(other.free_, nullptr)) {}
    HostState& operator=(HostState&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            free_ = std::exchange(other.free_, nullptr);
        }
        return *this;
    }
    ~HostState() { reset(); }

    void* get() const { return data_; }
    void set(void* data, void (*free)(void*)) {
        reset();
        data_ = data;
        free_ = free;
    }

private:
    void reset() {
        if (free_) free_(data_);
        data_ = nullptr;
        free_ = nullptr;
    }

    void* data_ = nullptr;
    void (*free_)(void*) = nullptr;
};

// A connection counted in a pool's size, with the times its limits run from.
struct Pooled {
    MySqlConnection connection;
    Clock::time_point created;
    Clock::time_point idle_since;
    HostState host{};
};

// A place counted in a pool's size and the connection in it (none while one
// is being opened). Dropping a lease gives the place back: at once when it is
// empty, after closing the connection when it is not, since a lease is only
// dropped when the connection's state is not known to be good.
class Lease {
public:
    Lease(std::shared_ptr<PoolInner> pool, std::unique_ptr<Pooled> pooled)
        : pool_(std::move(pool)), pooled_(std::move(pooled)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();

    Pooled* get() const { return pooled_.get(); }
    void fill(std::unique_ptr<Pooled> pooled) { pooled_ = std::move(pooled); }
    // The connection, leaving the place counted and empty.
    std::unique_ptr<Pooled> take_connection() { return std::move(pooled_); }
    // The connection, with the place no longer the lease's to give back.
    std::unique_ptr<Pooled> release() &&;
    PoolInner& pool() const { return *pool_; }

private:
    void give_back();

    std::shared_ptr<PoolInner> pool_;
    std::unique_ptr<Pooled> pooled_;
};

// A lent connection. Destroying it returns the connection to its pool at once
// when it is clean, or after a clean-up run in the background.
class PoolConnection {
public:
    explicit PoolConnection(Lease lease) : lease_(std::move(lease)) {}
    PoolConnection(PoolConnection&& other) noexcept = default;
    PoolConnection& operator=(PoolConnection&& other) noexcept;
    ~PoolConnection();

    MySqlConnection& operator*() const { return lease_.get()->connection; }
    MySqlConnection* operator->() const { return &lease_.get()->connection; }
    // When the connection was opened.
    Clock::time_point created() const { return lease_.get()->created; }
    // What the lender keeps with the connection, lend after lend.
    HostState& host_state() const { return lease_.get()->host; }

    // Closes the connection instead of returning it; the pool's size drops.
    void close() &&;
    // Any thread, with nothing running on the connection: gives a clean,
    // healthy connection back, to the idle list or to the first waiter's
    // handoff. False leaves it lent, to be given back on the pool's executor.
    bool try_give_back_here();

private:
    void give_back();

    Lease lease_;
};

// A handle on a shared pool; copies share it.
class MySqlPool {
public:
    // Validates the options, opens one connection to prove they work and
    // keeps it idle, then opens up to `min_connections` in the background.
    static asio::awaitable<Result<MySqlPool, core::Error>> connect(MySqlConnectOptions connect_options,
                                                                   PoolOptions options,
                                                                   asio::any_io_executor executor);
    // Validates the options; connections are opened when first needed (and
    // up to `min_connections` in the background).
    static Result<MySqlPool, core::Error> connect_lazy(MySqlConnectOptions connect_options,
                                                       PoolOptions options, asio::any_io_executor executor);

    asio::awaitable<Result<PoolConnection, core::Error>> acquire() const;
    // Takes a connection given back on another thread while the acquire
    // waits, on that thread; returns it when its caller has gone (it then
    // goes back through the pool's executor).
    using Handoff = std::function<std::optional<PoolConnection>(PoolConnection)>;
    // As `acquire`, except that a connection may come through `handoff`
    // instead, and the result is then none.
    asio::awaitable<Result<std::optional<PoolConnection>, core::Error>> acquire(Handoff handoff) const;
    // Any thread: an idle connection that needs no ping, when nobody waits;
    // none sends the caller to `acquire`.
    std::optional<PoolConnection> try_acquire() const;
    asio::awaitable<void> close() const;

    // Connections counted against `max_connections`.
    std::size_t size() const;
    std::size_t num_idle() const;
    bool is_closed() const;
    const PoolOptions& options() const;

private:
    explicit MySqlPool(std::shared_ptr<PoolInner> inner) : inner_(std::move(inner)) {}

    std::shared_ptr<PoolInner> inner_;
};

}  // namespace vorn::mysql::pool
