#pragma once
// CancelToken: an explicit cancellation signal for the council's coroutines. Copies share one state;
// cancel() runs every registered hook once, synchronously, in registration order (a hook may resume a
// suspended coroutine inside cancel()). A hook registered after cancellation runs at once.
//
// Threads: main thread only.

#include <functional>
#include <memory>
#include <vector>

class CancelToken {
public:
    // Unregisters its hook when destroyed; move-only.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&&) noexcept = default;
        Registration& operator=(Registration&&) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();
        void reset();

    private:
        friend class CancelToken;
        struct Hook;
        std::weak_ptr<Hook> m_hook;
    };

    CancelToken();

    void cancel();
    [[nodiscard]] bool isCancelled() const;
    [[nodiscard]] Registration onCancel(std::function<void()> hook) const;
    // A new token that is cancelled with this one (and may also be cancelled alone).
    [[nodiscard]] CancelToken child() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
