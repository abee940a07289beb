#pragma once
// QtClock: the real clock. now() is the system's wall time; delayed calls are precise QTimers on the
// calling thread's event loop.

#include "Platform/Clock/Clock.h"

namespace Platform {

class QtClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override;
    ScheduledCall callAfter(Duration delay, QObject* guard, std::function<void()> fn) override;
    ScheduledCall callEvery(Duration interval, QObject* guard, std::function<void()> fn) override;
    using Clock::callAfter;

private:
    ScheduledCall schedule(Duration delay, bool repeating, QObject* guard, std::function<void()> fn);
};

} // namespace Platform
