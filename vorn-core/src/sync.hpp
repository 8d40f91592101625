#pragma once
// A mutex that owns the value it guards and, like Rust's `std::sync::Mutex`,
// is poisoned when an exception leaves while it is held: the value may then
// be half-updated, and the next holder is told so and decides what to do
// (start afresh with `reset`, or refuse to go on).

#include <exception>
#include <mutex>
#include <utility>

namespace vorn::core {

template <class T>
class Mutex {
public:
    class Guard {
    public:
        explicit Guard(Mutex& mutex)
            : mutex_(mutex), lock_(mutex.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) mutex_.poisoned_ = true;
        }

        // Whether a holder before this one left by an exception.
        bool poisoned() const { return mutex_.poisoned_; }
        // Replaces the value with a fresh one and clears the poison.
        void reset() {
            mutex_.value_ = T();
            mutex_.poisoned_ = false;
        }

        T& operator*() { return mutex_.value_; }
        T* operator->() { return &mutex_.value_; }

    private:
        Mutex& mutex_;
        std::lock_guard<std::mutex> lock_;
        int exceptions_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}

    // Blocks until the mutex is free.
    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace vorn::core
