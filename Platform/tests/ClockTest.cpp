#include "Platform/Clock/CheckedTime.h"
#include "Platform/Clock/ManualClock.h"
#include "Platform/Clock/QtClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <limits>

using namespace Platform;

TEST(ManualClock, RunsDueCallsInOrderWithNowAtTheirDueTime) {
    ManualClock clock;
    const TimePoint start = clock.now();
    std::vector<std::pair<int, double>> fired;
    auto at = [&](int id) { return [&, id] { fired.emplace_back(id, toSeconds(clock.now() - start)); }; };
    clock.callAfter(seconds(2), nullptr, at(2));
    clock.callAfter(seconds(1), nullptr, at(1));
    clock.callAfter(seconds(1), nullptr, at(11)); // same time: scheduling order
    clock.advanceSeconds(1.5);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, 1.0));
    EXPECT_EQ(fired[1], std::make_pair(11, 1.0));
    EXPECT_DOUBLE_EQ(toSeconds(clock.now() - start), 1.5);
    clock.advanceSeconds(1);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[2], std::make_pair(2, 2.0));
}

TEST(ManualClock, CallsScheduledWhileAdvancingRunWhenTheyFallInside) {
    ManualClock clock;
    int chained = 0;
    clock.callAfter(seconds(1), nullptr, [&] { clock.callAfter(seconds(1), nullptr, [&] { ++chained; }); });
    clock.advanceSeconds(2);
    EXPECT_EQ(chained, 1);
}

TEST(ManualClock, CancelledAndOrphanedCallsDoNothing) {
    ManualClock clock;
    int calls = 0;
    auto call = clock.callAfter(seconds(1), nullptr, [&] { ++calls; });
    auto guard = std::make_unique<QObject>();
    clock.callAfter(seconds(1), guard.get(), [&] { ++calls; });
    auto owner = std::make_shared<int>(1);
    clock.callAfter(seconds(1), std::weak_ptr<int>(owner), [&] { ++calls; });
    EXPECT_TRUE(call.isPending());
    call.cancel();
    guard.reset();
    owner.reset();
    clock.advanceSeconds(5);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(call.isPending());
}

TEST(ManualClock, RepeatingCallsRunEveryIntervalUntilCancelled) {
    ManualClock clock;
    int ticks = 0;
    auto call = clock.callEvery(seconds(1.0 / 30), nullptr, [&] { ++ticks; });
    clock.advanceSeconds(1.0);
    EXPECT_EQ(ticks, 30);
    call.cancel();
    clock.advanceSeconds(1.0);
    EXPECT_EQ(ticks, 30);
}

namespace {
QCoro::Task<void> sleeper(Clock& clock, Duration d, ScheduledCall* handle, std::optional<bool>& result) {
    result = co_await clock.sleep(d, handle);
}
} // namespace

TEST(ManualClock, SleepResumesWhenTimePassesOrWithFalseWhenCancelled) {
    ManualClock clock;
    std::optional<bool> slept;
    auto task = sleeper(clock, seconds(3), nullptr, slept);
    clock.advanceSeconds(2.9);
    EXPECT_FALSE(slept.has_value());
    clock.advanceSeconds(0.2);
    EXPECT_EQ(slept, true);

    std::optional<bool> cancelled;
    ScheduledCall handle;
    auto second = sleeper(clock, seconds(3), &handle, cancelled);
    handle.cancel();
    EXPECT_EQ(cancelled, false);
}

TEST(QtClock, DelayedCallFiresOnTheEventLoopAndGuardStopsIt) {
    QtClock clock;
    bool fired = false;
    bool orphanFired = false;
    auto guard = std::make_unique<QObject>();
    clock.callAfter(std::chrono::milliseconds(5), guard.get(), [&] { orphanFired = true; });
    guard.reset();
    clock.callAfter(std::chrono::milliseconds(10), nullptr, [&] { fired = true; });
    QElapsedTimer t;
    t.start();
    while (!fired && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(orphanFired);
}

TEST(CheckedTime, SecondsFromOutsideBecomeATimeOnlyWhenATimePointHoldsThem) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (const double refused : {nan, infinity, -infinity, 1e300, -1e300, 1.8e12 /* milliseconds */,
                                 9223372037.0, -9223372037.0, 9.3e9})
        EXPECT_FALSE(checkedFromSecondsSince1970(refused).has_value()) << refused;
    for (const double kept : {0.0, -1.5, 1'800'000'000.25, 9223372036.0, -9223372036.0}) {
        const auto when = checkedFromSecondsSince1970(kept);
        ASSERT_TRUE(when.has_value()) << kept;
        EXPECT_NEAR(secondsSince1970(*when), kept, 1e-6) << kept;
    }
}
