#pragma once
// ManualClock: time moves only when a test says so. advance() runs every call that falls due, in due
// order (ties in scheduling order), with now() set to each call's due time while it runs; calls
// scheduled while advancing run too when they fall inside the advanced span.

#include "Platform/Clock/Clock.h"

#include <map>

namespace Platform {

class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = fromSecondsSince1970(1'800'000'000.0)) : m_now(start) {}

    [[nodiscard]] TimePoint now() const override { return m_now; }
    ScheduledCall callAfter(Duration delay, QObject* guard, std::function<void()> fn) override;
    ScheduledCall callEvery(Duration interval, QObject* guard, std::function<void()> fn) override;
    using Clock::callAfter;

    void advance(Duration by);
    void advanceSeconds(double s) { advance(seconds(s)); }
    void set(TimePoint t); // moves forward to t (running due calls); never backwards
    // Runs the calls due now (delay 0 or less) without moving time.
    void runDue() { advance(Duration::zero()); }
    [[nodiscard]] std::size_t pendingCount() const;

private:
    struct Pending {
        std::shared_ptr<ScheduledCall::State> state;
        QPointer<QObject> guard;
        bool guarded = false;
        Duration interval{};
        bool repeating = false;
        std::function<void()> fn;
    };
    ScheduledCall schedule(Duration delay, bool repeating, QObject* guard, std::function<void()> fn);

    TimePoint m_now;
    std::uint64_t m_sequence = 0;
    std::multimap<std::pair<TimePoint, std::uint64_t>, Pending> m_queue;
};

} // namespace Platform
