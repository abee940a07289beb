// Readable forms of the outgoing events for test failure messages. Dynamic variable values may be
// secrets: only their names are printed.

#include "Printing.h"
#include "Vossamar/OutgoingEvent.h"

namespace Vossamar {

using Printing::Record;

void PrintTo(const PongEvent& e, std::ostream* os) {
    Record(os, "PongEvent").field("eventId", e.eventId);
}

// Writes the chunk's length instead of its content, so chunks of equal size look the same.
void PrintTo(const UserAudioEvent& e, std::ostream* os) {
    Record(os, "UserAudioEvent").field("audioChunk.size", e.audioChunk.size());
}

void PrintTo(const ConversationInitEvent& e, std::ostream* os) {
    // A missing configuration prints as empty braces, which differs from a configuration whose
    // fields are all unset: that one lists each field.
    if (!e.config) {
        *os << "ConversationInitEvent{}";
        return;
    }
    const ConversationConfig& c = *e.config;
    // For the three maps only keys() is printed. Wrapping it in std::optional gives both branches
    // one type and keeps two cases apart: an absent map prints "none", an empty one prints [].
    // Switching to the maps themselves would put their values into test logs.
    Record(os, "ConversationInitEvent")
        .field("agentOverrides", c.agentOverrides)
        .field("ttsOverrides", c.ttsOverrides)
        .field("conversationOverrides", c.conversationOverrides)
        .field("customLlmExtraBody.keys",
               c.customLlmExtraBody ? std::optional(c.customLlmExtraBody->keys()) : std::nullopt)
        .field("dynamicVariables.keys",
               c.dynamicVariables ? std::optional(c.dynamicVariables->keys()) : std::nullopt)
        .field("typedDynamicVariables.keys",
               c.typedDynamicVariables ? std::optional(c.typedDynamicVariables->keys()) : std::nullopt)
        .field("userId", c.userId);
}

void PrintTo(FeedbackEvent::Score score, std::ostream* os) {
    *os << rawValue(score).toStdString();
}

void PrintTo(const FeedbackEvent& e, std::ostream* os) {
    Record(os, "FeedbackEvent").field("score", e.score).field("eventId", e.eventId);
}

void PrintTo(ClientToolErrorType type, std::ostream* os) {
    *os << rawValue(type).toStdString();
}

// Reads through accessors and writes errorType for successful results too, next to isError.
void PrintTo(const ClientToolResultEvent& e, std::ostream* os) {
    Record(os, "ClientToolResultEvent")
        .field("toolCallId", e.toolCallId())
        .field("result", e.result())
        .field("isError", e.isError())
        .field("errorType", e.errorType());
}

void PrintTo(const ContextualUpdateEvent& e, std::ostream* os) {
    Record(os, "ContextualUpdateEvent").field("text", e.text);
}

void PrintTo(const UserMessageEvent& e, std::ostream* os) {
    Record(os, "UserMessageEvent").field("text", e.text);
}

void PrintTo(const MCPToolApprovalResultEvent& e, std::ostream* os) {
    Record(os, "MCPToolApprovalResultEvent")
        .field("toolCallId", e.toolCallId)
        .field("isApproved", e.isApproved);
}

// No fields to show, so the name stands alone without braces.
void PrintTo(const UserActivityEvent&, std::ostream* os) {
    *os << "UserActivityEvent";
}

void PrintTo(const OutgoingEvent& event, std::ostream* os) {
    // As with incoming events, each alternative needs its own PrintTo, or it may convert back to
    // OutgoingEvent and recurse endlessly.
    std::visit([os](const auto& e) { PrintTo(e, os); }, event);
}

} // namespace Vossamar
