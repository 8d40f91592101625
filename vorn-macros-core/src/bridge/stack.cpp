#include "vorn-macros-core/src/bridge/stack.hpp"

#include <pthread.h>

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

}  // namespace

bool run_on_own_stack(void (*body)(void*), void* context, std::size_t stack_size) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    Start start{body, context};
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                   pthread_create(&thread, &attr, trampoline, &start) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace vorn::macros::bridge
