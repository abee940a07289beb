// The agent state manager: its transitions for every input, its three debounce timers on the manual
// clock, and its lifetime.

#include "Vossamar/AgentStateManager.h"

#include "Platform/Clock/ManualClock.h"

#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace Vossamar;
using Input = AgentStateManager::Input;
using In = AgentStateManager::Input::Kind;

namespace {

// Each test gets a new manager on a clock that moves only when advanceSeconds is called, so a
// timer can be checked to the millisecond without waiting. Every state the manager reports is
// appended to reports in order, which lets a test tell a change that was reported from one that
// never happened.
class AgentStateManagerTest : public ::testing::Test {
protected:
    void SetUp() override { make(AgentStateConfiguration::defaults()); }

    // The new manager is built before the assignment destroys the old one, so both share the clock
    // for a moment. The callback is attached after construction, and reports is not cleared.
    void make(const AgentStateConfiguration& configuration) {
        manager = std::make_unique<AgentStateManager>(configuration, clock);
        manager->onStateChange = [this](AgentState s) { reports.push_back(s); };
    }
    // Brings the manager to `state` without leaving a timer behind, and forgets the reports.
    void bringTo(AgentState state) {
        // Listening has no input of its own: it is the state a new manager is expected to start
        // in, so bringTo(listening) only works on one. Speaking is reached through a response and
        // not through audio, which leaves isAgentSpeaking() false.
        if (state == AgentState::speaking)
            manager->handle(In::agentResponse);
        else if (state == AgentState::thinking)
            manager->handle(In::agentToolRequest);
        // A failed ASSERT returns from this helper only. The calling test is marked as failed but
        // carries on, with its reports not cleared.
        ASSERT_EQ(manager->currentState(), state);
        reports.clear();
    }
    void score(double s) { manager->handleVADScore(s); }

    // Declared before the manager and so destroyed after it, because a manager that is released
    // still has to cancel its timers on this clock.
    Platform::ManualClock clock;
    std::unique_ptr<AgentStateManager> manager;
    std::vector<AgentState> reports;
};

constexpr auto L = AgentState::listening;
constexpr auto S = AgentState::speaking;
constexpr auto T = AgentState::thinking;

struct Transition {
    AgentState from;
    In input;
    AgentState to; // right after the input, before any timer
};

// GoogleTest finds this overload through the namespace of Transition, so it has to stay beside the
// struct. A failing row then prints as its state and input.
void PrintTo(const Transition& t, std::ostream* os) {
    PrintTo(t.from, os);
    *os << " + ";
    PrintTo(Input{t.input}, os);
}

} // namespace

class AgentStateTransitions : public AgentStateManagerTest,
                              public ::testing::WithParamInterface<Transition> {};

// The clock never moves here, so the table shows only what an input does at once. Speaking +
// agentStoppedSpeaking therefore stays at speaking, although a timer is now running.
TEST_P(AgentStateTransitions, EachInputMovesTheStateAsTheRulesSayAndReportsOnlyChanges) {
    const Transition t = GetParam();
    bringTo(t.from);
    manager->handle(t.input);
    EXPECT_EQ(manager->currentState(), t.to);
    if (t.to == t.from)
        EXPECT_TRUE(reports.empty());
    else
        EXPECT_EQ(reports, std::vector<AgentState>{t.to});
    // The same input again reports nothing new.
    reports.clear();
    // This holds for each row because an input leaves its own target state alone: listening +
    // userTranscript gives thinking, and thinking + userTranscript stays there.
    manager->handle(t.input);
    EXPECT_TRUE(reports.empty());
}

// Three states times seven inputs give 21 rows. Nothing forces the table to be complete, so a new
// input kind needs three more rows added by hand.
INSTANTIATE_TEST_SUITE_P(
    All, AgentStateTransitions,
    ::testing::Values(Transition{L, In::agentStartedSpeaking, S}, Transition{L, In::agentStoppedSpeaking, L},
                      Transition{L, In::agentResponse, S}, Transition{L, In::userTranscript, T},
                      Transition{L, In::interruption, L}, Transition{L, In::agentToolRequest, T},
                      Transition{L, In::agentToolResponse, L}, Transition{S, In::agentStartedSpeaking, S},
                      Transition{S, In::agentStoppedSpeaking, S}, Transition{S, In::agentResponse, S},
                      Transition{S, In::userTranscript, S}, Transition{S, In::interruption, L},
                      Transition{S, In::agentToolRequest, T}, Transition{S, In::agentToolResponse, L},
                      Transition{T, In::agentStartedSpeaking, S}, Transition{T, In::agentStoppedSpeaking, T},
                      Transition{T, In::agentResponse, S}, Transition{T, In::userTranscript, T},
                      Transition{T, In::interruption, L}, Transition{T, In::agentToolRequest, T},
                      Transition{T, In::agentToolResponse, L}));

