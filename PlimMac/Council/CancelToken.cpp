/*
 * Carries a cancellation to registered hooks and to child tokens. The State owns the hooks but
 * knows its children only weakly; a Registration points weakly at its hook, and resetting or
 * destroying it empties the function so that it no longer runs. cancel() takes effect once,
 * running the hooks first and then cancelling the children. Nothing here locks, so tokens that
 * share a State need to be used from one thread.
 */
#include "PlimMac/Council/CancelToken.h"

#include <utility>

struct CancelToken::Registration::Hook {
    std::function<void()> fn;
};

struct CancelToken::State {
    bool cancelled = false;
    std::vector<std::shared_ptr<Registration::Hook>> hooks;
    std::vector<std::weak_ptr<State>> children; // cancelled with this one while they live
};

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        m_hook = std::move(other.m_hook);
    }
    return *this;
}

CancelToken::Registration::~Registration() {
    reset();
}

void CancelToken::Registration::reset() {
    if (auto hook = m_hook.lock())
        hook->fn = nullptr;
    m_hook.reset();
}

CancelToken::CancelToken()
    : m_state(std::make_shared<State>()) {}

void CancelToken::cancel() {
    auto state = m_state; // a hook may drop the last other copy
    if (state->cancelled)
        return;
    // Set before the hooks run: a cancel() from inside a hook returns at once, and an onCancel()
    // there runs its hook directly.
    state->cancelled = true;
    auto hooks = std::move(state->hooks);
    for (auto& hook : hooks) {
        // Taken out before the call, so a hook that resets its own registration does not destroy
        // the function being run.
        if (auto fn = std::exchange(hook->fn, nullptr))
            fn();
    }
    auto children = std::move(state->children);
    for (auto& weak : children) {
        if (auto child = weak.lock()) {
            // Wraps the child's state, so that the same cancel() reaches grandchildren too.
            CancelToken token;
            token.m_state = child;
            token.cancel();
        }
    }
}

bool CancelToken::isCancelled() const {
    return m_state->cancelled;
}

// The caller must keep the registration, since its destructor disarms the hook. On a cancelled
// token the hook runs before this returns, and the registration is empty.
CancelToken::Registration CancelToken::onCancel(std::function<void()> hook) const {
    Registration registration;
    if (m_state->cancelled) {
        hook();
        return registration;
    }
    std::erase_if(m_state->hooks, [](const auto& h) { return !h->fn; });
    auto entry = std::make_shared<Registration::Hook>(Registration::Hook{std::move(hook)});
    registration.m_hook = entry;
    m_state->hooks.push_back(std::move(entry));
    return registration;
}

// Cancelling the child leaves this token alone. A child of a cancelled token starts out cancelled.
CancelToken CancelToken::child() const {
    CancelToken token;
    if (m_state->cancelled)
        token.m_state->cancelled = true;
    else {
        std::erase_if(m_state->children, [](const auto& c) { return c.expired(); });
        m_state->children.push_back(token.m_state);
    }
    return token;
}
