#include "Platform/Clock/QtClock.h"

#include <QTimer>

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
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeating);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    timer->setInterval(static_cast<int>(std::max<long long>(0, ms)));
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
