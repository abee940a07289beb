/*
 * Checks TaskGroup with coroutines that sleep on a manual clock, so a test of many seconds takes
 * no real time and its times are exact. The tests start send() tasks in the group, run
 * awaitFinished() beside them and move the clock by hand. Both coroutines write into the test's
 * local variables by reference, so the clock has to go far enough for them to end before those
 * locals do.
 */
#include "Platform/Tasks/TaskGroup.h"

#include "Platform/Clock/ManualClock.h"

#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using namespace Platform;

namespace {

// A send that takes `seconds` on the manual clock, then notes that it ended (or throws).
QCoro::Task<void> send(ManualClock& clock, double seconds, int& ended, bool fails = false) {
    // The parameter hides the function of the same name, hence the qualified call.
    co_await clock.sleep(Platform::seconds(seconds));
    // Counted before the throw, so a failing send raises the count too.
    ++ended;
    if (fails)
        throw std::runtime_error("refused");
}

// Awaits the group's finished() and keeps its result and the time it resumed.
QCoro::Task<void> awaitFinished(TaskGroup& group, ManualClock& clock, double limit,
                                std::optional<bool>& result, double& at) {
    const TimePoint start = clock.now();
    const bool all = co_await group.finished(Platform::seconds(limit), clock);
    result = all;
    at = toSeconds(clock.now() - start);
}

} // namespace

TEST(TaskGroup, FinishedResolvesAtOnceWhenNothingRuns) {
    ManualClock clock;
    TaskGroup group;
    std::optional<bool> result;
    // No measured time is negative, so a value still at -1 means the wait has not resumed.
    double at = -1;
    // The returned task is dropped: a QCoro task runs at once up to its first suspension, and with
    // nothing to wait for it gets to its end within this call.
    awaitFinished(group, clock, 2, result, at);
    EXPECT_EQ(result, true);
    EXPECT_EQ(at, 0);
}

TEST(TaskGroup, FinishedResolvesWhenTheLastTaskEndsOrAtTheLimit) {
    struct Case {
        const char* name;
        std::vector<double> sends; // how long each task takes
        double limit;
        bool allEnded;
        double resumedAt;
        int stillRunning;
    };
    const Case cases[] = {
        {"both end in time", {1, 2}, 5, true, 2, 0},
        {"one outlasts the limit", {1, 8}, 5, false, 5, 1},
        {"none ends in time", {6, 7}, 5, false, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        TaskGroup group;
        int ended = 0;
        for (double seconds : c.sends)
            group.start(send(clock, seconds, ended));
        EXPECT_EQ(group.running(), int(c.sends.size()));
        std::optional<bool> result;
        double at = -1;
        awaitFinished(group, clock, c.limit, result, at);
        // The clock goes to the limit in one step, yet a wait that ends sooner must see its own
        // time: with sends of 1 and 2 and a limit of 5 it resumes at 2.
        clock.advanceSeconds(c.limit);
        EXPECT_EQ(result, c.allEnded);
        EXPECT_EQ(at, c.resumedAt);
        EXPECT_EQ(group.running(), c.stillRunning);
        clock.advanceSeconds(10); // the rest end by themselves
        EXPECT_EQ(group.running(), 0);
        EXPECT_EQ(ended, int(c.sends.size()));
    }
}

TEST(TaskGroup, AFailingTaskCountsAsEnded) {
    ManualClock clock;
    TaskGroup group;
    int ended = 0;
    group.start(send(clock, 1, ended, true));
    std::optional<bool> result;
    double at = -1;
    awaitFinished(group, clock, 5, result, at);
    clock.advanceSeconds(1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(group.running(), 0);
    EXPECT_EQ(result, true);
    EXPECT_EQ(at, 1);
}

TEST(TaskGroup, EveryWaiterIsWokenAndATaskStartedLaterIsAwaitedAgain) {
    ManualClock clock;
    TaskGroup group;
    int ended = 0;
    group.start(send(clock, 1, ended));
    std::optional<bool> first, second, third;
    double firstAt = -1, secondAt = -1, thirdAt = -1;
    awaitFinished(group, clock, 5, first, firstAt);
    awaitFinished(group, clock, 5, second, secondAt);
    clock.advanceSeconds(1);
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    group.start(send(clock, 2, ended));
    awaitFinished(group, clock, 5, third, thirdAt);
    // The group was already empty once, at second 1; that must not satisfy a wait begun after a
    // new task started.
    EXPECT_FALSE(third.has_value());
    clock.advanceSeconds(2);
    EXPECT_EQ(third, true);
    // Counted from the third wait's own start: it begins at second 1 and resumes at second 3.
    EXPECT_EQ(thirdAt, 2);
}
