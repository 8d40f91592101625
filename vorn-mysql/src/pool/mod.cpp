#include "vorn-mysql/src/pool/mod.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "vorn-mysql/src/options/connect.hpp"

namespace vorn::mysql::pool {

using core::Error;
using protocol::response::Status;

// The shared state of a pool. `size_` counts every place: idle, lent, being
// opened, cleaned up or closed. Waiters queue in arrival order; `dispatch`
// hands the first of them an idle connection, or a place to open one in while
// the pool is below its maximum.
//
// Everything runs on the pool's executor except two quick paths on a
// caller's own thread: lending an idle connection that needs no test while
// nobody waits (`try_lend`), and taking back a clean one (`try_take_back`),
// which goes straight to the first waiter when that waiter brought a handoff,
// so that neither the lending nor the waking waits for the executor.
// `mutex_` guards what these share with the executor: the idle list, the
// waiters' queue (with what a waiter was served) and `closed_`.
class PoolInner : public std::enable_shared_from_this<PoolInner> {
public:
    PoolInner(asio::any_io_executor executor, MySqlConnectOptions connect_options, PoolOptions options)
        : executor_(std::move(executor)),
          connect_options_(std::move(connect_options)),
          options_(options),
          reap_timer_(executor_),
          drained_(executor_, Clock::time_point::max()) {}

    // None when the waiter was served by `handoff` instead.
    asio::awaitable<Result<std::optional<PoolConnection>, Error>> acquire(MySqlPool::Handoff handoff);
    // Any thread: an idle connection that needs no test, when nobody waits.
    std::optional<PoolConnection> try_lend();
    // Any thread: takes back a clean, healthy connection, into the idle list
    // or through the first waiter's handoff; false leaves `lease` as it was,
    // for `release`.
    bool try_take_back(Lease& lease);
    // A lent connection coming back.
    void release(Lease lease);
    // Closes the connection of `lease` in the background, then frees its place.
    void discard(Lease lease);
    // A place freed: wake a waiter, or the closers once nothing is left.
    void forget_place();
    asio::awaitable<void> close();
    // Opens connections in the background up to `min_connections`.
    void replenish();

    // These three may be read from any thread.
    std::size_t size() const { return size_.load(std::memory_order_relaxed); }
    std::size_t num_idle() const { return idle_count_.load(std::memory_order_relaxed); }
    bool is_closed() const { return closed_.load(std::memory_order_relaxed); }
    const PoolOptions& options() const { return options_; }

private:
    // One `acquire` waiting for its turn. Its destructor leaves the queue and
    // gives back a grant it did not use, so a cancelled acquire takes nothing.
    struct Waiter {
        Waiter(PoolInner& pool, bool first, MySqlPool::Handoff handoff)
            : pool(pool),
              wake(std::make_shared<asio::steady_timer>(pool.executor_)),
              handoff(std::move(handoff)) {
            std::lock_guard lock(pool.mutex_);
            queued = first ? pool.waiters_.insert(pool.waiters_.begin(), this)
                           : pool.waiters_.insert(pool.waiters_.end(), this);
        }
        Waiter(const Waiter&) = delete;
        Waiter& operator=(const Waiter&) = delete;
        ~Waiter() {
            leave_queue();
            if (grant && grant->get() != nullptr) pool.to_idle(std::move(*grant).release());
        }
        void leave_queue() {
            std::lock_guard lock(pool.mutex_);
            leave_queue_locked();
        }
        void leave_queue_locked() {
            if (queued) pool.waiters_.erase(*queued);
            queued.reset();
        }

        PoolInner& pool;
        // Shared with a thread that served the waiter by its handoff, which
        // wakes it from the executor after it may have gone.
        std::shared_ptr<asio::steady_timer> wake;
        std::optional<std::list<Waiter*>::iterator> queued;
        // An idle connection, or an empty place to open one in; none after close().
        std::optional<Lease> grant;
        // Takes a connection straight from a thread giving one back; moved
        // out (and `served` set) under the pool's mutex when it is used.
        MySqlPool::Handoff handoff;
        bool served = false;
    };

