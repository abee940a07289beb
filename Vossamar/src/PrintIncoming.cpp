// Readable forms of the wire layer's values for test failure messages.

#include "Printing.h"
#include "Vossamar/Errors.h"
#include "Vossamar/IncomingEvent.h"
#include "Vossamar/SharedEnums.h"

namespace Vossamar {

using Printing::Record;

void PrintTo(const EventParseError& e, std::ostream* os) {
    // type() is read only for unknownEventType; every other kind prints as invalidEventData, so a
    // new kind needs its own branch.
    if (e.kind() == EventParseError::Kind::unknownEventType)
        Record(os, "EventParseError::unknownEventType").field("type", e.type());
    else
        *os << "EventParseError::invalidEventData";
}

// Writes the same text for every value, without looking at the argument.
void PrintTo(const ConnectionManagerError&, std::ostream* os) {
    *os << "ConnectionManagerError::notConnected";
}

void PrintTo(AgentState state, std::ostream* os) {
    // Names come without the type prefix. There is no default branch, so a value outside these
    // three leaves the output empty.
    switch (state) {
    case AgentState::listening:
        *os << "listening";
        return;
    case AgentState::speaking:
        *os << "speaking";
        return;
    case AgentState::thinking:
        *os << "thinking";
        return;
    }
}

void PrintTo(LogLevel level, std::ostream* os) {
    // Positions follow the enumerators' numeric values: 0 prints error and 4 prints trace.
    // Inserting a level means inserting its name at the same place.
    static constexpr const char* names[] = {"error", "warning", "info", "debug", "trace"};
    *os << names[static_cast<int>(level)];
}

void PrintTo(const ClientToolCallEvent& e, std::ostream* os) {
    Record(os, "ClientToolCallEvent")
        .field("toolName", e.toolName)
        .field("toolCallId", e.toolCallId)
        .field("parametersData", e.parametersData)
        .field("eventId", e.eventId)
        .field("expectsResponse", e.expectsResponse);
}

void PrintTo(const UserTranscriptEvent& e, std::ostream* os) {
    Record(os, "UserTranscriptEvent").field("transcript", e.transcript).field("eventId", e.eventId);
}

// Has the same fields as UserTranscriptEvent, so the record name alone tells a tentative
// transcript from a final one in the output.
void PrintTo(const TentativeUserTranscriptEvent& e, std::ostream* os) {
    Record(os, "TentativeUserTranscriptEvent").field("transcript", e.transcript).field("eventId", e.eventId);
}

void PrintTo(const AgentResponseEvent& e, std::ostream* os) {
    Record(os, "AgentResponseEvent")
        .field("response", e.response)
        .field("eventId", e.eventId)
        .field("responseId", e.responseId);
}

// Shows the text before and after the correction side by side, so a swapped pair can be seen in
// the message.
void PrintTo(const AgentResponseCorrectionEvent& e, std::ostream* os) {
    Record(os, "AgentResponseCorrectionEvent")
        .field("originalAgentResponse", e.originalAgentResponse)
        .field("correctedAgentResponse", e.correctedAgentResponse)
        .field("eventId", e.eventId)
        .field("responseId", e.responseId);
}

void PrintTo(const AgentResponseMetadataEvent& e, std::ostream* os) {
    Record(os, "AgentResponseMetadataEvent")
        .field("eventId", e.eventId)
        .field("metadataData", e.metadataData);
}

// Prints the enumeration's raw text without quotes or type name, so as a field it reads type:
// followed by that bare text.
void PrintTo(AgentChatResponsePartType t, std::ostream* os) {
    *os << rawValue(t).toStdString();
}

void PrintTo(const AgentChatResponsePartEvent& e, std::ostream* os) {
    Record(os, "AgentChatResponsePartEvent")
        .field("text", e.text)
        .field("type", e.type)
        .field("eventId", e.eventId)
        .field("responseId", e.responseId);
}

// The three members are written one after the other, not joined by position, so differing lengths
// need no special handling and stay visible.
void PrintTo(const AudioAlignment& a, std::ostream* os) {
    Record(os, "AudioAlignment")
        .field("chars", a.chars)
        .field("charStartTimesMs", a.charStartTimesMs)
        .field("charDurationsMs", a.charDurationsMs);
}

void PrintTo(const AudioEvent& e, std::ostream* os) {
    // The audio itself is long and unreadable: its length says enough.
    Record(os, "AudioEvent")
        .field("audioBase64.size", e.audioBase64.size())
        .field("eventId", e.eventId)
        .field("alignment", e.alignment);
}

void PrintTo(const InterruptionEvent& e, std::ostream* os) {
    Record(os, "InterruptionEvent").field("eventId", e.eventId);
}

void PrintTo(const VadScoreEvent& e, std::ostream* os) {
    Record(os, "VadScoreEvent").field("vadScore", e.vadScore);
}

void PrintTo(const TentativeAgentResponseEvent& e, std::ostream* os) {
    Record(os, "TentativeAgentResponseEvent").field("tentativeResponse", e.tentativeResponse);
}

void PrintTo(const ConversationMetadataEvent& e, std::ostream* os) {
    Record(os, "ConversationMetadataEvent")
        .field("conversationId", e.conversationId)
        .field("agentOutputAudioFormat", e.agentOutputAudioFormat)
        .field("userInputAudioFormat", e.userInputAudioFormat);
}

void PrintTo(const PingEvent& e, std::ostream* os) {
    Record(os, "PingEvent").field("eventId", e.eventId).field("pingMs", e.pingMs);
}

// Has no isError field, unlike the response event below; toolCallId is in both, which lets a
// printed request be matched with its response.
void PrintTo(const AgentToolRequestEvent& e, std::ostream* os) {
    Record(os, "AgentToolRequestEvent")
        .field("toolName", e.toolName)
        .field("toolCallId", e.toolCallId)
        .field("toolType", e.toolType)
        .field("eventId", e.eventId);
}

void PrintTo(const AgentToolResponseEvent& e, std::ostream* os) {
    Record(os, "AgentToolResponseEvent")
        .field("toolName", e.toolName)
        .field("toolCallId", e.toolCallId)
        .field("toolType", e.toolType)
        .field("isError", e.isError)
        .field("eventId", e.eventId);
}

// State is nested in MCPToolCallEvent, but argument-dependent lookup still searches the enclosing
// namespace, so the "state" field below reaches this overload.
void PrintTo(MCPToolCallEvent::State s, std::ostream* os) {
    *os << rawValue(s).toStdString();
}

// Writes every field listed here whatever the state is, so resultData and errorMessage appear even
// when the call has neither; an empty optional reads "none".
void PrintTo(const MCPToolCallEvent& e, std::ostream* os) {
    Record(os, "MCPToolCallEvent")
        .field("serviceId", e.serviceId)
        .field("toolCallId", e.toolCallId)
        .field("toolName", e.toolName)
        .field("toolDescription", e.toolDescription)
        .field("parametersData", e.parametersData)
        .field("timestamp", e.timestamp)
        .field("state", e.state)
        .field("approvalTimeoutSecs", e.approvalTimeoutSecs)
        .field("resultData", e.resultData)
        .field("errorMessage", e.errorMessage);
}

// Used for the elements of the list in the event below. The record name is the nested type's short
// name, without MCPConnectionStatusEvent in front.
void PrintTo(const MCPConnectionStatusEvent::Integration& i, std::ostream* os) {
    Record(os, "Integration")
        .field("integrationId", i.integrationId)
        .field("integrationType", i.integrationType)
        .field("isConnected", i.isConnected)
        .field("toolCount", i.toolCount);
}

void PrintTo(const MCPConnectionStatusEvent& e, std::ostream* os) {
    // The list printer puts the elements in brackets, as in integrations: [Integration{…},
    // Integration{…}], and writes [] when there are none.
    Record(os, "MCPConnectionStatusEvent").field("integrations", e.integrations);
}

void PrintTo(const ASRInitiationMetadataEvent& e, std::ostream* os) {
    Record(os, "ASRInitiationMetadataEvent").field("metadataData", e.metadataData);
}

void PrintTo(const ErrorEvent& e, std::ostream* os) {
    Record(os, "ErrorEvent")
        .field("code", e.code)
        .field("message", e.message)
        .field("errorName", e.errorName);
}

// Prints the alternative the variant holds; the variant itself adds no text of its own.
void PrintTo(const IncomingEvent& event, std::ostream* os) {
    // Overload resolution picks the PrintTo for the held type. Every alternative needs its own
    // overload: one without it can convert back into the variant, and this function would then
    // call itself without end.
    std::visit([os](const auto& record) { PrintTo(record, os); }, event);
}

} // namespace Vossamar
