#pragma once
// Small helpers shared by the Conversation's source files. Main thread only.

#include <utility>

namespace Vossamar::ConversationSupport {

// Calls an option callback through a copy: the callee may replace the options (a new start) or release
// what holds the callback while it runs.
template <class F, class... Args> void notify(const F& callback, Args&&... args) {
    if (!callback)
        return;
    auto copy = callback;
    copy(std::forward<Args>(args)...);
}

} // namespace Vossamar::ConversationSupport