    void dispatch();
    void to_idle(std::unique_ptr<Pooled> pooled);
    // Whether an idle connection may be lent without a ping first.
    bool fresh_enough(const Pooled& pooled, Clock::time_point now) const {
        return !past_lifetime(pooled, now) &&
               (!options_.test_before_acquire || now - pooled.idle_since < options_.test_after_idle);
    }
    // When the reaper must look at an idle connection: at its idle or its
    // lifetime limit, whichever comes first; none without either.
    std::optional<Clock::time_point> reap_due(Clock::time_point idle_since, Clock::time_point created) const {
        std::optional<Clock::time_point> due;
        if (options_.idle_timeout && size_ > options_.min_connections)
            due = idle_since + *options_.idle_timeout;
        if (options_.max_lifetime && (!due || created + *options_.max_lifetime < *due))
            due = created + *options_.max_lifetime;
        return due;
    }
    bool past_lifetime(const Pooled& pooled, Clock::time_point now) const {
        return options_.max_lifetime && now - pooled.created >= *options_.max_lifetime;
    }
    // Whether a returned connection must be drained or rolled back first.
    static bool needs_clean_up(MySqlConnection& connection) {
        return !connection.stream.waiting.empty() ||
               connection.stream.socket().write_buffer().has_unflushed() ||
               connection.transaction_depth > 0 || connection.status.contains(Status::SERVER_STATUS_IN_TRANS);
    }
    asio::awaitable<void> clean_up(Lease lease);
    // A new connection, or the error of opening it; `PoolTimedOut` at `deadline`.
    asio::awaitable<Result<std::unique_ptr<Pooled>, Error>> open(Clock::time_point deadline);
    asio::awaitable<void> open_idle(Lease lease);
    void arm_reaper();
    void reap();

    asio::any_io_executor executor_;
    MySqlConnectOptions connect_options_;
    PoolOptions options_;
    // Written on the pool's executor only; atomic for readers elsewhere.
    std::atomic<std::size_t> size_{0};
    std::atomic<std::size_t> idle_count_{0};
    std::atomic<bool> closed_{false};
    std::mutex mutex_;
    // When the reaper's timer is due (the maximum while it is not set);
    // set on the executor, read by `try_take_back` too.
    static constexpr Clock::rep kNotDue = Clock::time_point::max().time_since_epoch().count();
    std::atomic<Clock::rep> reaper_due_{kNotDue};
    // Most recently returned last; lending takes from the back, so the
    // connections at the front go idle for longest and are reaped first.
    std::deque<std::unique_ptr<Pooled>> idle_;
    std::list<Waiter*> waiters_;
    asio::steady_timer reap_timer_;
    // Never expires; cancelled when a closed pool has no place left.
    asio::steady_timer drained_;
};

namespace {

// Runs `task` beside a timer for `deadline`, both on the calling coroutine's
// executor (the pool's, which runs one handler at a time), and waits for
// both: the first to end cancels the other. A task that ends by an exception
// does not end the race: the deadline is then awaited. A cancellation of the
// calling coroutine cancels both; when it cut the timer short and the task
// ended by an exception, that exception is rethrown. Whether the deadline
// came while the task ran. One non-template coroutine for every task type:
// each race costs a spawn, two timers and no parallel group.
asio::awaitable<bool> race_deadline(Clock::time_point deadline, asio::awaitable<void> task) {
    struct Race {
        Race(const asio::any_io_executor& executor, Clock::time_point deadline)
            : timer(executor, deadline), wake(executor, Clock::time_point::max()) {}
        asio::steady_timer timer;
        // Never expires; cancelled to wake the racing coroutine.
        asio::steady_timer wake;
        asio::cancellation_signal cancel_task;
        std::exception_ptr failure;
        bool task_ended = false;
        bool timer_ended = false;
        bool deadline_came = false;
        bool cut_off = false;
    };
    auto executor = co_await asio::this_coro::executor;
    auto awaiting = co_await asio::this_coro::cancellation_state;
    auto race = std::make_shared<Race>(executor, deadline);
    race->timer.async_wait([race](std::error_code ec) {
        race->timer_ended = true;
        if (!ec) {
            race->deadline_came = true;
            if (!race->task_ended) {
                race->cut_off = true;
                race->cancel_task.emit(asio::cancellation_type::all);
            }
        }
        race->wake.cancel();
    });
    asio::co_spawn(executor, std::move(task),
                   asio::bind_cancellation_slot(race->cancel_task.slot(), [race](std::exception_ptr e) {
                       race->task_ended = true;
                       race->failure = e;
                       if (!e) race->timer.cancel();
                       race->wake.cancel();
                   }));
    // Once the calling coroutine is cancelled, its next co_await would throw,
    // and the task would outlive the race (and what it writes to): the race
    // awaits both without throwing, as one operation would.
    bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    bool cancelled = false;
    while (!race->task_ended || !race->timer_ended) {
        std::error_code ec;
        co_await race->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!cancelled && awaiting.cancelled() != asio::cancellation_type::none) {
            cancelled = true;
            if (!race->task_ended) race->cancel_task.emit(awaiting.cancelled());
            race->timer.cancel();
        }
    }
    co_await asio::this_coro::throw_if_cancelled(throws);
    if (race->failure && !race->deadline_came) std::rethrow_exception(race->failure);
    co_return race->cut_off;
}

// `task`'s result, or `Error::PoolTimedOut` when `deadline` comes first (the
// task is cancelled and awaited; what it returned then, the error of its
// cancelled I/O or a connection opened just too late, is dropped).
template <class T>
asio::awaitable<Result<T, Error>> before(Clock::time_point deadline, asio::awaitable<Result<T, Error>> task) {
    // The race is run by a void coroutine, which stores the task's value.
    std::optional<Result<T, Error>> out;
    auto run = [](asio::awaitable<Result<T, Error>> task,
                  std::optional<Result<T, Error>>& out) -> asio::awaitable<void> {
        auto value = co_await std::move(task);
        out.emplace(std::move(value));
    };
    // A named argument: GCC 12 destroys a temporary in a co_await twice.
    auto racer = run(std::move(task), out);
    bool cut_off = co_await race_deadline(deadline, std::move(racer));
    if (out && !cut_off) co_return std::move(*out);
    co_return fail(Error(Error::PoolTimedOut{}));
}

}  // namespace

