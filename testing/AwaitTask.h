#pragma once
// awaitTask: runs a QCoro task to its end from a test, in a nested event loop, and returns its value or
// rethrows its exception. (QCoro::waitFor never returns when the task throws.) A task that has not
// finished after `timeout` of real time, stretched for this build and machine as every wait of a test is
// (testing/Waits.h), fails with TaskTimeout and is left running.
//
//   awaitTask(room->connect(url, token, std::nullopt));
//   EXPECT_THROW(awaitTask(manager.send("{}")), Vossamar::ConnectionManagerError);
//
// Threads: main thread only.

#include "testing/Waits.h"

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace tavrin::testing {

class TaskTimeout : public std::runtime_error {
public:
    TaskTimeout()
        : std::runtime_error("the task did not finish in time") {}
};

namespace detail {
template <class T> struct TaskOutcome {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;
    QEventLoop* loop = nullptr;
};

template <class T> QCoro::Task<void> watchTask(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            outcome->value.emplace();
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop)
        outcome->loop->quit();
}
} // namespace detail

template <class T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::watchTask<T>(std::move(task), outcome);
    if (!outcome->done) {
        QEventLoop loop;
        outcome->loop = &loop;
        QTimer::singleShot(waitLimit(timeout), &loop, &QEventLoop::quit);
        loop.exec();
        outcome->loop = nullptr;
    }
    if (!outcome->done)
        throw TaskTimeout();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace tavrin::testing
