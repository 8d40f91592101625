#include "vorn-macros-core/src/bridge/stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace vorn::macros::bridge {

namespace {

struct Start {
    void (*body)(void*);
    void* context;
};

void* trampoline(void* start) {
    auto* s = static_cast<Start*>(start);
    s->body(s->context);
    return nullptr;
}

// A thread stack of our own: `size` usable bytes above one inaccessible
// guard page.
struct Stack {
    void* region = nullptr;
    std::size_t size = 0;
};

// Stacks are kept for the next expansion: a new mapping of this size, first
// touched, costs far more than starting the thread. Hosts that expand on
// several threads at once get one stack each; a few are kept.
class StackCache {
public:
    std::optional<Stack> acquire(std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if (it->size == size) {
                    Stack stack = *it;
                    free_.erase(it);
                    return stack;
                }
            }
        }
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* region = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (region == MAP_FAILED) return std::nullopt;
        if (::mprotect(region, page, PROT_NONE) != 0) {
            ::munmap(region, size + page);
            return std::nullopt;
        }
        return Stack{region, size};
    }

    void release(Stack stack) {
        {
            std::lock_guard lock(mutex_);
            if (free_.size() < kKept) {
                free_.push_back(stack);
                return;
            }
        }
        ::munmap(stack.region, stack.size + static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
    }

private:
    static constexpr std::size_t kKept = 4;
    std::mutex mutex_;
    std::vector<Stack> free_;
};

StackCache& stacks() {
    // Never destroyed: a host may expand on another thread while this
    // library's statics are torn down.
    static StackCache* cache = new StackCache();
    return *cache;
}

}  // namespace

bool run_on_own_stack(void (*body)(void*), void* context, std::size_t stack_size) {
    auto stack = stacks().acquire(stack_size);
    if (!stack) return false;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    pthread_attr_t attr;
    bool started = false;
    pthread_t thread;
    Start start{body, context};
    if (pthread_attr_init(&attr) == 0) {
        started = pthread_attr_setstack(&attr, static_cast<char*>(stack->region) + page, stack->size) == 0 &&
                  pthread_create(&thread, &attr, trampoline, &start) == 0;
        pthread_attr_destroy(&attr);
    }
    if (started) pthread_join(thread, nullptr);
    stacks().release(*stack);
    return started;
}

}  // namespace vorn::macros::bridge
