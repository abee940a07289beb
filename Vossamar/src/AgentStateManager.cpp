/*
 * Works out whether the agent is listening, thinking or speaking from a stream of inputs. handle()
 * either changes the state at once or starts a timer whose action looks at the flags and the state
 * again when it fires, since both may have changed during the delay. Separate timers cover the
 * user's speech, the user's silence and the end of the agent's speech, and a contrary input
 * cancels the one it disproves. State changes go through set(), which tells onStateChange.
 */
#include "Vossamar/AgentStateManager.h"

#include <cmath>
#include <ostream>

namespace Vossamar {

namespace {
// Beyond this a delay no longer fits a count of nanoseconds safely.
constexpr double kLongestDelaySeconds = 1e9;

// Zero and the limit itself pass; NaN, infinities, negative and larger values give the fallback.
// With a fallback of 0.5, -1 becomes 0.5 and 2 stays 2.
double usableDuration(double value, double fallback) {
    return std::isfinite(value) && value >= 0 && value <= kLongestDelaySeconds ? value : fallback;
}
} // namespace

// Replaces each bad duration on its own and keeps the good ones; the threshold is copied
// unchecked.
AgentStateConfiguration AgentStateManager::usable(const AgentStateConfiguration& configuration) {
    const auto& defaults = AgentStateConfiguration::defaults();
    AgentStateConfiguration result = configuration;
    result.minSpeechDuration = usableDuration(configuration.minSpeechDuration, defaults.minSpeechDuration);
    result.minSilenceDuration = usableDuration(configuration.minSilenceDuration, defaults.minSilenceDuration);
    result.speakingToListeningDelay =
        usableDuration(configuration.speakingToListeningDelay, defaults.speakingToListeningDelay);
    return result;
}

AgentStateManager::AgentStateManager(const AgentStateConfiguration& configuration, Platform::Clock& clock)
    : m_configuration(usable(configuration))
    , m_clock(clock) {}

AgentStateManager::~AgentStateManager() {
    cancelTimers();
}

void AgentStateManager::handle(Input input) {
    switch (input.kind) {
    case Input::Kind::vadScore:
        handleVADScore(input.score);
        return;
    case Input::Kind::agentStartedSpeaking:
        m_isAgentSpeaking = true;
        cancel(m_speakingTimer);
        set(AgentState::speaking);
        return;
    case Input::Kind::agentStoppedSpeaking:
        m_isAgentSpeaking = false;
        cancel(m_speakingTimer);
        // The state stays speaking during the delay, so a short pause between two stretches of
        // speech is not reported. A new start or response cancels the timer.
        m_speakingTimer = sleepThen(m_configuration.speakingToListeningDelay, [this] {
            if (!m_isAgentSpeaking && m_currentState == AgentState::speaking)
                set(AgentState::listening);
        });
        return;
    case Input::Kind::agentResponse:
        cancel(m_speakingTimer);
        set(AgentState::speaking);
        return;
    case Input::Kind::userTranscript:
        // A transcript that arrives while the agent speaks or thinks changes nothing.
        if (m_currentState == AgentState::listening)
            set(AgentState::thinking);
        return;
    case Input::Kind::interruption:
        cancelTimers();
        m_isAgentSpeaking = false;
        set(AgentState::listening);
        return;
    case Input::Kind::agentToolRequest:
        set(AgentState::thinking);
        return;
    case Input::Kind::agentToolResponse:
        set(AgentState::listening);
        return;
    }
}

// Only a change between loud and quiet starts a timer. With a threshold of 0.5, the scores 0.7,
// 0.8, 0.3 start the speech timer, leave it running, then cancel it and start the silence timer.
void AgentStateManager::handleVADScore(double score) {
    const bool wasSpeaking = m_isUserSpeaking;
    m_isUserSpeaking = score >= m_configuration.vadSpeakingThreshold; // NaN compares false: quiet
    if (m_isUserSpeaking) {
        cancel(m_silenceTimer);
        if (wasSpeaking)
            return;
        cancel(m_speechTimer);
        m_speechTimer = sleepThen(m_configuration.minSpeechDuration, [this] {
            if (m_isUserSpeaking && m_currentState != AgentState::listening)
                set(AgentState::listening);
        });
        return;
    }
    // Further quiet scores must not restart the silence timer, or it would never run out.
    if (!wasSpeaking)
        return;
    cancel(m_speechTimer);
    cancel(m_silenceTimer);
    m_silenceTimer = sleepThen(m_configuration.minSilenceDuration, [this] {
        if (!m_isUserSpeaking && m_currentState == AgentState::listening)
            set(AgentState::thinking);
    });
}

void AgentStateManager::cancelTimers() {
    cancel(m_speechTimer);
    cancel(m_silenceTimer);
    cancel(m_speakingTimer);
}

void AgentStateManager::set(AgentState state) {
    if (m_currentState == state)
        return;
    // Stored before the call, so a receiver that reads the state sees the new one. Callers touch
    // no member after set().
    m_currentState = state;
    // A copy: the receiver may destroy this manager (and with it the member) while being told.
    if (auto callback = onStateChange)
        callback(state);
}

Platform::ScheduledCall AgentStateManager::sleepThen(double delaySeconds, std::function<void()> action) {
    // The destructor cancels every timer, so the action never runs on a destroyed manager.
    return m_clock.callAfter(Platform::seconds(delaySeconds), nullptr, std::move(action));
}

void AgentStateManager::cancel(Platform::ScheduledCall& timer) {
    timer.cancel();
    timer = {};
}

void PrintTo(const AgentStateManager::Input& input, std::ostream* os) {
    // Indexed by the numeric value of Kind, so the order here must follow the enumerators.
    static constexpr const char* names[] = {
        "vadScore",       "agentStartedSpeaking", "agentStoppedSpeaking", "agentResponse",
        "userTranscript", "interruption",         "agentToolRequest",     "agentToolResponse"};
    *os << names[static_cast<int>(input.kind)];
    if (input.kind == AgentStateManager::Input::Kind::vadScore)
        *os << '(' << input.score << ')';
}

} // namespace Vossamar