Lease& Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        give_back();
        pool_ = std::move(other.pool_);
        pooled_ = std::move(other.pooled_);
    }
    return *this;
}

Lease::~Lease() {
    give_back();
}

std::unique_ptr<Pooled> Lease::release() && {
    pool_.reset();
    return std::move(pooled_);
}

void Lease::give_back() {
    if (!pool_) return;
    auto pool = std::move(pool_);
    if (pooled_)
        pool->discard(Lease(pool, std::move(pooled_)));
    else
        pool->forget_place();
}

void PoolInner::dispatch() {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty() && !closed_) {
        Waiter& waiter = *waiters_.front();
        if (!idle_.empty()) {
            waiter.grant.emplace(shared_from_this(), std::move(idle_.back()));
            idle_.pop_back();
            idle_count_ = idle_.size();
        } else if (size_ < options_.max_connections) {
            ++size_;
            waiter.grant.emplace(shared_from_this(), nullptr);
        } else {
            return;
        }
        waiter.leave_queue_locked();
        waiter.wake->cancel();
    }
}

std::optional<PoolConnection> PoolInner::try_lend() {
    std::unique_ptr<Pooled> pooled;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || !waiters_.empty() || idle_.empty() || !fresh_enough(*idle_.back(), Clock::now()))
            return std::nullopt;
        pooled = std::move(idle_.back());
        idle_.pop_back();
        idle_count_ = idle_.size();
    }
    return PoolConnection(Lease(shared_from_this(), std::move(pooled)));
}

