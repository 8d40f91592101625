#include "vorn-macros-core/src/bridge/stack.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace vorn::macros::bridge {

namespace {

std::size_t page_size() {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A thread with a stack of our own (`size` usable bytes above one
// inaccessible guard page) that runs one piece of work at a time and then
// waits for the next. A thread that has expanded before keeps what the
// allocator gave it (a thread-local cache in most allocators, the compiler's
// included): a new thread per expansion paid for building and flushing that
// again each time, as much as a third of what an offline query macro costs.
class Worker {
public:
    static std::unique_ptr<Worker> start(std::size_t size) {
        const std::size_t page = page_size();
        void* region = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (region == MAP_FAILED) return nullptr;
        std::unique_ptr<Worker> worker(new Worker(region, size));
        if (::mprotect(region, page, PROT_NONE) != 0) return nullptr;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return nullptr;
        const bool started = pthread_attr_setstack(&attr, static_cast<char*>(region) + page, size) == 0 &&
                             pthread_create(&worker->thread_, &attr, loop, worker.get()) == 0;
        pthread_attr_destroy(&attr);
        if (!started) return nullptr;
        worker->running_ = true;
        return worker;
    }

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    ~Worker() {
        if (running_) {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            wake_.notify_one();
            pthread_join(thread_, nullptr);
        }
        ::munmap(region_, size_ + page_size());
    }

    std::size_t size() const { return size_; }

    // Runs `body(context)` on this worker's thread and waits until it is done.
    void run(void (*body)(void*), void* context) {
        std::unique_lock lock(mutex_);
        body_ = body;
        context_ = context;
        wake_.notify_one();
        done_.wait(lock, [&] { return body_ == nullptr; });
    }

private:
    Worker(void* region, std::size_t size) : region_(region), size_(size) {}

    static void* loop(void* self) {
        auto* w = static_cast<Worker*>(self);
        std::unique_lock lock(w->mutex_);
        for (;;) {
            w->wake_.wait(lock, [&] { return w->body_ != nullptr || w->stop_; });
            if (w->body_ == nullptr) return nullptr;
            lock.unlock();
            w->body_(w->context_);
            lock.lock();
            w->body_ = nullptr;
            w->done_.notify_one();
        }
    }

    void* region_;
    std::size_t size_;
    pthread_t thread_{};
    bool running_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    void (*body_)(void*) = nullptr;  // the work handed over, until it is done
    void* context_ = nullptr;
    bool stop_ = false;
};

// Idle workers, kept for the next expansion. Hosts that expand on several
// threads at once get one worker each; a few are kept.
class Workers {
public:
    std::unique_ptr<Worker> acquire(std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = idle_.begin(); it != idle_.end(); ++it) {
                if ((*it)->size() == size) {
                    std::unique_ptr<Worker> worker = std::move(*it);
                    idle_.erase(it);
                    return worker;
                }
            }
        }
        return Worker::start(size);
    }

    void release(std::unique_ptr<Worker> worker) {
        {
            std::lock_guard lock(mutex_);
            if (idle_.size() < kKept) {
                idle_.push_back(std::move(worker));
                return;
            }
        }
        // Stopped and joined outside the lock.
    }

private:
    static constexpr std::size_t kKept = 4;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Worker>> idle_;
};

std::atomic<Workers*> current_workers{nullptr};
std::once_flag workers_made;

Workers& workers() {
    std::call_once(workers_made, [] {
        // Never destroyed: a host may expand on another thread while this
        // library's statics are torn down. Idle workers wait inside this
        // library's code, so the library stays loaded once they exist: a
        // host that unloads it (to load a rebuilt one) leaves it in place.
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&run_on_own_stack), &info) != 0 && info.dli_fname != nullptr)
            (void)::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
        current_workers.store(new Workers(), std::memory_order_release);
        // A forked child has none of the parent's other threads, and the
        // set's lock may have been held by one of them: the child starts a
        // new set and abandons the old one untouched.
        ::pthread_atfork(nullptr, nullptr,
                         [] { current_workers.store(new Workers(), std::memory_order_release); });
    });
    return *current_workers.load(std::memory_order_acquire);
}

}  // namespace

bool run_on_own_stack(void (*body)(void*), void* context, std::size_t stack_size) {
    std::unique_ptr<Worker> worker = workers().acquire(stack_size);
    if (!worker) return false;
    worker->run(body, context);
    workers().release(std::move(worker));
    return true;
}

}  // namespace vorn::macros::bridge
