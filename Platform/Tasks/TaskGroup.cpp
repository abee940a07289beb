#include "Platform/Tasks/TaskGroup.h"

#include <utility>

namespace Platform {

TaskGroup::TaskGroup()
    : m_state(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() = default;

void TaskGroup::start(QCoro::Task<void> task) {
    ++m_state->running;
    // The runner's own task is dropped here: it frees itself when the task it awaits has ended.
    run(m_state, std::move(task));
}

int TaskGroup::running() const {
    return m_state->running;
}

QCoro::Task<void> TaskGroup::run(std::shared_ptr<State> state, QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (...) {
        // Nobody awaits the task's result (see the header).
    }
    if (--state->running > 0)
        co_return;
    // Cancelling a sleep resumes its waiter at once, and a waiter may wait again: wake a copy.
    for (ScheduledCall waiter : std::exchange(state->waiters, {}))
        waiter.cancel();
}

QCoro::Task<bool> TaskGroup::finished(Duration limit, Clock& clock) {
    const std::shared_ptr<State> state = m_state;
    if (state->running == 0)
        co_return true;
    ScheduledCall wake;
    auto sleeping = clock.sleep(limit, &wake);
    state->waiters.push_back(wake);
    co_await sleeping;
    co_return state->running == 0;
}

} // namespace Platform
