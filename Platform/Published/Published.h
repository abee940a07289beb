#pragma once
// Published<T>: an observable value, the shape of the state that components publish to the shell and
// the views. Observers are told the new value *before* it is assigned (as a will-set publisher does),
// a new subscriber is told the current value at once, and every assignment is delivered, equal or not.
//
// Threads: main thread only. Observers run synchronously inside set(); they may subscribe or cancel
// (their own or others') subscriptions while being told.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Platform {

// A subscription lives as long as this token; destroying or cancelling it stops delivery.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(m_cancel, {}))
            c();
    }
    [[nodiscard]] bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

template <class T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    Published() = default;
    explicit Published(T initial) : m_value(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;
    ~Published() {
        // Subscriptions may outlive us; they then cancel nothing.
        for (auto& entry : m_state->entries)
            entry->live = false;
        m_state->alive = false;
    }

    [[nodiscard]] const T& value() const { return m_value; }
    const T& operator*() const { return m_value; }
    const T* operator->() const { return &m_value; }

    // Tells every observer `newValue`, then assigns it.
    void set(T newValue) {
        auto snapshot = m_state->entries; // observers may (un)subscribe while told
        for (const auto& entry : snapshot) {
            if (entry->live)
                entry->observer(newValue);
        }
        m_value = std::move(newValue);
    }
    Published& operator=(T newValue) {
        set(std::move(newValue));
        return *this;
    }
    // Changes the value in place through `edit`, then publishes the result.
    template <class F>
    void modify(F&& edit) {
        T copy = m_value;
        edit(copy);
        set(std::move(copy));
    }

    // Tells `observer` the current value at once, then every later assignment. Subscribing does not
    // change the value, so a read-only holder of the property may subscribe too.
    [[nodiscard]] Subscription subscribe(Observer observer) const {
        auto entry = std::make_shared<Entry>(Entry{std::move(observer), true});
        m_state->entries.push_back(entry);
        std::weak_ptr<State> weakState = m_state;
        std::weak_ptr<Entry> weakEntry = entry;
        entry->observer(m_value);
        return Subscription([weakState, weakEntry] {
            auto state = weakState.lock();
            auto e = weakEntry.lock();
            if (!state || !e)
                return;
            e->live = false;
            std::erase(state->entries, e);
        });
    }

    [[nodiscard]] std::size_t observerCount() const { return m_state->entries.size(); }

private:
    struct Entry {
        Observer observer;
        bool live = true;
    };
    struct State {
        std::vector<std::shared_ptr<Entry>> entries;
        bool alive = true;
    };
    T m_value{};
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace Platform
