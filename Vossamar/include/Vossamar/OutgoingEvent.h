#pragma once
// OutgoingEvent: everything the client says to the hosted agent, and EventSerializer, the one step
// that turns an event into the bytes of one compact JSON object. The conversation's send step hands
// those bytes unchanged to the transport: one reliable data packet of the media room, or one text
// frame of the web socket. Key order inside an object is not defined; nothing may depend on it.
//
// Wire forms. No key is ever written as null (except inside typed dynamic variables, which may hold
// null); an absent optional is an absent key.
//
//   PongEvent{7}                         {"type":"pong","event_id":7}
//   UserAudioEvent{chunk}                {"user_audio_chunk":"UklGR…"}             (no "type")
//   ConversationInitEvent{}              {"type":"conversation_initiation_client_data"}
//   ConversationInitEvent{config}        {"type":"conversation_initiation_client_data", …the initiation…}
//   FeedbackEvent{like, 12}              {"type":"feedback","score":"like","event_id":12}
//   ClientToolResultEvent                {"type":"client_tool_result","tool_call_id":"call_1",
//                                         "result":"Started task 3","is_error":false}
//                                        (+ "error_type":"client_timeout" when an error type is given)
//   ContextualUpdateEvent{text}          {"type":"contextual_update","text":"The user opened the book"}
//   UserMessageEvent{text}               {"type":"user_message","text":"[Computer] Task 3 finished"}
//   UserMessageEvent{}                   {"type":"user_message"}
//   MCPToolApprovalResultEvent{id, true} {"type":"mcp_tool_approval_result","tool_call_id":"m1",
//                                         "is_approved":true}
//   UserActivityEvent{}                  {"type":"user_activity"}
//
// The initiation (every key only when there is something to send):
//
//   {"type": "conversation_initiation_client_data",
//    "conversation_config_override": {
//        "agent": {"prompt": {"prompt": "You are…"},   // AgentOverrides::prompt ("" is sent)
//                  "first_message": "",               // AgentOverrides::firstMessage ("" is sent)
//                  "language": "de"},                 // AgentOverrides::language, its code
//        "tts": {"voice_id": "v1", "stability": 0.5, "speed": 1.0, "similarity_boost": 0.8},
//        "conversation": {"text_only": true,          // only when textOnly is true
//                         "client_events": ["audio"]}}, // when clientEvents is present ([] is sent)
//    "custom_llm_extra_body": {"temperature": "0.2"},   // when present ({} is sent)
//    "dynamic_variables": {"name": "Ada", "memories": 3, "secret__memory_token": "…"},
//                                                       // string map merged with the typed map; a typed
//                                                       // value wins on a clash; present when either is
//    "source_info": {"source": "cpp", "version": "3.4.0"}, // always
//    "user_id": "u1"}                                   // when present ("" is sent)
//
// JSON has no form for NaN or infinity. A non-finite TTS number or typed dynamic number makes
// serializeOutgoingEvent throw JSONWriteError (naming the member, never its value) and nothing is sent;
// it is never written as null.
//
// Plain values; the serializer keeps no state. Any thread, also concurrently.

#include "Vossamar/ConversationConfig.h"
#include "Vossamar/JSONValue.h"
#include "Vossamar/RawValue.h"

#include <QByteArray>
#include <QString>
#include <iosfwd>
#include <optional>
#include <variant>

namespace Vossamar {

// The answer to a ping, with the ping's event id.
struct PongEvent {
    qint64 eventId = 0;
    friend bool operator==(const PongEvent&, const PongEvent&) = default;
};

// A chunk of the user's audio (no operation of the package sends one).
struct UserAudioEvent {
    QString audioChunk; // base64
    friend bool operator==(const UserAudioEvent&, const UserAudioEvent&) = default;
};

// The conversation initiation, sent once per start. Only the initiation fields of the configuration
// are sent (the overrides, customLlmExtraBody, the dynamic variables and userId); equality compares
// those and whether a configuration is present.
struct ConversationInitEvent {
    std::optional<ConversationConfig> config;
    friend bool operator==(const ConversationInitEvent& a, const ConversationInitEvent& b);
};

// The user's rating of an agent response.
struct FeedbackEvent {
    // Raw values "like", "dislike".
    enum class Score { like, dislike };
    Score score = Score::like;
    qint64 eventId = 0; // the rated response's event id
    friend bool operator==(const FeedbackEvent&, const FeedbackEvent&) = default;
};

// Why a client tool failed. Raw values in the comments. Only append at the end.
enum class ClientToolErrorType {
    userRejected,   // "user_rejected"
    externalServer, // "external_server"
    externalClient, // "external_client"
    customerAuth,   // "customer_auth"
    clientTimeout,  // "client_timeout"
    unknown,        // "unknown"
};

// The result of one client tool call. Invariant: isError() is true whenever an error type is present
// (both constructors set it to the given flag OR the presence of an error type).
class ClientToolResultEvent {
public:
    ClientToolResultEvent(QString toolCallId, QString result, bool isError = false,
                          std::optional<ClientToolErrorType> errorType = std::nullopt);

