#include "Platform/Clock/Clock.h"

#include "Platform/Clock/QtClock.h"

namespace Platform {

void ScheduledCall::cancel() {
    if (!m_state || m_state->done || m_state->cancelled)
        return;
    m_state->cancelled = true;
    if (auto release = std::exchange(m_state->release, {}))
        release();
    if (auto hook = std::exchange(m_state->cancelled_, {}))
        hook();
}

bool ScheduledCall::isPending() const { return m_state && !m_state->cancelled && !m_state->done; }

void ScheduledCall::whenCancelled(std::function<void()> fn) {
    if (m_state)
        m_state->cancelled_ = std::move(fn);
}

namespace {
Clock* g_installed = nullptr;
} // namespace

Clock& Clock::shared() {
    if (g_installed)
        return *g_installed;
    static QtClock qtClock;
    return qtClock;
}

void Clock::setShared(Clock* clock) { g_installed = clock; }

namespace {
struct SleepAwaiter {
    Clock& clock;
    Duration delay;
    ScheduledCall* handleOut;
    bool elapsed = false;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        auto resumed = std::make_shared<bool>(false);
        auto call = clock.callAfter(delay, nullptr, [this, h, resumed] {
            if (std::exchange(*resumed, true))
                return;
            elapsed = true;
            h.resume();
        });
        call.whenCancelled([h, resumed] {
            if (std::exchange(*resumed, true))
                return;
            h.resume();
        });
        if (handleOut)
            *handleOut = call;
    }
    bool await_resume() const noexcept { return elapsed; }
};
} // namespace

QCoro::Task<bool> Clock::sleep(Duration delay, ScheduledCall* call) {
    co_return co_await SleepAwaiter{*this, delay, call};
}

} // namespace Platform
