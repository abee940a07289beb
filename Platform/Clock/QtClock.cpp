#include "Platform/Clock/QtClock.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>

namespace Platform {

TimePoint QtClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

ScheduledCall QtClock::callAfter(Duration delay, QObject* guard, std::function<void()> fn) {
    return schedule(delay, false, guard, std::move(fn));
}

ScheduledCall QtClock::callEvery(Duration interval, QObject* guard, std::function<void()> fn) {
    return schedule(interval, true, guard, std::move(fn));
}

ScheduledCall QtClock::schedule(Duration delay, bool repeating, QObject* guard, std::function<void()> fn) {
    auto state = std::make_shared<ScheduledCall::State>();
    auto* timer = new QTimer; // deleted by itself: on cancel, on its last shot, or with the guard
    // An unguarded call made on the application's thread belongs to the application object: one still
    // pending when the program ends goes with it, and so does what its function holds.
    if (QCoreApplication* application = QCoreApplication::instance();
        !guard && application && QThread::currentThread() == application->thread())
        timer->setParent(application);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    // QTimer counts in int milliseconds; a longer delay (about 24.8 days) fires at that limit.
    timer->setInterval(static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max())));
    QPointer<QObject> weakGuard(guard);
    const bool guarded = guard != nullptr;
    if (guard)
        QObject::connect(guard, &QObject::destroyed, timer, [timer, state] {
            state->done = true;
            timer->deleteLater();
        });
    QPointer<QTimer> weakTimer(timer);
    state->release = [weakTimer] {
        if (weakTimer) {
            weakTimer->stop();
            weakTimer->deleteLater();
        }
    };
    QObject::connect(timer, &QTimer::timeout, timer, [timer, state, weakGuard, guarded, repeating, fn] {
        if (state->cancelled || (guarded && !weakGuard)) {
            state->done = true;
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (!repeating) {
            state->done = true;
            state->release = {};
            timer->deleteLater();
        }
        fn();
    });
    timer->start();
    return ScheduledCall(state);
}

} // namespace Platform