    // From any value, converted with makeResultString. Throws JSONWriteError when the value holds a
    // non-finite number inside an array or object.
    static ClientToolResultEvent fromValue(QString toolCallId, const JSONValue& result, bool isError = false,
                                           std::optional<ClientToolErrorType> errorType = std::nullopt);

    // The text to send for a value: a string as it stands (no quoting); an array or object as compact
    // JSON text (throws JSONWriteError for a non-finite number inside); any other value as its plain
    // text: an integer in decimal, a number in its shortest round-trip form ("0.1", "2.0", "nan",
    // "inf"), "true"/"false", "null".
    [[nodiscard]] static QString makeResultString(const JSONValue& value);

    [[nodiscard]] const QString& toolCallId() const { return m_toolCallId; }
    [[nodiscard]] const QString& result() const { return m_result; }
    [[nodiscard]] bool isError() const { return m_isError; }
    [[nodiscard]] const std::optional<ClientToolErrorType>& errorType() const { return m_errorType; }

    friend bool operator==(const ClientToolResultEvent&, const ClientToolResultEvent&) = default;

private:
    QString m_toolCallId;
    QString m_result;
    bool m_isError;
    std::optional<ClientToolErrorType> m_errorType;
};

// Background the agent should know, without a reply.
struct ContextualUpdateEvent {
    QString text;
    friend bool operator==(const ContextualUpdateEvent&, const ContextualUpdateEvent&) = default;
};

// A typed message from the user (or a report the application sends in the user's name).
struct UserMessageEvent {
    std::optional<QString> text; // absent: no "text" key
    friend bool operator==(const UserMessageEvent&, const UserMessageEvent&) = default;
};

// The user's answer to an MCP tool call awaiting approval.
struct MCPToolApprovalResultEvent {
    QString toolCallId;
    bool isApproved = false;
    friend bool operator==(const MCPToolApprovalResultEvent&, const MCPToolApprovalResultEvent&) = default;
};

// The user is active (typing, for instance); keeps the agent from talking over them.
struct UserActivityEvent {
    friend bool operator==(const UserActivityEvent&, const UserActivityEvent&) = default;
};

// Exactly these nine cases, in this order. Only append at the end.
using OutgoingEvent = std::variant<PongEvent,                  // pong
                                   UserAudioEvent,             // userAudio
                                   ConversationInitEvent,      // conversationInit
                                   FeedbackEvent,              // feedback
                                   ClientToolResultEvent,      // clientToolResult
                                   ContextualUpdateEvent,      // contextualUpdate
                                   UserMessageEvent,           // userMessage
                                   MCPToolApprovalResultEvent, // mcpToolApprovalResult
                                   UserActivityEvent>;         // userActivity

namespace EventSerializer {

// The bytes of one compact JSON object (UTF-8) for the event. Throws JSONWriteError for a non-finite
// number; nothing else fails.
[[nodiscard]] QByteArray serializeOutgoingEvent(const OutgoingEvent& event);

} // namespace EventSerializer

[[nodiscard]] QString rawValue(FeedbackEvent::Score score);
[[nodiscard]] QString rawValue(ClientToolErrorType type);
template <> std::optional<FeedbackEvent::Score> fromRawValue<FeedbackEvent::Score>(QStringView raw);
template <> std::optional<ClientToolErrorType> fromRawValue<ClientToolErrorType>(QStringView raw);

void PrintTo(const PongEvent& e, std::ostream* os);
void PrintTo(const UserAudioEvent& e, std::ostream* os);
void PrintTo(const ConversationInitEvent& e, std::ostream* os);
void PrintTo(FeedbackEvent::Score score, std::ostream* os);
void PrintTo(const FeedbackEvent& e, std::ostream* os);
void PrintTo(ClientToolErrorType type, std::ostream* os);
void PrintTo(const ClientToolResultEvent& e, std::ostream* os);
void PrintTo(const ContextualUpdateEvent& e, std::ostream* os);
void PrintTo(const UserMessageEvent& e, std::ostream* os);
void PrintTo(const MCPToolApprovalResultEvent& e, std::ostream* os);
void PrintTo(const UserActivityEvent& e, std::ostream* os);
void PrintTo(const OutgoingEvent& event, std::ostream* os);

} // namespace Vossamar