TEST_F(AgentStateManagerTest, TheAgentReturnsToListeningHalfASecondAfterItsAudioStops) {
    manager->handle(In::agentStartedSpeaking);
    manager->handle(In::agentStoppedSpeaking);
    // One millisecond short of the default delay of 0.5 s. The next step lands exactly on it, so
    // the timer must fire at the delay and not after it.
    clock.advanceSeconds(0.499);
    EXPECT_EQ(manager->currentState(), S);
    clock.advanceSeconds(0.001);
    EXPECT_EQ(manager->currentState(), L);
    EXPECT_EQ(reports, (std::vector<AgentState>{S, L}));
}

TEST_F(AgentStateManagerTest, AudioThatResumesWithinTheDelayKeepsSpeakingWithoutAReport) {
    manager->handle(In::agentStartedSpeaking);
    manager->handle(In::agentStoppedSpeaking);
    clock.advanceSeconds(0.3);
    manager->handle(In::agentStartedSpeaking);
    // This takes the clock to 1.3 s, past the 0.5 s at which the first timer was due, and also
    // past 0.8 s, where a timer restarted at the resume would have fired.
    clock.advanceSeconds(1.0);
    EXPECT_EQ(manager->currentState(), S);
    EXPECT_EQ(reports, std::vector<AgentState>{S});
}

TEST_F(AgentStateManagerTest, AResponseAfterTheAudioStoppedCancelsTheReturnToListening) {
    manager->handle(In::agentStartedSpeaking);
    manager->handle(In::agentStoppedSpeaking);
    clock.advanceSeconds(0.3);
    manager->handle(In::agentResponse);
    clock.advanceSeconds(5.0);
    EXPECT_EQ(manager->currentState(), S);
    // The state and the audio flag are separate: the response keeps the state at speaking while no
    // audio plays. With the timer cancelled, another input has to end the state, here an
    // interruption.
    EXPECT_FALSE(manager->isAgentSpeaking());
    manager->handle(In::interruption);
    EXPECT_EQ(manager->currentState(), L);
}

TEST_F(AgentStateManagerTest, AnInterruptionCancelsEveryTimer) {
    manager->handle(In::agentStartedSpeaking);
    manager->handle(In::agentStoppedSpeaking);
    // Starts the speech timer beside the pending return to listening, so that the interruption has
    // two timers to cancel.
    score(0.9);
    manager->handle(In::interruption);
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_EQ(reports, (std::vector<AgentState>{S, L}));
    EXPECT_TRUE(manager->isUserSpeaking()) << "the user's voice activity is not the interruption's business";
}

TEST_F(AgentStateManagerTest, TheUserSpeakingForTheMinimumDurationMakesTheAgentListen) {
    bringTo(S);
    score(0.5); // at the threshold counts as speaking
    clock.advanceSeconds(0.1);
    score(0.8); // still speaking: the speech timer is not restarted
    // 0.1 + 0.05 reaches the default 0.15 s counted from the first score. A restart at the second
    // score would leave 0.1 s to go.
    clock.advanceSeconds(0.05);
    EXPECT_EQ(manager->currentState(), L);
    EXPECT_EQ(reports, std::vector<AgentState>{L});
}

TEST_F(AgentStateManagerTest, ABlipOfSpeechNeverMakesASpeakingAgentListen) {
    bringTo(S);
    score(0.9);
    clock.advanceSeconds(0.1);
    // The quiet score arrives at 0.1 s, before the 0.15 s of speech are complete. The second that
    // follows outlasts both the speech and the silence limits, so a timer with any effect would
    // show.
    score(0.1);
    clock.advanceSeconds(1.0);
    EXPECT_EQ(manager->currentState(), S);
    EXPECT_TRUE(reports.empty());
}

