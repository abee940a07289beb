#pragma once
// TaskGroup: the owner of tasks that whoever starts them does not await (a report sent after a call
// has ended, an upload), so that none is left behind unowned. start() lets a task run by itself;
// finished() lets the owner wait, for a bounded time, until every task it started has ended (the quit
// path does, so such sends are over before the process exits).
//
// A group does not stop its tasks: each must end by itself (every request has a time limit of its own)
// or be ended by its owner (e.g. abortServiceRequests()), which finished()'s result tells it to do.
// A task's exception is caught and dropped: a send whose failure nobody reads cannot throw at anyone.
// Destroying the group leaves running tasks running; they are then counted nowhere.
//
// Threads: main thread only; the tasks run and end on the main thread.

#include "Platform/Clock/Clock.h"

#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

namespace Platform {

class TaskGroup {
public:
    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Takes over a started task; it runs on until it ends by itself.
    void start(QCoro::Task<void> task);
    // How many of the group's tasks have not ended yet.
    [[nodiscard]] int running() const;
    // Resumes with true once none of the group's tasks runs (at once when none does), or with false
    // when `limit` has passed on `clock` first.
    QCoro::Task<bool> finished(Duration limit, Clock& clock);

private:
    struct State {
        int running = 0;
        std::vector<ScheduledCall> waiters; // finished() sleepers, woken by cancelling their sleep
    };
    static QCoro::Task<void> run(std::shared_ptr<State> state, QCoro::Task<void> task);

    std::shared_ptr<State> m_state;
};

} // namespace Platform
