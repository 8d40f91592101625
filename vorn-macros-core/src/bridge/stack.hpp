#pragma once
// A stack of our own for each expansion. The parsers stop at 256 levels of
// nesting, but the stack those levels need depends on the build (several
// times more under AddressSanitizer) and the host's thread may be small
// (rust-analyzer's and other hosts' threads are not rustc's), so every
// expansion runs on a thread of ours with `kExpansionStack` bytes, reserved
// but touched only as deep as the input goes. The calling thread waits for
// it. The thread is kept for the next expansion (bridge/stack.cpp).

#include <cstddef>
#include <optional>
#include <utility>

namespace vorn::macros::bridge {

inline constexpr std::size_t kExpansionStack = std::size_t{256} << 20;
// Tried when a thread with the full stack cannot be started.
inline constexpr std::size_t kFallbackStack = std::size_t{32} << 20;

// Runs `body(context)` on a thread with a stack of `stack_size` bytes and
// waits for it; false when no such thread could be started (nothing ran).
// `body` must not throw.
bool run_on_own_stack(void (*body)(void*), void* context, std::size_t stack_size = kExpansionStack);

// `work()` on its own stack; nothing when no thread could be started.
// `work` must not throw.
template <class F>
auto on_own_stack(F&& work, std::size_t stack_size = kExpansionStack) -> std::optional<decltype(work())> {
    struct Call {
        F& work;
        std::optional<decltype(work())> value;
    } call{work, std::nullopt};
    bool ran = run_on_own_stack(
        [](void* context) {
            auto* call = static_cast<Call*>(context);
            call->value.emplace(call->work());
        },
        &call, stack_size);
    if (!ran) return std::nullopt;
    return std::move(call.value);
}

}  // namespace vorn::macros::bridge