bool PoolInner::try_take_back(Lease& lease) {
    Pooled* pooled = lease.get();
    auto now = Clock::now();
    if (pooled == nullptr || pooled->connection.is_broken() || past_lifetime(*pooled, now) ||
        needs_clean_up(pooled->connection))
        return false;
    // Once in the idle list the connection may be lent at once by another
    // thread: nothing of it is read after that.
    const Clock::time_point created = pooled->created;
    MySqlPool::Handoff handoff;
    std::shared_ptr<asio::steady_timer> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        pooled->idle_since = now;
        if (!waiters_.empty()) {
            // The first waiter takes it from this thread when it can be lent
            // untested; else the executor serves the waiter as usual.
            Waiter& first = *waiters_.front();
            if (!first.handoff || !fresh_enough(*pooled, now)) return false;
            handoff = std::move(first.handoff);
            first.handoff = nullptr;
            first.served = true;
            first.leave_queue_locked();
            wake = first.wake;
        } else {
            idle_.push_back(std::move(lease).release());
            idle_count_ = idle_.size();
        }
    }
    if (handoff) {
        auto refused = handoff(PoolConnection(std::move(lease)));
        // The waiter's coroutine ends on the executor; a connection its
        // caller no longer wanted goes back there as well.
        asio::post(executor_, [wake = std::move(wake), refused = std::move(refused)]() mutable {
            wake->cancel();
            refused.reset();
        });
        return true;
    }
    // The reaper is set on the executor. One set for an earlier time sets
    // itself again for this connection when it runs.
    auto due = reap_due(now, created);
    if (due && due->time_since_epoch().count() < reaper_due_.load(std::memory_order_acquire))
        asio::post(executor_, [self = shared_from_this()] { self->arm_reaper(); });
    return true;
}

void PoolInner::to_idle(std::unique_ptr<Pooled> pooled) {
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            pooled->idle_since = Clock::now();
            idle_.push_back(std::move(pooled));
            idle_count_ = idle_.size();
        }
    }
    if (pooled) {
        discard(Lease(shared_from_this(), std::move(pooled)));
        return;
    }
    dispatch();
    arm_reaper();
}

void PoolInner::forget_place() {
    --size_;
    if (closed_ && size_ == 0) drained_.cancel();
    dispatch();
}

void PoolInner::discard(Lease lease) {
    asio::co_spawn(
        executor_,
        [](Lease lease) -> asio::awaitable<void> {
            // The place stays counted until the socket is shut; the empty
            // lease frees it when the coroutine ends.
            std::unique_ptr<Pooled> pooled = lease.take_connection();
            MySqlConnection& connection = pooled->connection;
            // A broken connection's socket is closed already; one that still
            // owes responses is not worth reading to the end.
            if (connection.is_broken()) co_return;
            if (!connection.stream.waiting.empty() ||
                connection.stream.socket().write_buffer().has_unflushed()) {
                (void)co_await connection.stream.socket().shutdown();
                co_return;
            }
            (void)co_await connection.close();
        }(std::move(lease)),
        asio::detached);
}

void PoolInner::release(Lease lease) {
    // The lease may hold the last reference to the pool (its handle already
    // dropped): taking the connection out of it must not destroy the pool
    // while it is being put in the idle list.
    auto self = shared_from_this();
    Pooled* pooled = lease.get();
    if (closed_ || pooled->connection.is_broken() || past_lifetime(*pooled, Clock::now())) {
        discard(std::move(lease));
    } else if (needs_clean_up(pooled->connection)) {
        asio::co_spawn(executor_, clean_up(std::move(lease)), asio::detached);
    } else {
        to_idle(std::move(lease).release());
    }
}

asio::awaitable<void> PoolInner::clean_up(Lease lease) {
    MySqlConnection& connection = lease.get()->connection;
    if (auto ready = co_await connection.stream.wait_until_ready(); !ready) co_return;
    if (connection.transaction_depth > 0 || connection.status.contains(Status::SERVER_STATUS_IN_TRANS)) {
        if (auto done = co_await connection.execute("ROLLBACK"); !done) co_return;
        connection.transaction_depth = 0;
        connection.stream.transaction_lost.reset();
    }
    release(std::move(lease));
}

asio::awaitable<Result<std::unique_ptr<Pooled>, Error>> PoolInner::open(Clock::time_point deadline) {
    VORN_CO_TRY(auto opened, co_await before(deadline, connect_with(connect_options_)));
    auto now = Clock::now();
    co_return std::make_unique<Pooled>(Pooled{std::move(opened), now, now, HostState()});
}

