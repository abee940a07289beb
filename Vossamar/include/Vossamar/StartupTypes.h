#pragma once
// The values with which a conversation start reports where it stands, how long each step took and why
// it failed, and the start's own settings. The startup sequences produce them and the Conversation
// publishes them (startupState); callers only read them.
//
// Plain values, compared member by member (durations exactly). Any thread may copy them.

#include "Vossamar/ConversationState.h"

#include <QList>
#include <QString>
#include <iosfwd>
#include <optional>

namespace Vossamar {

// Settings of a start, part of the conversation options.
struct ConversationStartupConfiguration {
    double agentReadyTimeout = 3.0;               // seconds the start waits for the agent to join
    QList<double> initRetryDelays{0.0, 0.2, 0.5}; // seconds; carried, read by nothing
    bool failIfAgentNotReady = false; // carried, read by nothing: a wait without the agent always fails

    // The shared default (the values above), made once.
    static const ConversationStartupConfiguration& defaults();

    friend bool operator==(const ConversationStartupConfiguration&,
                           const ConversationStartupConfiguration&) = default;
};

// The step at which a start failed; all but agentTimeout carry the step's error.
struct ConversationStartupFailure {
    enum class Kind {
        token,            // fetching the token failed
        room,             // joining the room failed (enabling the microphone included)
        conversationInit, // sending the initiation event failed
        agentTimeout,     // no agent joined within agentReadyTimeout
    };

    Kind kind = Kind::agentTimeout;
    std::optional<ConversationError> error; // present for every case but agentTimeout

    static ConversationStartupFailure token(ConversationError e) { return {Kind::token, std::move(e)}; }
    static ConversationStartupFailure room(ConversationError e) { return {Kind::room, std::move(e)}; }
    static ConversationStartupFailure conversationInit(ConversationError e) {
        return {Kind::conversationInit, std::move(e)};
    }
    static ConversationStartupFailure agentTimeout() { return {Kind::agentTimeout, std::nullopt}; }

    friend bool operator==(const ConversationStartupFailure&, const ConversationStartupFailure&) = default;
};

// Measurements of one start. Durations are seconds between two wall-clock readings of the injected
// Platform::Clock; absent means the step did not run.
struct ConversationStartupMetrics {
    std::optional<double> total;            // whole sequence, first log line to end (success or failure)
    std::optional<double> tokenFetch;       // the token service call
    std::optional<double> roomConnect;      // the room connection, enabling the microphone included
    std::optional<double> agentReady;       // the elapsed time of a successful agent wait
    bool agentReadyViaGraceTimeout = false; // never set by the sequence
    bool agentReadyTimedOut = false;        // never set by the sequence
    std::optional<double> agentReadyBuffer; // never set by the sequence
    std::optional<double> conversationInit; // building and sending the initiation event
    int conversationInitAttempts = 0;       // 1 after a successful initiation send, else 0

    friend bool operator==(const ConversationStartupMetrics&, const ConversationStartupMetrics&) = default;
};

// The payload of ConversationStartupState::agentReady.
struct ConversationAgentReadyReport {
    double elapsed = 0;           // seconds the wait took
    bool viaGraceTimeout = false; // published false
    bool timedOut = false;        // published false
    friend bool operator==(const ConversationAgentReadyReport&,
                           const ConversationAgentReadyReport&) = default;
};

// Where a start stands:
//   idle → resolvingToken → connectingRoom → waitingForAgent(timeout) → agentReady(report)
//        → sendingConversationInit(attempt) → active(CallInfo, metrics)
//   and failed(failure, metrics) from any step.
// Build with the factories; only the payload of the value's own case takes part in equality.
struct ConversationStartupState {
    enum class Kind {
        idle,
        resolvingToken,
        connectingRoom,
        waitingForAgent,
        agentReady,
        sendingConversationInit,
        active,
        failed,
    };

    Kind kind = Kind::idle;
    double timeout = 0;                                // waitingForAgent: the agent time-out, seconds
    ConversationAgentReadyReport agentReadyReport;     // agentReady
    int attempt = 0;                                   // sendingConversationInit
    CallInfo callInfo;                                 // active
    std::optional<ConversationStartupFailure> failure; // failed
    ConversationStartupMetrics metrics;                // active, failed

    static ConversationStartupState idle() { return {}; }
    static ConversationStartupState resolvingToken() { return withKind(Kind::resolvingToken); }
    static ConversationStartupState connectingRoom() { return withKind(Kind::connectingRoom); }
    static ConversationStartupState waitingForAgent(double timeoutSeconds);
    static ConversationStartupState agentReady(ConversationAgentReadyReport report);
    static ConversationStartupState sendingConversationInit(int attempt);
    static ConversationStartupState active(CallInfo info, ConversationStartupMetrics metrics);
    static ConversationStartupState failed(ConversationStartupFailure failure,
                                           ConversationStartupMetrics metrics);

    friend bool operator==(const ConversationStartupState& a, const ConversationStartupState& b);

private:
    static ConversationStartupState withKind(Kind kind) {
        ConversationStartupState state;
        state.kind = kind;
        return state;
    }
};

// What a successful start sequence returns.
struct StartupResult {
    QString agentId;
    ConversationStartupMetrics metrics;
    friend bool operator==(const StartupResult&, const StartupResult&) = default;
};

// What a failed start sequence throws: the step, the error the Conversation hands on to its caller, and
// the measurements so far. what() is the error's description.
class StartupFailure : public std::exception {
public:
    StartupFailure(ConversationStartupFailure reason, ConversationError error,
                   ConversationStartupMetrics metrics)
        : reason(std::move(reason))
        , error(std::move(error))
        , metrics(std::move(metrics)) {}

    ConversationStartupFailure reason;
    ConversationError error;
    ConversationStartupMetrics metrics;

    [[nodiscard]] const char* what() const noexcept override { return error.what(); }

    friend bool operator==(const StartupFailure& a, const StartupFailure& b) {
        return a.reason == b.reason && a.error == b.error && a.metrics == b.metrics;
    }
};

void PrintTo(const ConversationStartupConfiguration& c, std::ostream* os);
void PrintTo(const ConversationStartupFailure& f, std::ostream* os);
void PrintTo(const ConversationStartupMetrics& m, std::ostream* os);
void PrintTo(const ConversationAgentReadyReport& r, std::ostream* os);
void PrintTo(const ConversationStartupState& s, std::ostream* os);
void PrintTo(const StartupResult& r, std::ostream* os);
void PrintTo(const StartupFailure& f, std::ostream* os);

} // namespace Vossamar
