#pragma once
// TaskProbe: runs a QCoro task from a test without an event loop and tells how it ended. The task runs
// at once up to its first suspension; the probe records its value or its exception when it finishes.
//
//   TaskProbe<void> start(conversation.startConversation(config, options));
//   EXPECT_FALSE(start.done());
//   gate.open();
//   EXPECT_EQ(start.error<ConversationError>(), ConversationError::alreadyActive());
//
// Threads: main thread only.

#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <type_traits>
#include <variant>

namespace tavrin::testing {

template <class T = void> class TaskProbe {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

public:
    explicit TaskProbe(QCoro::Task<T> task) { watch(std::move(task), m_state); }

    [[nodiscard]] bool done() const { return m_state->done; }
    [[nodiscard]] bool succeeded() const { return m_state->done && !m_state->error; }
    [[nodiscard]] bool failed() const { return m_state->done && m_state->error; }
    [[nodiscard]] const std::optional<Value>& value() const { return m_state->value; }
    [[nodiscard]] std::exception_ptr exception() const { return m_state->error; }

    // The exception the task ended with, when it is an E.
    template <class E> [[nodiscard]] std::optional<E> error() const {
        if (!m_state->error)
            return std::nullopt;
        try {
            std::rethrow_exception(m_state->error);
        } catch (const E& e) {
            return e;
        } catch (...) {
            return std::nullopt;
        }
    }

private:
    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };

    static QCoro::Task<void> watch(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->value.emplace();
            } else {
                state->value.emplace(co_await task);
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tavrin::testing
