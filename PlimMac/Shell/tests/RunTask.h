#pragma once
// runTask: runs the event loop until a QCoro task ends (at most `timeout`) and gives its value, or
// rethrows the exception it ended with. QCoro::waitFor cannot be used for tasks that may throw: it never
// returns when they do. A task that is still running at the time-out fails the test and throws.
//
// Threads: main thread only.

#include <QTest>
#include <chrono>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace shelltest {

template <class T> struct TaskEnd {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
};

template <class T> QCoro::Task<void> watchTask(QCoro::Task<T> task, std::shared_ptr<TaskEnd<T>> end) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            end->value.emplace();
        } else {
            end->value.emplace(co_await task);
        }
    } catch (...) {
        end->error = std::current_exception();
    }
    end->done = true;
}

// Starts watching `task` at once (it runs up to its first suspension) and reports how it ended.
template <class T> std::shared_ptr<TaskEnd<T>> watch(QCoro::Task<T> task) {
    auto end = std::make_shared<TaskEnd<T>>();
    watchTask(std::move(task), end);
    return end;
}

template <class T>
T finish(const std::shared_ptr<TaskEnd<T>>& end,
         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (!QTest::qWaitFor([&] { return end->done; }, static_cast<int>(timeout.count()))) {
        ADD_FAILURE() << "the task did not end in time";
        throw std::runtime_error("task still running");
    }
    if (end->error)
        std::rethrow_exception(end->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*end->value);
}

template <class T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return finish(watch(std::move(task)), timeout);
}

} // namespace shelltest
