// Readable forms of the configuration, state and startup values for test failure messages.

#include "Printing.h"
#include "Vossamar/ConversationConfig.h"

namespace Vossamar {

using Printing::Record;

namespace {

// Writes the type and the case name as plain text with "::" between them, so "EndReason" and
// "userEnded" give EndReason::userEnded. Both pointers are streamed as C strings and must not be
// null.
void printCase(std::ostream* os, const char* typeName, const char* caseName) {
    *os << typeName << "::" << caseName;
}

} // namespace

// The text is whatever what() returns, so two errors with the same message look the same here.
void PrintTo(const ConversationError& error, std::ostream* os) {
    *os << "ConversationError(" << error.what() << ")";
}

// The Record is a temporary: its constructor writes "CallInfo{" and its destructor writes "}" at
// the semicolon, so the single statement yields a complete, closed record.
void PrintTo(const CallInfo& info, std::ostream* os) {
    Record(os, "CallInfo").field("agentId", info.agentId);
}

void PrintTo(EndReason reason, std::ostream* os) {
    // Indexed by the enumerator's numeric value, so the names must stand in declaration order
    // counted from 0: value 1 prints EndReason::agentNotConnected. A new enumerator needs its name
    // at the same position, or the index runs past the array.
    static constexpr const char* names[] = {"userEnded", "agentNotConnected", "remoteDisconnected"};
    printCase(os, "EndReason", names[static_cast<int>(reason)]);
}

void PrintTo(DisconnectionReason reason, std::ostream* os) {
    // The same positional rule holds here: value 2 prints DisconnectionReason::error.
    static constexpr const char* names[] = {"agent", "user", "error"};
    printCase(os, "DisconnectionReason", names[static_cast<int>(reason)]);
}

void PrintTo(const ConversationState& state, std::ostream* os) {
    using Kind = ConversationState::Kind;
    // Each case writes only the member that belongs to its kind. There is no default, so a value
    // outside the enumeration prints nothing.
    switch (state.kind) {
    case Kind::idle:
        *os << "ConversationState::idle";
        return;
    case Kind::connecting:
        *os << "ConversationState::connecting";
        return;
    case Kind::active:
        Record(os, "ConversationState::active").field("callInfo", state.callInfo);
        return;
    case Kind::ended:
        // The reason reaches its own PrintTo through Record::field, giving for example
        // ConversationState::ended{reason: EndReason::userEnded}.
        Record(os, "ConversationState::ended").field("reason", state.endReason);
        return;
    case Kind::error:
        Record(os, "ConversationState::error").field("error", state.conversationError);
        return;
    }
}

void PrintTo(const ConversationStartupConfiguration& c, std::ostream* os) {
    Record(os, "ConversationStartupConfiguration")
        .field("agentReadyTimeout", c.agentReadyTimeout)
        .field("initRetryDelays", c.initRetryDelays)
        .field("failIfAgentNotReady", c.failIfAgentNotReady);
}

void PrintTo(const ConversationStartupFailure& f, std::ostream* os) {
    // Position follows the numeric value of the failure's kind, so 3 prints agentTimeout;
    // reordering either side alone would mislabel failures.
    static constexpr const char* names[] = {"token", "room", "conversationInit", "agentTimeout"};
    *os << "ConversationStartupFailure::" << names[static_cast<int>(f.kind)];
    // The parentheses appear only when an error is attached; without one the output stops at the
    // kind, as in ConversationStartupFailure::room.
    if (f.error) {
        *os << '(';
        PrintTo(*f.error, os);
        *os << ')';
    }
}

// Writes all these fields whether or not startup got that far; a value held as an empty optional
// shows as "none" instead of being left out.
void PrintTo(const ConversationStartupMetrics& m, std::ostream* os) {
    Record(os, "ConversationStartupMetrics")
        .field("total", m.total)
        .field("tokenFetch", m.tokenFetch)
        .field("roomConnect", m.roomConnect)
        .field("agentReady", m.agentReady)
        .field("agentReadyViaGraceTimeout", m.agentReadyViaGraceTimeout)
        .field("agentReadyTimedOut", m.agentReadyTimedOut)
        .field("agentReadyBuffer", m.agentReadyBuffer)
        .field("conversationInit", m.conversationInit)
        .field("conversationInitAttempts", m.conversationInitAttempts);
}

void PrintTo(const ConversationAgentReadyReport& r, std::ostream* os) {
    Record(os, "ConversationAgentReadyReport")
        .field("elapsed", r.elapsed)
        .field("viaGraceTimeout", r.viaGraceTimeout)
        .field("timedOut", r.timedOut);
}

// The members written for each kind are the ones operator== in StartupTypes.cpp compares, so the
// text shows the values that equality depends on. A member added to one belongs in the other too.
void PrintTo(const ConversationStartupState& s, std::ostream* os) {
    using Kind = ConversationStartupState::Kind;
    switch (s.kind) {
    case Kind::idle:
        *os << "ConversationStartupState::idle";
        return;
    case Kind::resolvingToken:
        *os << "ConversationStartupState::resolvingToken";
        return;
    case Kind::connectingRoom:
        *os << "ConversationStartupState::connectingRoom";
        return;
    case Kind::waitingForAgent:
        // The number uses the stream's own format, so a timeout of 5 seconds reads
        // waitingForAgent{timeout: 5}.
        Record(os, "ConversationStartupState::waitingForAgent").field("timeout", s.timeout);
        return;
    case Kind::agentReady:
        Record(os, "ConversationStartupState::agentReady").field("report", s.agentReadyReport);
        return;
    case Kind::sendingConversationInit:
        Record(os, "ConversationStartupState::sendingConversationInit").field("attempt", s.attempt);
        return;
    case Kind::active:
        // Both field calls work on the same temporary, which lives until the semicolon; the
        // closing brace is therefore written after the metrics.
        Record(os, "ConversationStartupState::active")
            .field("callInfo", s.callInfo)
            .field("metrics", s.metrics);
        return;
    case Kind::failed:
        Record(os, "ConversationStartupState::failed")
            .field("failure", s.failure)
            .field("metrics", s.metrics);
        return;
    }
}

void PrintTo(const StartupResult& r, std::ostream* os) {
    Record(os, "StartupResult").field("agentId", r.agentId).field("metrics", r.metrics);
}

void PrintTo(const StartupFailure& f, std::ostream* os) {
    Record(os, "StartupFailure")
        .field("reason", f.reason)
        .field("error", f.error)
        .field("metrics", f.metrics);
}

void PrintTo(Language language, std::ostream* os) {
    *os << "Language(" << rawValue(language).toStdString() << ')';
}

// Calls itself for nested values, directly for object members and through the list printer for
// arrays, so stack depth grows with the nesting of the value.
void PrintTo(const JSONValue& value, std::ostream* os) {
    using Kind = JSONValue::Kind;
    switch (value.kind()) {
    case Kind::string:
        // The quotes keep the string "1" apart from the number 1, and the string "null" apart from
        // a null value.
        Printing::print(*os, *value.asString());
        return;
    case Kind::number:
        *os << *value.asNumber();
        return;
    // The "i" suffix marks the integer kind: integer 3 prints 3i, while number 3.0 prints 3
    // because the stream drops the fraction. Without it the two kinds would look equal.
    case Kind::integer:
        *os << *value.asInteger() << 'i';
        return;
    case Kind::boolean:
        // Goes through the bool overload for true or false; streaming the bool directly would by
        // default write 1 or 0.
        Printing::print(*os, *value.asBoolean());
        return;
    case Kind::array:
        Printing::print(*os, *value.asArray());
        return;
    case Kind::object: {
        *os << '{';
        // Suppresses the separator before the first member only, so an empty object prints {}.
        bool first = true;
        // The object is fetched afresh for both ends, which relies on asObject() giving access to
        // the same container each time; iterators of different containers may not be compared.
        for (auto it = value.asObject()->cbegin(); it != value.asObject()->cend(); ++it) {
            *os << (first ? "" : ", ");
            first = false;
            Printing::print(*os, it.key());
            *os << ": ";
            PrintTo(it.value(), os);
        }
        *os << '}';
        return;
    }
    case Kind::null:
        *os << "null";
        return;
    }
}

void PrintTo(const AgentOverrides& o, std::ostream* os) {
    Record(os, "AgentOverrides")
        .field("prompt", o.prompt)
        .field("firstMessage", o.firstMessage)
        .field("language", o.language);
}

void PrintTo(const TTSOverrides& o, std::ostream* os) {
    Record(os, "TTSOverrides")
        .field("voiceId", o.voiceId)
        .field("stability", o.stability)
        .field("speed", o.speed)
        .field("similarityBoost", o.similarityBoost);
}

void PrintTo(const ConversationOverrides& o, std::ostream* os) {
    Record(os, "ConversationOverrides").field("textOnly", o.textOnly).field("clientEvents", o.clientEvents);
}

void PrintTo(const MutedSpeechEvent& e, std::ostream* os) {
    // The cast selects print's double overload. A float would match the generic template exactly
    // and win over it, and that template needs a PrintTo, which float does not have.
    Record(os, "MutedSpeechEvent").field("audioLevel", static_cast<double>(e.audioLevel));
}

void PrintTo(const AgentStateConfiguration& c, std::ostream* os) {
    Record(os, "AgentStateConfiguration")
        .field("vadSpeakingThreshold", c.vadSpeakingThreshold)
        .field("minSpeechDuration", c.minSpeechDuration)
        .field("minSilenceDuration", c.minSilenceDuration)
        .field("speakingToListeningDelay", c.speakingToListeningDelay);
}

void PrintTo(const LiveKitNetworkConfiguration::Strategy& s, std::ostream* os) {
    using Kind = LiveKitNetworkConfiguration::Strategy::Kind;
    switch (s.kind) {
    // Only the custom strategy has extra data to show; its policy is written as the enumerator's
    // number, not its name.
    case Kind::custom:
        *os << "Strategy::custom(policy " << static_cast<int>(s.policy) << ')';
        return;
    case Kind::automatic:
        *os << "Strategy::automatic";
        return;
    case Kind::relayOnly:
        *os << "Strategy::relayOnly";
        return;
    }
}

void PrintTo(const LiveKitNetworkConfiguration& c, std::ostream* os) {
    // Prints how many ICE servers are configured, not the entries themselves, so two lists of
    // equal length look the same.
    Record(os, "LiveKitNetworkConfiguration")
        .field("strategy", c.strategy)
        .field("customIceServers.size", c.customIceServers.size());
}

void PrintTo(ConversationOptions::MicrophoneFailureHandling h, std::ostream* os) {
    // Everything other than throwError is printed as continueWithoutMicrophone, so a third
    // enumerator would need its own branch.
    printCase(os, "MicrophoneFailureHandling",
              h == ConversationOptions::MicrophoneFailureHandling::throwError ? "throwError"
                                                                              : "continueWithoutMicrophone");
}

} // namespace Vossamar
