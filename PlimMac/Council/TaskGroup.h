#pragma once
// TaskGroup<T>: runs child coroutines side by side and hands their results to one owner coroutine, one
// at a time, in the order the children finish.
//
//     auto group = std::make_shared<TaskGroup<int>>();
//     group->add(work(1));
//     group->add(work(2));
//     while (auto result = co_await group->next()) { … }   // nothing once every child has finished
//     co_await group->drain();                               // after cancelling the rest
//
// Contracts: only one coroutine awaits next() or drain() at a time, and it holds the group by
// shared_ptr (so do the children). Children must not throw; a child that does is counted as finished
// without a result. The owner is resumed inline, from inside the finishing child.
//
// Threads: main thread only.

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

template <class T> class TaskGroup : public std::enable_shared_from_this<TaskGroup<T>> {
public:
    // Starts watching `task` (already running, as every QCoro task is once called).
    void add(QCoro::Task<T> task) {
        ++m_running;
        watch(this->shared_from_this(), std::move(task));
    }

    [[nodiscard]] int running() const { return m_running; }

    // The next result in finishing order; nothing when no child is left and no result is waiting.
    [[nodiscard]] auto next() {
        struct Awaiter {
            TaskGroup* group;
            bool await_ready() const noexcept { return !group->m_results.empty() || group->m_running == 0; }
            void await_suspend(std::coroutine_handle<> h) noexcept { group->m_waiter = h; }
            std::optional<T> await_resume() {
                if (group->m_results.empty())
                    return std::nullopt;
                T value = std::move(group->m_results.front());
                group->m_results.pop_front();
                return value;
            }
        };
        return Awaiter{this};
    }

    // Resumes once every child has finished; results not taken are thrown away.
    [[nodiscard]] auto drain() {
        struct Awaiter {
            TaskGroup* group;
            bool await_ready() const noexcept { return group->m_running == 0; }
            void await_suspend(std::coroutine_handle<> h) noexcept {
                group->m_draining = true;
                group->m_waiter = h;
            }
            void await_resume() noexcept {
                group->m_draining = false;
                group->m_results.clear();
            }
        };
        return Awaiter{this};
    }

private:
    static QCoro::Task<void> watch(std::shared_ptr<TaskGroup> group, QCoro::Task<T> task) {
        std::optional<T> result;
        try {
            result.emplace(co_await task);
        } catch (...) {
        }
        group->finished(std::move(result));
    }

    void finished(std::optional<T> result) {
        --m_running;
        if (result && !m_draining)
            m_results.push_back(std::move(*result));
        const bool wake = m_draining ? m_running == 0 : (!m_results.empty() || m_running == 0);
        if (wake && m_waiter)
            std::exchange(m_waiter, nullptr).resume();
    }

    int m_running = 0;
    bool m_draining = false;
    std::deque<T> m_results;
    std::coroutine_handle<> m_waiter;
};