asio::awaitable<Result<std::optional<PoolConnection>, Error>> PoolInner::acquire(MySqlPool::Handoff handoff) {
    using Lent = std::optional<PoolConnection>;
    auto self = shared_from_this();
    const auto deadline = Clock::now() + options_.acquire_timeout;
    // A waiter whose connection failed its test keeps its turn.
    bool first = false;
    for (;;) {
        if (closed_) co_return fail(Error(Error::PoolClosed{}));
        Waiter waiter(*this, first, handoff);
        dispatch();
        bool queued = false;
        bool served = false;
        {
            std::lock_guard lock(mutex_);
            queued = waiter.queued.has_value();
            served = waiter.served;
        }
        if (queued) {
            // A thread that serves the waiter by its handoff meanwhile posts
            // the timer's cancellation, which runs once this wait has begun.
            waiter.wake->expires_at(deadline);
            std::error_code ec;
            co_await waiter.wake->async_wait(asio::redirect_error(asio::use_awaitable, ec));
            {
                std::lock_guard lock(mutex_);
                queued = waiter.queued.has_value();
                served = waiter.served;
                waiter.leave_queue_locked();
            }
            if (queued) {
                // Not served: the deadline passed, or the caller cancelled.
                if (!ec) co_return fail(Error(Error::PoolTimedOut{}));
                co_return fail(Error(core::IoError::from_error_code(ec)));
            }
        }
        if (served) co_return Lent();
        if (!waiter.grant) co_return fail(Error(Error::PoolClosed{}));
        Lease lease = std::move(*waiter.grant);
        waiter.grant.reset();
        if (lease.get() == nullptr) {
            VORN_CO_TRY(auto opened, co_await open(deadline));
            lease.fill(std::move(opened));
            if (closed_) co_return fail(Error(Error::PoolClosed{}));
            co_return Lent(PoolConnection(std::move(lease)));
        }
        first = true;
        if (past_lifetime(*lease.get(), Clock::now())) continue;
        if (options_.test_before_acquire &&
            Clock::now() - lease.get()->idle_since >= options_.test_after_idle) {
            auto alive = co_await before(deadline, lease.get()->connection.ping());
            if (!alive) {
                if (alive.error().is<Error::PoolTimedOut>()) co_return fail(std::move(alive).error());
                continue;
            }
        }
        co_return Lent(PoolConnection(std::move(lease)));
    }
}

asio::awaitable<void> PoolInner::open_idle(Lease lease) {
    auto opened = co_await open(Clock::now() + options_.acquire_timeout);
    if (!opened) co_return;
    to_idle(std::move(*opened));
    std::move(lease).release();
}

void PoolInner::replenish() {
    auto nobody_waits = [this] {
        std::lock_guard lock(mutex_);
        return waiters_.empty();
    };
    while (!closed_ && nobody_waits() && size_ < options_.min_connections) {
        ++size_;
        asio::co_spawn(executor_, open_idle(Lease(shared_from_this(), nullptr)), asio::detached);
    }
}

void PoolInner::arm_reaper() {
    std::optional<Clock::time_point> due;
    {
        std::lock_guard lock(mutex_);
        if (closed_ || idle_.empty()) return;
        for (const auto& pooled : idle_) {
            auto at = reap_due(pooled->idle_since, pooled->created);
            if (at && (!due || *at < *due)) due = at;
        }
    }
    if (!due || reaper_due_.load(std::memory_order_relaxed) <= due->time_since_epoch().count()) return;
    reaper_due_.store(due->time_since_epoch().count(), std::memory_order_release);
    reap_timer_.expires_at(*due);
    reap_timer_.async_wait([weak = weak_from_this()](std::error_code ec) {
        if (ec) return;  // re-armed, closed or destroyed
        if (auto self = weak.lock()) {
            self->reaper_due_.store(kNotDue, std::memory_order_release);
            self->reap();
        }
    });
}

