#pragma once
// AgentStateManager: what the agent is doing (listening, speaking, thinking), judged from the agent's
// audio, its responses, the user's transcripts, interruptions, the agent's own tool calls and the
// voice-activity score of the user's audio. A Conversation whose options carry an
// AgentStateConfiguration makes one at every start and drops it at the end; without one the
// Conversation applies its own simpler rules.
//
// Inputs and their effect ("set S": when the state differs, it becomes S and onStateChange is told):
//   agentStartedSpeaking   agent speaking; speaking timer cancelled; set speaking
//   agentStoppedSpeaking   agent not speaking; speaking timer (re)started
//   agentResponse          speaking timer cancelled; set speaking
//   userTranscript         from listening only: set thinking
//   interruption           every timer cancelled; agent not speaking; set listening
//   agentToolRequest       set thinking
//   agentToolResponse      set listening
//   vadScore(s)            s >= vadSpeakingThreshold is the user speaking (NaN counts as below):
//                          starting to speak cancels the silence timer and starts the speech timer;
//                          speaking on cancels the silence timer; stopping cancels the speech timer and
//                          starts the silence timer; staying quiet does nothing.
// Timers, on the injected clock, each checked when it fires:
//   speech timer (minSpeechDuration)          user speaking and state not listening → set listening
//   silence timer (minSilenceDuration)        user quiet and state listening        → set thinking
//   speaking timer (speakingToListeningDelay) agent not speaking and state speaking → set listening
//
// Durations that are negative, not finite or longer than 10^9 seconds cannot be waited for; the
// manager uses the default value of such a field instead (AgentStateConfiguration::defaults()).
//
// Ownership: owned by its Conversation. Destroying it cancels its pending timers.
// Threads: main thread only; timers fire there.

#include "Platform/Clock/Clock.h"
#include "Vossamar/ConversationConfig.h"
#include "Vossamar/SharedEnums.h"

#include <functional>
#include <iosfwd>

namespace Vossamar {

class AgentStateManager {
public:
    struct Input {
        enum class Kind {
            vadScore,
            agentStartedSpeaking,
            agentStoppedSpeaking,
            agentResponse,
            userTranscript,
            interruption,
            agentToolRequest,
            agentToolResponse,
        };
        Kind kind;
        double score = 0; // vadScore only

        static Input vadScore(double score) { return {Kind::vadScore, score}; }
        friend bool operator==(const Input&, const Input&) = default;
    };

    AgentStateManager(const AgentStateConfiguration& configuration, Platform::Clock& clock);
    ~AgentStateManager();
    AgentStateManager(const AgentStateManager&) = delete;
    AgentStateManager& operator=(const AgentStateManager&) = delete;

    // Told after every change of state, with the new state. The manager may be destroyed from inside
    // the call.
    std::function<void(AgentState)> onStateChange;

    void handle(Input input);
    void handle(Input::Kind kind) { handle(Input{kind}); }
    void handleVADScore(double score);
    // Cancels the speech, silence and speaking timers.
    void cancelTimers();

    [[nodiscard]] AgentState currentState() const { return m_currentState; }
    [[nodiscard]] bool isUserSpeaking() const { return m_isUserSpeaking; }
    [[nodiscard]] bool isAgentSpeaking() const { return m_isAgentSpeaking; }
    [[nodiscard]] const AgentStateConfiguration& configuration() const { return m_configuration; }
    // The configuration as given, with every unusable duration replaced by its default.
    [[nodiscard]] static AgentStateConfiguration usable(const AgentStateConfiguration& configuration);

private:
    void set(AgentState state);
    // Runs `action` after `delaySeconds` (truncated to whole nanoseconds) unless cancelled first.
    Platform::ScheduledCall sleepThen(double delaySeconds, std::function<void()> action);
    static void cancel(Platform::ScheduledCall& timer);

    AgentState m_currentState = AgentState::listening;
    AgentStateConfiguration m_configuration;
    Platform::Clock& m_clock;
    bool m_isUserSpeaking = false;
    bool m_isAgentSpeaking = false;
    Platform::ScheduledCall m_speechTimer;
    Platform::ScheduledCall m_silenceTimer;
    Platform::ScheduledCall m_speakingTimer;
};

void PrintTo(const AgentStateManager::Input& input, std::ostream* os);

} // namespace Vossamar
