#pragma once
// Awaitable moves to the main thread (the thread of the QCoreApplication).
//
//   co_await resumeOnMainThread();   // the rest runs on a later turn of the main thread's event loop
//
// The coroutine is always resumed, also when awaited on the main thread itself (it then runs on a later
// turn): check that what it works on still exists after the await. Needs a QCoreApplication.

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>

namespace Vossamar {

struct MainThreadResumer {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

[[nodiscard]] inline MainThreadResumer resumeOnMainThread() {
    return {};
}

} // namespace Vossamar