TEST_F(AgentStateManagerTest, TheUserGoingQuietWhileTheAgentListensMakesItThink) {
    score(0.9);
    // Shorter than the minimum speech duration of 0.15 s: going quiet counts even after speech too
    // brief to interrupt the agent.
    clock.advanceSeconds(0.1);
    score(0.2);
    clock.advanceSeconds(0.049);
    EXPECT_EQ(manager->currentState(), L);
    clock.advanceSeconds(0.001);
    EXPECT_EQ(manager->currentState(), T);
}

TEST_F(AgentStateManagerTest, SpeechThatResumesCancelsTheSilenceTimer) {
    score(0.9);
    score(0.2);
    clock.advanceSeconds(0.03);
    score(0.9);
    clock.advanceSeconds(0.03);
    score(0.95); // speaking on: cancels nothing new, restarts nothing
    // The silence timer was due 0.05 s after the quiet score, so it would have fired by now. The
    // speech timer may also run out here, but the agent is already listening and there is no
    // change to report.
    clock.advanceSeconds(1.0);
    EXPECT_EQ(manager->currentState(), L);
    EXPECT_TRUE(reports.empty());
}

TEST_F(AgentStateManagerTest, QuietScoresAloneDoNothingAndANaNScoreIsQuiet) {
    // 0.49 lies just under the default threshold of 0.5. No speech came before these scores, so
    // there is no silence to time either and the clock must stay empty.
    for (double s : {0.1, 0.49, std::numeric_limits<double>::quiet_NaN(), 0.0})
        score(s);
    EXPECT_FALSE(manager->isUserSpeaking());
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(AgentStateManagerTest, TheThresholdsComeFromTheConfiguration) {
    make({.vadSpeakingThreshold = 0.8,
          .minSpeechDuration = 1.0,
          .minSilenceDuration = 0.5,
          .speakingToListeningDelay = 2.0});
    bringTo(S);
    // Speech under the default threshold of 0.5, but quiet under the configured 0.8.
    score(0.7);
    EXPECT_FALSE(manager->isUserSpeaking());
    score(0.8);
    clock.advanceSeconds(0.999);
    EXPECT_EQ(manager->currentState(), S);
    clock.advanceSeconds(0.001);
    EXPECT_EQ(manager->currentState(), L);
}

TEST_F(AgentStateManagerTest, UnusableDurationsFallBackToTheirDefaults) {
    const double inf = std::numeric_limits<double>::infinity();
    // One negative, one NaN and one infinite duration, each replaced by its own default. The valid
    // threshold of 0.3 is kept, so one bad field does not discard the rest.
    make({.vadSpeakingThreshold = 0.3,
          .minSpeechDuration = -1.0,
          .minSilenceDuration = std::numeric_limits<double>::quiet_NaN(),
          .speakingToListeningDelay = inf});
    const auto& defaults = AgentStateConfiguration::defaults();
    EXPECT_EQ(manager->configuration().vadSpeakingThreshold, 0.3);
    EXPECT_EQ(manager->configuration().minSpeechDuration, defaults.minSpeechDuration);
    EXPECT_EQ(manager->configuration().minSilenceDuration, defaults.minSilenceDuration);
    EXPECT_EQ(manager->configuration().speakingToListeningDelay, defaults.speakingToListeningDelay);
}

TEST_F(AgentStateManagerTest, AReleasedManagerLeavesNoTimerBehind) {
    manager->handle(In::agentStartedSpeaking);
    manager->handle(In::agentStoppedSpeaking);
    score(0.9);
    manager.reset();
    EXPECT_EQ(clock.pendingCount(), 0u);
    // Moves past the due times of both timers. A callback still registered would run on a
    // destroyed manager, so reports must hold only the first change.
    clock.advanceSeconds(1.0);
    EXPECT_EQ(reports, std::vector<AgentState>{S});
}

TEST_F(AgentStateManagerTest, TheReceiverMayReleaseTheManagerWhileBeingTold) {
    // The callback is stored in the object it destroys, so the manager must not touch its own
    // members once the callback has run. The second half checks the same rule when a timer makes
    // the change.
    manager->onStateChange = [this](AgentState) { manager.reset(); };
    manager->handle(In::agentStartedSpeaking);
    EXPECT_FALSE(manager);

    make(AgentStateConfiguration::defaults());
    bringTo(S);
    // Attached only after bringTo, whose own state change would otherwise release the manager too
    // early.
    manager->onStateChange = [this](AgentState) { manager.reset(); };
    manager->handle(In::agentStoppedSpeaking);
    clock.advanceSeconds(0.5); // the speaking timer's change releases it
    EXPECT_FALSE(manager);
}
