#pragma once
// Clock: the one source of "now", delays and timers. Production code takes a Clock& (usually
// Clock::shared(), a QtClock); tests hand it a ManualClock and move time by hand, so no unit test waits.
//
// Threads: main thread only (delayed calls fire on the thread that runs the Qt event loop).
// Ownership: a delayed call holds its guard object weakly and does nothing once the guard is gone.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace Platform {

using Duration = std::chrono::nanoseconds;
// Wall-clock time (the calendar time a Date holds), at nanosecond resolution.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;

constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
constexpr double toSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }
// Seconds since 1970, as the stored dates of the settings count them.
inline double secondsSince1970(TimePoint t) { return toSeconds(t.time_since_epoch()); }
inline TimePoint fromSecondsSince1970(double s) { return TimePoint(seconds(s)); }

// A handle to one scheduled call. Copies share the call; dropping every handle does NOT cancel it.
class ScheduledCall {
public:
    ScheduledCall() = default;
    void cancel();
    [[nodiscard]] bool isPending() const;
    // Runs `fn` inside cancel() if the call is cancelled before it fires (at most one such hook).
    void whenCancelled(std::function<void()> fn);

    struct State {
        bool cancelled = false;
        bool done = false;               // set by the clock when the call fired for the last time
        std::function<void()> release;   // set by the clock: frees its timer early
        std::function<void()> cancelled_; // set by whenCancelled
    };
    explicit ScheduledCall(std::shared_ptr<State> state) : m_state(std::move(state)) {}

private:
    std::shared_ptr<State> m_state;
};

class Clock {
public:
    virtual ~Clock() = default;

    [[nodiscard]] virtual TimePoint now() const = 0;

    // Calls `fn` once after `delay` (0 or negative: on the next turn of the event loop), unless
    // cancelled or `guard` (optional) has been destroyed by then.
    virtual ScheduledCall callAfter(Duration delay, QObject* guard, std::function<void()> fn) = 0;
    // Calls `fn` every `interval` until cancelled or `guard` is gone.
    virtual ScheduledCall callEvery(Duration interval, QObject* guard, std::function<void()> fn) = 0;

    // Same, guarded by a shared owner held weakly.
    template <class Owner>
    ScheduledCall callAfter(Duration delay, const std::weak_ptr<Owner>& owner, std::function<void()> fn) {
        return callAfter(delay, nullptr, [owner, fn = std::move(fn)] {
            if (auto strong = owner.lock())
                fn();
        });
    }

    // Suspends the awaiting coroutine for `delay`. Resolves true when the time passed, false when
    // `call` (if given, it receives the handle) is cancelled first: the sleeper then resumes inside
    // cancel(), before cancel() returns.
    QCoro::Task<bool> sleep(Duration delay, ScheduledCall* call = nullptr);

    // The process's clock: a QtClock unless a test installed another.
    static Clock& shared();
    static void setShared(Clock* clock); // nullptr restores the QtClock; the caller keeps ownership
};

} // namespace Platform
