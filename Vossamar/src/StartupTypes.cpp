/*
 * Creates startup states and compares them. Each factory sets the kind and then only the members
 * that kind uses; equality reads the same members, so the two must change together. Callers
 * therefore have to check the kind before reading a member.
 */
#include "Vossamar/StartupTypes.h"

namespace Vossamar {

const ConversationStartupConfiguration& ConversationStartupConfiguration::defaults() {
    // Built once on the first call, with initialisation that is safe across threads; the returned
    // reference stays valid until static objects are destroyed at exit.
    static const ConversationStartupConfiguration value;
    return value;
}

ConversationStartupState ConversationStartupState::waitingForAgent(double timeoutSeconds) {
    auto state = withKind(Kind::waitingForAgent);
    state.timeout = timeoutSeconds;
    return state;
}

ConversationStartupState ConversationStartupState::agentReady(ConversationAgentReadyReport report) {
    auto state = withKind(Kind::agentReady);
    state.agentReadyReport = report;
    return state;
}

ConversationStartupState ConversationStartupState::sendingConversationInit(int attempt) {
    auto state = withKind(Kind::sendingConversationInit);
    state.attempt = attempt;
    return state;
}

ConversationStartupState ConversationStartupState::active(CallInfo info, ConversationStartupMetrics metrics) {
    auto state = withKind(Kind::active);
    state.callInfo = std::move(info);
    state.metrics = std::move(metrics);
    return state;
}

ConversationStartupState ConversationStartupState::failed(ConversationStartupFailure failure,
                                                          ConversationStartupMetrics metrics) {
    auto state = withKind(Kind::failed);
    state.failure = std::move(failure);
    state.metrics = std::move(metrics);
    return state;
}

bool operator==(const ConversationStartupState& a, const ConversationStartupState& b) {
    using Kind = ConversationStartupState::Kind;
    // With different kinds the remaining members are not looked at.
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Kind::waitingForAgent:
        // Exact floating-point comparison: a NaN timeout makes a state unequal even to itself.
        return a.timeout == b.timeout;
    case Kind::agentReady:
        return a.agentReadyReport == b.agentReadyReport;
    case Kind::sendingConversationInit:
        return a.attempt == b.attempt;
    case Kind::active:
        return a.callInfo == b.callInfo && a.metrics == b.metrics;
    case Kind::failed:
        return a.failure == b.failure && a.metrics == b.metrics;
    // These kinds carry no data, so an equal kind is enough.
    case Kind::idle:
    case Kind::resolvingToken:
    case Kind::connectingRoom:
        break;
    }
    return true;
}

} // namespace Vossamar