void PoolInner::reap() {
    auto now = Clock::now();
    std::vector<std::unique_ptr<Pooled>> expired;
    {
        std::lock_guard lock(mutex_);
        std::deque<std::unique_ptr<Pooled>> keep;
        std::size_t open = size_;
        // Oldest idle first, so the connections kept are the most recently used.
        for (auto& pooled : idle_) {
            bool idle_too_long = options_.idle_timeout &&
                                 now - pooled->idle_since >= *options_.idle_timeout &&
                                 open > options_.min_connections;
            if (idle_too_long || past_lifetime(*pooled, now)) {
                --open;
                expired.push_back(std::move(pooled));
            } else {
                keep.push_back(std::move(pooled));
            }
        }
        idle_ = std::move(keep);
        idle_count_ = idle_.size();
    }
    for (auto& pooled : expired) discard(Lease(shared_from_this(), std::move(pooled)));
    replenish();
    arm_reaper();
}

asio::awaitable<void> PoolInner::close() {
    auto self = shared_from_this();
    if (!closed_) {
        std::deque<std::unique_ptr<Pooled>> idle;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            while (!waiters_.empty()) {
                Waiter& waiter = *waiters_.front();
                waiter.leave_queue_locked();
                waiter.wake->cancel();
            }
            idle = std::move(idle_);
            idle_.clear();
            idle_count_ = 0;
        }
        reap_timer_.cancel();
        reaper_due_.store(kNotDue, std::memory_order_release);
        for (auto& pooled : idle) discard(Lease(self, std::move(pooled)));
        if (size_ == 0) drained_.cancel();
    }
    while (size_ > 0) {
        std::error_code ec;
        co_await drained_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

PoolConnection& PoolConnection::operator=(PoolConnection&& other) noexcept {
    if (this != &other) {
        give_back();
        lease_ = std::move(other.lease_);
    }
    return *this;
}

PoolConnection::~PoolConnection() {
    give_back();
}

void PoolConnection::give_back() {
    if (lease_.get() == nullptr) return;
    PoolInner& pool = lease_.pool();
    pool.release(std::move(lease_));
}

bool PoolConnection::try_give_back_here() {
    if (lease_.get() == nullptr) return false;
    return lease_.pool().try_take_back(lease_);
}

void PoolConnection::close() && {
    if (lease_.get() == nullptr) return;
    PoolInner& pool = lease_.pool();
    pool.discard(std::move(lease_));
}

asio::awaitable<Result<MySqlPool, Error>> MySqlPool::connect(MySqlConnectOptions connect_options,
                                                             PoolOptions options,
                                                             asio::any_io_executor executor) {
    VORN_CO_CHECK(options.validate());
    MySqlPool pool(std::make_shared<PoolInner>(std::move(executor), std::move(connect_options), options));
    VORN_CO_CHECK(co_await pool.acquire());
    pool.inner_->replenish();
    co_return pool;
}

Result<MySqlPool, Error> MySqlPool::connect_lazy(MySqlConnectOptions connect_options, PoolOptions options,
                                                 asio::any_io_executor executor) {
    VORN_CHECK(options.validate());
    MySqlPool pool(std::make_shared<PoolInner>(std::move(executor), std::move(connect_options), options));
    pool.inner_->replenish();
    return pool;
}

asio::awaitable<Result<PoolConnection, Error>> MySqlPool::acquire() const {
    // A named argument: GCC 12 destroys a temporary in a co_await twice.
    Handoff none;
    VORN_CO_TRY(auto lent, co_await inner_->acquire(std::move(none)));
    co_return std::move(*lent);
}
asio::awaitable<Result<std::optional<PoolConnection>, Error>> MySqlPool::acquire(Handoff handoff) const {
    return inner_->acquire(std::move(handoff));
}
std::optional<PoolConnection> MySqlPool::try_acquire() const {
    return inner_->try_lend();
}
asio::awaitable<void> MySqlPool::close() const {
    return inner_->close();
}
std::size_t MySqlPool::size() const {
    return inner_->size();
}
std::size_t MySqlPool::num_idle() const {
    return inner_->num_idle();
}
bool MySqlPool::is_closed() const {
    return inner_->is_closed();
}
const PoolOptions& MySqlPool::options() const {
    return inner_->options();
}

}  // namespace vorn::mysql::pool
