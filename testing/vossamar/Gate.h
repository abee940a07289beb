#pragma once
// Gate: a point where a scripted coroutine waits until the test lets it go. An open gate lets every
// waiter through at once; a closed one holds them until open(), which resumes them in the order they
// arrived, inside open(). Tests use it to hold a transport's send, disconnect or start while they act.
//
// A gate destroyed while coroutines wait at it leaves them suspended for good (their frames are never
// resumed); tests open their gates before they end when the outcome matters.
//
// Threads: main thread only.

#include <coroutine>
#include <cstddef>
#include <utility>
#include <vector>

namespace tavrin::testing {

class Gate {
public:
    explicit Gate(bool open = true)
        : m_open(open) {}
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void close() { m_open = false; }
    void open() {
        m_open = true;
        auto waiters = std::exchange(m_waiters, {});
        for (auto waiter : waiters)
            waiter.resume();
    }
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] std::size_t waiting() const { return m_waiters.size(); }

    struct Awaiter {
        Gate& gate;
        bool await_ready() const noexcept { return gate.m_open; }
        void await_suspend(std::coroutine_handle<> waiter) { gate.m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    [[nodiscard]] Awaiter wait() { return Awaiter{*this}; }

private:
    bool m_open;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace tavrin::testing
