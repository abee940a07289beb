#include "Platform/Clock/ManualClock.h"

#include <algorithm>

namespace Platform {

ScheduledCall ManualClock::callAfter(Duration delay, QObject* guard, std::function<void()> fn) {
    return schedule(delay, false, guard, std::move(fn));
}

ScheduledCall ManualClock::callEvery(Duration interval, QObject* guard, std::function<void()> fn) {
    return schedule(std::max(interval, Duration(1)), true, guard, std::move(fn));
}

ScheduledCall ManualClock::schedule(Duration delay, bool repeating, QObject* guard, std::function<void()> fn) {
    auto state = std::make_shared<ScheduledCall::State>();
    Pending p{state, QPointer<QObject>(guard), guard != nullptr, delay, repeating, std::move(fn)};
    m_queue.emplace(std::make_pair(m_now + std::max(delay, Duration::zero()), m_sequence++), std::move(p));
    return ScheduledCall(state);
}

void ManualClock::advance(Duration by) {
    const TimePoint target = m_now + std::max(by, Duration::zero());
    while (!m_queue.empty() && m_queue.begin()->first.first <= target) {
        auto node = m_queue.extract(m_queue.begin());
        Pending p = std::move(node.mapped());
        m_now = std::max(m_now, node.key().first);
        if (p.state->cancelled || (p.guarded && !p.guard)) {
            p.state->done = true;
            continue;
        }
        if (p.repeating) {
            m_queue.emplace(std::make_pair(m_now + p.interval, m_sequence++), p);
        } else {
            p.state->done = true;
        }
        p.fn();
    }
    m_now = target;
}

void ManualClock::set(TimePoint t) {
    if (t > m_now)
        advance(t - m_now);
}

std::size_t ManualClock::pendingCount() const {
    return static_cast<std::size_t>(std::count_if(m_queue.begin(), m_queue.end(), [](const auto& e) {
        return !e.second.state->cancelled && !(e.second.guarded && !e.second.guard);
    }));
}

} // namespace Platform
